/*
 * Defines the standalone application: it sets the per-user XML settings file before anything reads
 * it, creates the main window and installs the quit-signal handling. A quit from the system first
 * saves the plugin state, then dismisses any modal dialogs and retries until none remain, and only
 * then quits. Shutdown destroys the window, saves the settings, then removes the signal handling.
 */
#include "StandaloneApp.h"

TonewellEqStandaloneApp::TonewellEqStandaloneApp()
    : applicationNameText ("Kelvara TQ7 Control")
{
    // The storage parameters must be set here, before initialise creates the window that reads
    // getUserSettings.
    appProperties.setStorageParameters (makeSettingsOptions (applicationNameText));
}

TonewellEqStandaloneApp::~TonewellEqStandaloneApp() = default;

juce::PropertiesFile::Options TonewellEqStandaloneApp::makeSettingsOptions (const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = ".settings";
    options.folderName = "";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // Changes reach the file at most three seconds after they are made, unless saveIfNeeded runs
    // first.
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

const juce::String TonewellEqStandaloneApp::getApplicationName() { return applicationNameText; }
const juce::String TonewellEqStandaloneApp::getApplicationVersion() { return TQ7_VERSION_STRING; }
// Several copies may run at once, each driving its own unit and sharing the settings file.
bool TonewellEqStandaloneApp::moreThanOneInstanceAllowed() { return true; }
void TonewellEqStandaloneApp::anotherInstanceStarted (const juce::String&) {}
void TonewellEqStandaloneApp::memoryWarningReceived() {}
bool TonewellEqStandaloneApp::backButtonPressed() { return false; }

void TonewellEqStandaloneApp::initialise (const juce::String&)
{
    mainWindow.reset (createWindow());
    mainWindow->setVisible (true);

    // Without this SIGTERM would end the program on the spot, and the framework would turn
    // Ctrl-C into a quit that skips storing the state.
    quitSignals = std::make_unique<juce::TonewellEqQuitSignals> ([this] { systemRequestedQuit(); });
}

juce::TonewellEqStandaloneWindow* TonewellEqStandaloneApp::createWindow()
{
    return new juce::TonewellEqStandaloneWindow (
        applicationNameText,
        juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
        appProperties.getUserSettings());
}

void TonewellEqStandaloneApp::shutdown()
{
    mainWindow = nullptr;
    // Pending settings are written at once instead of waiting for the three-second delay.
    appProperties.saveIfNeeded();
    quitSignals = nullptr;
}

void TonewellEqStandaloneApp::systemRequestedQuit()
{
    // The state is saved before any dialog is dismissed, so a quit that is later retried has
    // already stored it.
    if (mainWindow != nullptr)
        mainWindow->getPluginHolder()->savePluginState();

    // Modal dialogs are dismissed first; the quit is tried again once they have gone.
    const auto numModal = juce::ModalComponentManager::getInstance()->getNumModalComponents();

    // Newest first: index 0 is the most recently entered one, and each leaves at once.
    for (int i = 0; i < numModal; ++i)
        if (auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0))
            modal->exitModalState (0);

    // The retry goes through the application instance, and does nothing if that instance is gone
    // by the time it runs.
    if (numModal > 0)
    {
        juce::Timer::callAfterDelay (quitRetryMs, []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
        return;
    }

    quit();
}
