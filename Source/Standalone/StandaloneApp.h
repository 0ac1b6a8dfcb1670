/*
 * Declares the framework's application object for the standalone program. It owns the settings
 * store, at most one main window and a quit-signal object, and it answers the framework's
 * lifecycle calls: initialise, shutdown, quit requests and further instances. createWindow is
 * virtual, so a subclass can build another window. getProperties and getMainWindow hand out the
 * settings and the window without giving up ownership.
 */
#pragma once

#include "QuitSignals.h"
#include "StandaloneWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The application object of the standalone program. */
class TonewellEqStandaloneApp : public juce::JUCEApplication
{
public:
    TonewellEqStandaloneApp();
    ~TonewellEqStandaloneApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;
    void memoryWarningReceived() override;
    bool backButtonPressed() override;

    virtual juce::TonewellEqStandaloneWindow* createWindow();

    /** The options of the settings file. */
    static juce::PropertiesFile::Options makeSettingsOptions (const juce::String& applicationName);

    juce::ApplicationProperties& getProperties() noexcept { return appProperties; }
    juce::TonewellEqStandaloneWindow* getMainWindow() const noexcept { return mainWindow.get(); }

    static constexpr int quitRetryMs = 100;

private:
    /* Declared before mainWindow, so it is destroyed after the window. */
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::TonewellEqStandaloneWindow> mainWindow;
    juce::String applicationNameText;
    std::unique_ptr<juce::TonewellEqQuitSignals> quitSignals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonewellEqStandaloneApp)
};
