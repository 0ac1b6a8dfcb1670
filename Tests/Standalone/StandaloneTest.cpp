/*
 * Runs the whole standalone application: each test constructs TonewellEqStandaloneApp, initialises
 * it and shuts it down, checking the window, the settings file written at the app's default
 * location and what comes back on the next start. The fixture skips without a display, which
 * TQ7_SKIP turns into a failure when CI is set, and deletes the settings file before and after
 * each test so each starts as a first run. StandaloneWithUnitTest adds one virtual unit, RT1, for
 * tests that connect. Tests that need the message loop still running skip once an earlier test in
 * the same process has sent the stop message.
 */
#include "Plugin/PluginProcessor.h"
#include "Editor/PluginEditor.h"
#include "Standalone/StandaloneApp.h"

#include <VirtualUnit.h>

#include "TestHelpers.h"
#include "UnitHelpers.h"

#include "SkipOrFail.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace
{
    juce::File settingsFile()
    {
        // Built from the same options the app uses, so this is the file the app reads and writes.
        return TonewellEqStandaloneApp::makeSettingsOptions ("Kelvara TQ7 Control").getDefaultFile();
    }

    std::unique_ptr<juce::XmlElement> readSettings()
    {
        // Null when the file is absent or does not parse as XML.
        return juce::XmlDocument::parse (settingsFile());
    }

    /** A parameter's value in the state stored in the settings file on disk, if there is one. */
    std::optional<float> storedValueOf (const juce::String& id)
    {
        const auto xml = readSettings();
        if (xml == nullptr)
            return {};

        // The settings file stores each entry as a VALUE element with name and val attributes;
        // filterState holds the processor state as base64 of binary XML.
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        {
            juce::MemoryBlock data;
            // Entries with other names, or whose val fails to decode, are passed over.
            if (value->getStringAttribute ("name") != "filterState" || ! data.fromBase64Encoding (value->getStringAttribute ("val")))
                continue;

            if (const auto state = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize()))
                for (auto* parameter : state->getChildWithTagNameIterator ("PARAM"))
                    if (parameter->getStringAttribute ("id") == id)
                        return (float) parameter->getDoubleAttribute ("value");
        }

        // No file, no filterState or no such parameter all give an empty optional, which compares
        // unequal to any float.
        return {};
    }

    // Checks only that the key is present, whatever its value.
    bool hasKey (const juce::XmlElement& xml, const juce::String& key)
    {
        for (auto* value : xml.getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == key)
                return true;

        return false;
    }

    struct StandaloneTest : ::testing::Test
    {
        void SetUp() override
        {
            if (! testhelpers::haveDisplay())
                TQ7_SKIP() << "needs a display (run under Xvfb)";

            // Deleting before the start makes every test a first run, even after a run that left a
            // file behind.
            settingsFile().deleteFile();
        }

        void TearDown() override
        {
            // stop() and quitByCloseButton() leave app null, so shutdown runs at most once per
            // start.
            if (app != nullptr)
            {
                app->shutdown();
                app = nullptr;
            }

            settingsFile().deleteFile();
        }

        void start()
        {
            app = std::make_unique<TonewellEqStandaloneApp>();
            // Starts with an empty command line.
            app->initialise ({});
        }

        void stop()
        {
            app->shutdown();
            app = nullptr;
        }

        AudioPluginAudioProcessor& processor()
        {
            // Reaches the processor through the main window and its holder, so start() must have
            // been called.
            auto* p = dynamic_cast<AudioPluginAudioProcessor*> (app->getMainWindow()->getPluginHolder()->getProcessor());
            jassert (p != nullptr);
            return *p;
        }

        float valueOf (const juce::String& id)
        {
            // Plain value, in the same units setValue takes.
            return processor().getParameterState().getRawParameterValue (id)->load();
        }

        void setValue (const juce::String& id, float plain)
        {
            auto* parameter = processor().getParameterState().getParameter (id);
            // Normalises the plain value first, as setValueNotifyingHost expects 0 to 1.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
        }

        /** Runs the editor's first choices and one tick of its timer, then waits until what they
            queued has run: the device watcher has looked again and the control thread is idle. */
        void tickEditor()
        {
            // The first dispatch lets the editor's queued first choices run before the tick.
            testhelpers::dispatchPendingMessages();
            auto* editor = dynamic_cast<AudioPluginAudioProcessorEditor*> (processor().getActiveEditor());
            ASSERT_NE (editor, nullptr);
            // Calling the timer directly makes exactly one tick happen, with no wait for the real
            // timer.
            editor->timerCallback();
            testhelpers::dispatchPendingMessages();
            // A failed ASSERT here returns only from this helper; the calling test carries on.
            ASSERT_TRUE (unithelpers::settleWatcher (processor().getDeviceWatcher()));
            ASSERT_TRUE (unithelpers::waitUntilIdle (processor().getHidControlThread()));
        }

        void quitByCloseButton()
        {
            // The close button is the path that stores the state; stop then shuts the app down.
            app->getMainWindow()->closeButtonPressed();
            stop();
        }

       #if JUCE_LINUX
        /** The signal asks for a quit that stores the state, and the handlers are given back. */
        void quitBySignal (int signalNumber)
        {
            if (juce::MessageManager::getInstance()->hasStopMessageBeenSent())
                TQ7_SKIP() << "an earlier test in this process already quit";

            // The handler in place before the app starts, to compare with the one after it stops.
            struct sigaction before {};
            ::sigaction (signalNumber, nullptr, &before);

            start();
            // Too soon for the running saver: only the quit can store this.
            setValue ("gain_lo_left", -3.0f);
            ::raise (signalNumber);

            // raise delivers the signal to this process; the app must then ask the message loop to
            // stop within the 5000 limit.
            EXPECT_TRUE (testhelpers::pumpUntil ([] { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }, 5000));
            stop();
            // -3 can only be on disk if the quit the signal asked for stored it.
            EXPECT_EQ (storedValueOf ("gain_lo_left"), -3.0f);

            struct sigaction after {};
            ::sigaction (signalNumber, nullptr, &after);
            // After shutdown the signal must have its earlier handler again.
            EXPECT_EQ ((void*) after.sa_handler, (void*) before.sa_handler);
        }
       #endif

        std::unique_ptr<TonewellEqStandaloneApp> app;
    };

    struct StandaloneWithUnitTest : StandaloneTest
    {
        void SetUp() override
        {
            // A skip in the base SetUp returns only from it, so the unit is still registered and
            // gtest then skips the body.
            StandaloneTest::SetUp();
            virtualunit::Registry::instance().clear();
            virtualunit::UnitConfig config;
            config.serialNumber = L"RT1";
            // The unit is kept so tests can read its state and count its open handles.
            unit = virtualunit::Registry::instance().add (config);
        }

        void TearDown() override
        {
            // The app is shut down before its unit leaves the registry.
            StandaloneTest::TearDown();
            virtualunit::Registry::instance().clear();
        }

        void connectToUnit()
        {
            auto& hid = processor().getHidControlThread();
            // Let the editor's first device choice ("None") run before choosing the unit, which
            // the processor then follows and stores, as when it is chosen in the device box.
            testhelpers::pumpFor (300);
            // Choosing through the processor, which then remembers the unit in its state.
            processor().chooseDevice ("Kelvara_TQ7 RT1");
            // The limit passed to pumpUntil is 5000.
            ASSERT_TRUE (testhelpers::pumpUntil ([&hid] { return hid.isConnected(); }, 5000));
        }

        std::shared_ptr<virtualunit::Unit> unit;
    };
} // namespace

TEST_F (StandaloneTest, IdentityAndWindow)
{
    start();
    EXPECT_EQ (app->getApplicationName(), "Kelvara TQ7 Control");
    EXPECT_EQ (app->getApplicationVersion(), "0.4.6");
    EXPECT_TRUE (app->moreThanOneInstanceAllowed());

    auto* window = app->getMainWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Kelvara TQ7 Control");
    EXPECT_TRUE (window->isVisible());
    EXPECT_FALSE (window->isResizable());
    EXPECT_NE (window->getMinimiseButton(), nullptr);
    EXPECT_EQ (window->getMaximiseButton(), nullptr);
    EXPECT_NE (window->getCloseButton(), nullptr);

    // The window wraps the editor exactly, plus its title bar.
    auto* content = window->getContentComponent();
    ASSERT_NE (content, nullptr);
    ASSERT_EQ (content->getNumChildComponents(), 1);
    // The content is exactly the size of its one child, the editor, so no margin is added around
    // it.
    EXPECT_EQ (content->getBounds().getWidth(), content->getChildComponent (0)->getWidth());
    EXPECT_EQ (content->getBounds().getHeight(), content->getChildComponent (0)->getHeight());
}

TEST_F (StandaloneTest, FirstRunCreatesTheSettingsFileAtQuit)
{
    ASSERT_FALSE (settingsFile().exists());
    start();
    app->getMainWindow()->closeButtonPressed();
    stop();

    // Closing writes the filter state and window position even though nothing was changed.
    auto xml = readSettings();
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (hasKey (*xml, "filterState"));
    EXPECT_TRUE (hasKey (*xml, "windowX"));
    EXPECT_TRUE (hasKey (*xml, "windowY"));

   #if JUCE_WINDOWS
    // In the user's (roaming) application-data folder, in a folder named after the program.
    EXPECT_EQ (settingsFile(), juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                   .getChildFile ("Kelvara TQ7 Control").getChildFile ("Kelvara TQ7 Control.settings"));
   #endif
}

TEST_F (StandaloneTest, StoredPositionComesBackInsideTheDisplay)
{
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const int width = 400, height = 300;
    // The fallback: a width by height window centred in the primary display's user area.
    const auto centre = juce::Rectangle<int> ((area.getX() + area.getWidth() / 2) - width / 2,
                                              (area.getY() + area.getHeight() / 2) - height / 2, width, height);

    struct Case { std::optional<int> x, y; juce::Rectangle<int> expected; };
    // A position inside is kept; far right and below clamps so the window ends at the area's edge;
    // far left and above clamps to the area's origin; a missing coordinate, or -100 in either,
    // gives the centre.
    const Case cases[] {
        { area.getX() + 10, area.getY() + 20, { area.getX() + 10, area.getY() + 20, width, height } },
        { area.getRight() + 5000, area.getBottom() + 5000, { area.getRight() - width, area.getBottom() - height, width, height } },
        { area.getX() - 3000, area.getY() - 3000, { area.getX(), area.getY(), width, height } },
        { std::nullopt, std::nullopt, centre },
        { area.getX() + 10, std::nullopt, centre },
        { std::nullopt, area.getY() + 10, centre },
        { -100, area.getY() + 10, centre },
        { area.getX() + 10, -100, centre },
    };

    for (const auto& c : cases)
    {
        juce::PropertySet settings;
        if (c.x) settings.setValue ("windowX", *c.x);
        if (c.y) settings.setValue ("windowY", *c.y);

        EXPECT_EQ (juce::TonewellEqStandaloneWindow::initialBounds (&settings, width, height), c.expected)
            << (c.x ? *c.x : 0) << "," << (c.y ? *c.y : 0);
    }

    // With no settings at all the window is also centred.
    EXPECT_EQ (juce::TonewellEqStandaloneWindow::initialBounds (nullptr, width, height), centre);
}

TEST_F (StandaloneTest, WindowComesBackWhereItWas)
{
    start();
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    auto* window = app->getMainWindow();
    window->setTopLeftPosition (area.getX() + 7, area.getY() + 9);
    // Read back after moving, since the window may adjust the requested position.
    const auto where = window->getPosition();
    app->getMainWindow()->closeButtonPressed();
    stop();

    start();
    EXPECT_EQ (app->getMainWindow()->getPosition(), where);
}

TEST_F (StandaloneTest, LargerScaleKeepsTheWindowOnTheScreen)
{
    start();
    auto& desktop = juce::Desktop::getInstance();
    auto* window = app->getMainWindow();
    auto* content = dynamic_cast<juce::TonewellEqStandaloneWindow::MainContentComponent*> (window->getContentComponent());
    ASSERT_NE (content, nullptr);
    auto* editor = dynamic_cast<AudioPluginAudioProcessorEditor*> (content->getEditor());
    ASSERT_NE (editor, nullptr);

    // The scale box lists 70 % to 150 % in steps of 10.
    const auto choose = [editor] (int percent) { editor->scalingBox.setSelectedId ((percent - 60) / 10, juce::sendNotificationSync); };

    for (const auto percent : { 120, 150 })
    {
        // Each round starts at 100 % with the window in the area's bottom-right corner, where
        // growing is most likely to push it off screen.
        choose (100);
        const auto whole = desktop.getDisplays().getPrimaryDisplay()->userArea;
        window->setTopLeftPosition (whole.getRight() - window->getWidth(), whole.getBottom() - window->getHeight());
        testhelpers::pumpFor (100);

        choose (percent);
        testhelpers::pumpFor (100);

        // The user area is read again after the scale change.
        const auto area = desktop.getDisplays().getPrimaryDisplay()->userArea;
        const auto bounds = window->getBounds();
        // At 100 % the editor is 1110 wide, so 120 % gives 1332 and 150 % gives 1665.
        EXPECT_EQ (editor->getWidth(), juce::roundToInt (1110 * percent / 100.0));
        EXPECT_TRUE (area.contains (bounds.getTopLeft())) << percent << ": " << bounds.toString() << " in " << area.toString();

        // A window that fits must lie wholly inside; one too large is pinned to the area's
        // top-left.
        if (bounds.getWidth() <= area.getWidth() && bounds.getHeight() <= area.getHeight())
            EXPECT_TRUE (area.contains (bounds)) << percent << ": " << bounds.toString() << " in " << area.toString();
        else
            EXPECT_EQ (bounds.getTopLeft(), area.getTopLeft()) << percent;
    }

    // Ends at 100 %, where each round began.
    choose (100);
}

TEST_F (StandaloneTest, QuitWithModalDialogsOpenDismissesThemNewestFirstAndQuits)
{
    if (juce::MessageManager::getInstance()->hasStopMessageBeenSent())
        TQ7_SKIP() << "an earlier test in this process already quit";

    start();

    // Two dialogs, the second opened over the first; each notes its result when it leaves.
    juce::Component older, newer;
    std::vector<std::pair<juce::Component*, int>> left;

    for (auto* dialog : { &older, &newer })
    {
        dialog->setSize (100, 100);
        // Each dialog is put on the desktop before it goes modal.
        dialog->addToDesktop (0);
        // Non-blocking modal entry whose callback records which dialog left and with what result.
        dialog->enterModalState (false, juce::ModalCallbackFunction::create ([&left, dialog] (int result)
                                                                             {
                                                                                 left.emplace_back (dialog, result);
                                                                             }));
    }

    ASSERT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 2);

    // Both are dismissed at once, not one per attempt to quit.
    app->systemRequestedQuit();
    // One quit request empties the modal stack, yet the stop is only sent later from the message
    // loop.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());

    EXPECT_TRUE (testhelpers::pumpUntil ([] { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }, 3000));
    // Each dialog reports result 0, the newer before the older.
    const std::vector<std::pair<juce::Component*, int>> newestFirst { { &newer, 0 }, { &older, 0 } };
    EXPECT_EQ (left, newestFirst);
    stop();

    auto xml = readSettings();
    ASSERT_NE (xml, nullptr);
    // The quit still stores the state after dismissing the dialogs.
    EXPECT_TRUE (hasKey (*xml, "filterState"));
}

TEST_F (StandaloneWithUnitTest, StateRoundTripsAcrossARestart)
{
    start();
    connectToUnit();
    // Set after connecting, so the stored state has auto-connect on.
    processor().setAutoConnect (true);
    setValue ("gain_lo_left", -3.0f);
    setValue ("hi_cut_right", 26500.0f);
    setValue ("mode", 2.0f);
    quitByCloseButton();

    start();
    EXPECT_FLOAT_EQ (valueOf ("gain_lo_left"), -3.0f);
    EXPECT_FLOAT_EQ (valueOf ("hi_cut_right"), 26500.0f);
    EXPECT_FLOAT_EQ (valueOf ("mode"), 2.0f);
    EXPECT_TRUE (processor().getAutoConnect());

    // The stored unit is opened again, and stays open once the editor has made its first choice.
    auto& hid = processor().getHidControlThread();
    // With auto-connect restored, the stored unit is opened without any choice being made in the
    // editor.
    ASSERT_TRUE (testhelpers::pumpUntil ([&hid] { return hid.isConnected(); }, 5000));
    // The editor's first choice must not close the restored unit.
    tickEditor();
    EXPECT_TRUE (hid.isConnected());
    EXPECT_EQ (hid.getConnectedDeviceName(), "Kelvara_TQ7 RT1");

    // The unit is given the restored values.
    ASSERT_TRUE (testhelpers::pumpUntil ([this] { return unit->state()[3] == 14 && unit->state()[36] == 40; }, 5000));
}

TEST_F (StandaloneWithUnitTest, WithoutAutoConnectParametersComeBackAndNoUnitIsOpened)
{
    start();
    connectToUnit();
    processor().setAutoConnect (false);
    setValue ("gain_mid_right", 4.5f);
    quitByCloseButton();
    // Clears the unit's logs before the restart.
    unit->clearLogs();

    start();
    EXPECT_FLOAT_EQ (valueOf ("gain_mid_right"), 4.5f);
    EXPECT_FALSE (processor().getAutoConnect());
    tickEditor();
    EXPECT_FALSE (processor().getHidControlThread().isConnected());
    // No handle is open on the unit either, not just a disconnected control thread.
    EXPECT_EQ (unit->numOpenHandles(), 0);
}

TEST_F (StandaloneTest, MissingOrDamagedStoredStateStartsFromTheDefaults)
{
    // The same damaged inputs the serial test uses; the empty one stands for no stored state.
    for (const auto* stored : { "", "not base64 at all", "12.abcdef", "4.AAAA" })
    {
        {
            // Written through a PropertiesFile with the app's options and saved; the scope ends
            // before start so the app reads it from disk.
            juce::PropertiesFile file (TonewellEqStandaloneApp::makeSettingsOptions ("Kelvara TQ7 Control"));
            file.setValue ("filterState", juce::String (stored));
            ASSERT_TRUE (file.saveIfNeeded());
        }

        start();
        // 0, 100 and auto-connect off are the values this test expects when nothing valid was
        // stored.
        EXPECT_FLOAT_EQ (valueOf ("gain_lo_left"), 0.0f) << stored;
        EXPECT_FLOAT_EQ (valueOf ("lo_left"), 100.0f) << stored;
        EXPECT_FALSE (processor().getAutoConnect()) << stored;
        stop();
    }
}

TEST_F (StandaloneTest, AChangeReachesTheSettingsFileWhileTheProgramRuns)
{
    // After a quit earlier in the same process the saver is not seen to write (ctest gives each
    // test a process of its own).
    if (juce::MessageManager::getInstance()->hasStopMessageBeenSent())
        TQ7_SKIP() << "an earlier test in this process already quit";

    start();
    setValue ("gain_lo_left", -3.0f);
    // Two changes in a row, so the file must end with the later value, -2.5.
    setValue ("gain_lo_left", -2.5f);

    // What a kill would leave behind: the file is written without any quit.
    EXPECT_TRUE (testhelpers::pumpUntil ([] { return storedValueOf ("gain_lo_left") == -2.5f; }, 15000));
    // Shuts down only after the running saver has written the file.
    stop();
}

#if JUCE_LINUX
TEST_F (StandaloneTest, TermSignalStoresTheStateAndQuits)
{
    // SIGTERM must store the state and quit.
    quitBySignal (SIGTERM);
}

TEST_F (StandaloneTest, InterruptSignalStoresTheStateAndQuits)
{
    // SIGINT must do the same as SIGTERM.
    quitBySignal (SIGINT);
}
#endif
