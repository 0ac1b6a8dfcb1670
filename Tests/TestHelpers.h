#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace juce
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

#if defined (__has_feature)
 #if __has_feature (thread_sanitizer)
  #define TQ7_TESTS_UNDER_TSAN 1
 #elif __has_feature (address_sanitizer)
  #define TQ7_TESTS_UNDER_ASAN 1
 #endif
#endif
#if defined (__SANITIZE_THREAD__)
 #define TQ7_TESTS_UNDER_TSAN 1
#elif defined (__SANITIZE_ADDRESS__)
 #define TQ7_TESTS_UNDER_ASAN 1
#endif

namespace testhelpers
{
    /** How much longer than a normal build a wait may take: the sanitizers slow everything down
        several times over, and a deadline is there to end a wait that will never end, not to
        time anything. */
    constexpr int deadlineScale()
    {
       #if defined (TQ7_TESTS_UNDER_TSAN)
        return 10;
       #elif defined (TQ7_TESTS_UNDER_ASAN)
        return 5;
       #else
        return 1;
       #endif
    }

    /** Runs the message loop until `condition` holds or the time-out (scaled in sanitizer
        builds) passes. */
    inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 2000)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + (double) timeoutMs * deadlineScale();

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }

        return true;
    }

    /** Waits for `condition` without running the message loop, so that nothing posted to it runs
        meanwhile; the time-out is scaled as pumpUntil's. */
    inline bool waitWithoutMessageLoop (const std::function<bool()>& condition, int timeoutMs = 2000)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + (double) timeoutMs * deadlineScale();

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;

            juce::Thread::sleep (1);
        }

        return true;
    }

    /** Runs the message loop for a while, dispatching whatever arrives. */
    inline void pumpFor (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

        while (juce::Time::getMillisecondCounterHiRes() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    /** Runs every message posted so far, and those they post in turn, then returns. */
    inline void dispatchPendingMessages()
    {
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
    }

    /** Whether there is a screen to show windows on (the window tests need Xvfb on a server). */
    inline bool haveDisplay()
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        return display != nullptr && ! display->userArea.isEmpty();
    }

    /** A fresh folder below the test run's temporary home. */
    inline juce::File makeTempFolder (const juce::String& name)
    {
        auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                          .getChildFile ("tmp").getNonexistentChildFile (name, {});
        folder.createDirectory();
        return folder;
    }

    /** Writes the picture as a PNG file in place of any file of that name. */
    inline bool writePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
    }
}
