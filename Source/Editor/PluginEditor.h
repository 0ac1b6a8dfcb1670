#pragma once

#include "Editor/ButtonLookAndFeel.h"
#include "Editor/ChannelPanel.h"
#include "Editor/ComboBoxLookAndFeel.h"
#include "Editor/DeviceBoxColours.h"
#include "Editor/DeviceBoxLookAndFeel.h"
#include "Editor/DeviceSelector.h"
#include "Editor/EditButtons.h"
#include "Editor/EditorLink.h"
#include "Editor/FactoryPanel.h"
#include "Editor/KeyboardAccess.h"
#include "Editor/LabeledSlider.h"
#include "Editor/ModeSelector.h"
#include "Editor/TextButtonLookAndFeel.h"
#include "Editor/WineRepaints.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The front panel: both channels, the link-mode buttons, the device box with the status line,
    the settings menu and the interface scale, on a 1110 x 660 surface scaled as a whole. It
    reaches the processor and the unit only through its EditorLink: a one-second tick keeps the
    status line in step with the link's status, and the device box follows the units the link
    reports when they change. */
class AudioPluginAudioProcessorEditor : public juce::AudioProcessorEditor,
                                        public juce::Button::Listener,
                                        public juce::ComboBox::Listener,
                                        public juce::Slider::Listener,
                                        public juce::AudioProcessorValueTreeState::Listener,
                                        public juce::ChangeListener,
                                        public juce::Timer
{
public:
    static constexpr const char* applicationVersion = TQ7_VERSION_STRING;
    static constexpr const char* productPage = TQ7_PRODUCT_PAGE;

    static constexpr int tickIntervalMs = 1000;

    /** How long the status line tells that a connect replaced the unit's settings, and how old
        that connect may be when a window opened later still tells it. */
    static constexpr int connectNoticeMs = 30000;
    static constexpr int connectNoticeMaxAgeMs = 60000;

    enum MenuItem
    {
        aboutItem = 1,
        autoConnectItem = 2,
        brightnessItem = 5,
        restoreHardwareStateItem = 6,
        keepUnitSettingsItem = 7
    };

    static constexpr juce::uint32 backgroundColour = 0xFF2B2B2B;
    static constexpr juce::uint32 statusColour = 0xFF7F7F7F;
    static constexpr juce::uint32 warningColour = 0xFFF3818F;

    /** `link` is the processor (or a stand-in for it) and outlives the editor. */
    AudioPluginAudioProcessorEditor (juce::AudioProcessor& processor, EditorLink& link);
    ~AudioPluginAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void parentHierarchyChanged() override;

    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void sliderValueChanged (juce::Slider* slider) override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** Follows a link mode (0 Dual Mono, 1 Stereo, 2 Mid Side) on screen; other values do nothing. */
    void applyMode (int index);

    //==============================================================================
    // Settings menu

    /** The menu with its five entries; the ticks of "Auto Connect" and "Keep the Unit's Settings
        on Connect" are the choices as they are now. */
    juce::PopupMenu createSettingsMenu();
    void showSettingsMenu();
    void menuItemChosen (int result);
    void showAbout();

    static juce::String aboutTitle();
    static juce::String aboutMessage();

    /** Shows the About box; replaceable so that it can be seen without a modal window. */
    std::function<void (const juce::String& title, const juce::String& message)> aboutBoxLauncher;

    //==============================================================================
    // Device box and status line

    /** "Info: " + text in the status colour. */
    void showStatus (const juce::String& text);

    /** First filling of the device box, selecting the unit that is open or being opened. */
    void fillDeviceBox();

    /** The status text for a chosen unit that another window holds. */
    juce::String inUseStatus (const juce::String& name, const UnitStatus& status) const;

    /** The status text for a chosen unit whose node this user may not open. */
    static juce::String refusedStatus (const juce::String& name);

    //==============================================================================
    /** The surface every control sits on, at 1110 x 660; the interface scale is a transform on
        it, so that each window has a scale of its own and the host's scale of the editor
        stays the host's. Controls are added to it, never to the editor. */
    struct Surface : juce::Component
    {
        void paint (juce::Graphics& g) override;
    };

    /** The interface scale of this window (1 is 100 %). */
    float getInterfaceScale() const noexcept { return interfaceScale; }

    EditorLink& link;
    juce::AudioProcessorValueTreeState& parameters;

    Surface content;

    ChannelPanel leftPanel;
    ChannelPanel rightPanel;

    ButtonLookAndFeel buttonStyle;
    TextButtonLookAndFeel textButtonStyle;
    ComboBoxLookAndFeel comboStyle;
    DeviceBoxLookAndFeel deviceBoxStyle;

    LabeledSlider brightnessSlider;
    juce::TextButton advancedSettingsButton { "advanced_settings" };
    juce::DrawableButton leftTitle { "leftTitle", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::DrawableButton rightTitle { "rightTitle", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::ComboBox deviceBox { "device" };
    juce::DrawableButton light { "light", juce::DrawableButton::ImageStretched };

    DeviceSelector deviceSelector;
    DeviceBoxColours deviceBoxColours;

    juce::ComboBox scalingBox { "scaling" };
    juce::DrawableButton settingsButton { "settingsButton", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::Label version { "version" };
    juce::Label info { "info" };

    ModeSelector modeSelector;
    EditButtons editButtons;
    std::unique_ptr<FactoryPanel> factoryPanel;

    const int baseWidth = 1110;
    const int baseHeight = 660;

private:
    void setUpDeviceBox();
    void setUpScalingBox();
    void setUpKeyboardAccess();
    void modeButtonClicked (juce::Button* button, int modeIndex);
    void deviceChosen();
    void scaleChosen();
    void updateStatusLine (const UnitStatus& status);
    juce::String connectNotice (const UnitStatus& status);

    float interfaceScale = 1.0f;
    KeyboardAccess keyboardAccess;
    WineRepaints wineRepaints;

    juce::uint32 noticedConnect = 0;     // the connect whose replaced controls are being told
    juce::int64 noticeEndsAt = 0;

    // Made on the message thread: the first safe pointer to a component may not be made on
    // another thread, but copying one there is safe.
    juce::Component::SafePointer<AudioPluginAudioProcessorEditor> safeThis { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessorEditor)
};
