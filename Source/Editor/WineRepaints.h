#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Under Wine, brings this module's pending repaints to the screen on a short timer.

    On Windows the framework hands the areas marked by repaint() to the window system only when
    the display's vertical blank arrives (DXGI WaitForVBlank); Wine 8 does not deliver it, so
    after its first picture a window would never be redrawn. This timer stands in for the
    vertical blank under Wine only: on real Windows and on other systems it never starts. Each
    tick paints only what was marked as changed, in every window of this module (the front panel
    and its pop-up menus and dialogs). */
class WineRepaints : private juce::Timer
{
public:
    static constexpr int intervalMs = 30;

    /** Starts the timer when `start` is true, which by default it is under Wine only. */
    explicit WineRepaints (bool start = runningUnderWine());
    ~WineRepaints() override;

    /** True when this program runs under Wine (its ntdll exports wine_get_version). */
    static bool runningUnderWine();

    /** Whether the timer runs. */
    bool isActive() const { return isTimerRunning(); }

    /** What each tick does: paints what was marked as changed in every window of this module. */
    static void paintPending();

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WineRepaints)
};
