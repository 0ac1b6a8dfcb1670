/*
 * Tests how the standalone plugin holder stores and restores state when several programs share one
 * settings file. Each Program opens its own PropertiesFile on the same path and its own holder,
 * loads what is stored and starts saving as values change. The fixture registers two virtual
 * units, PH1 and PH2, before each test and clears the registry after, so device choices can
 * connect without hardware. The tests check that restarted programs pick up the last-used state
 * and a free unit, that a program refused a unit leaves the owner's stored state alone, and how a
 * serial is read from stored text.
 */
#include "Plugin/PluginProcessor.h"
#include "Standalone/PluginHolder.h"
#include "Standalone/StandaloneApp.h"

#include <VirtualUnit.h>

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
    /** One standalone program as far as its stored state goes: its own reading of the shared
        settings file and its own processor, started as the window starts them. */
    struct Program
    {
        // settings is declared before holder, so it is constructed first and its address is valid
        // when the holder receives it.
        explicit Program (const juce::File& file)
            : settings (file, TonewellEqStandaloneApp::makeSettingsOptions ("Kelvara TQ7 Control")),
              holder (&settings)
        {
            // State is loaded before saving starts, so the saver begins from what was stored.
            holder.reloadPluginState();
            holder.startSavingStateAsItChanges();
        }

        AudioPluginAudioProcessor& processor()
        {
            // Casts the holder's processor to the plugin's own type to reach its parameter state
            // and HID thread.
            return *dynamic_cast<AudioPluginAudioProcessor*> (holder.getProcessor());
        }

        // Reads the plain, unnormalised value held in the parameter state's atomic.
        float valueOf (const juce::String& id) { return processor().getParameterState().getRawParameterValue (id)->load(); }

        void setValue (const juce::String& id, float plain)
        {
            auto* parameter = processor().getParameterState().getParameter (id);
            // convertTo0to1 maps the plain value into the normalised range that
            // setValueNotifyingHost expects; notifying lets listeners see the change.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
        }

        bool drives (const juce::String& name)
        {
            auto& hid = processor().getHidControlThread();
            // Pumps messages until this program's control thread is connected to the named unit,
            // giving up at the 10000 limit passed to pumpUntil.
            return testhelpers::pumpUntil ([&hid, name] { return hid.isConnected() && hid.getConnectedDeviceName() == name; }, 10000);
        }

        juce::PropertiesFile settings;
        juce::TonewellEqPluginHolder holder;
    };

    struct PluginHolderTest : ::testing::Test
    {
        void SetUp() override
        {
            // Clearing first drops units left by an earlier test, so exactly PH1 and PH2 exist.
            virtualunit::Registry::instance().clear();

            for (const auto* serial : { L"PH1", L"PH2" })
            {
                virtualunit::UnitConfig config;
                config.serialNumber = serial;
                virtualunit::Registry::instance().add (config);
            }
        }

        void TearDown() override { virtualunit::Registry::instance().clear(); }

        // Every Program in a test is built on this one path, so they share a settings file.
        const juce::File file = testhelpers::makeTempFolder ("two-programs").getChildFile ("Kelvara TQ7 Control.settings");
    };
} // namespace

TEST_F (PluginHolderTest, TwoProgramsEachDrivingAUnitBothComeBackAfterBothQuit)
{
    {
        // Both programs start on the same file before either has stored anything.
        Program first (file), second (file);

        first.processor().setAutoConnect (true);
        first.processor().chooseDevice ("Kelvara_TQ7 PH1");
        second.processor().setAutoConnect (true);
        second.processor().chooseDevice ("Kelvara_TQ7 PH2");
        // Each unit is driven by just one program before values change.
        ASSERT_TRUE (first.drives ("Kelvara_TQ7 PH1"));
        ASSERT_TRUE (second.drives ("Kelvara_TQ7 PH2"));

        first.setValue ("gain_lo_left", -3.0f);
        second.setValue ("gain_lo_left", 5.0f);

        // The first quits, then the second, each storing its state as the close button does.
        first.holder.savePluginState();
        // The second save is the last write, so it decides which state a fresh start takes.
        second.holder.savePluginState();
    }

    // A new start takes the state used last; a second one, finding that unit driven, the other.
    Program third (file);
    // third takes second's state, 5, and reopens PH2.
    EXPECT_FLOAT_EQ (third.valueOf ("gain_lo_left"), 5.0f);
    ASSERT_TRUE (third.drives ("Kelvara_TQ7 PH2"));

    // PH2 is now driven by third, so fourth falls back to the state stored for PH1, first's -3.
    Program fourth (file);
    EXPECT_FLOAT_EQ (fourth.valueOf ("gain_lo_left"), -3.0f);
    EXPECT_TRUE (fourth.drives ("Kelvara_TQ7 PH1"));
}

TEST_F (PluginHolderTest, AUnitChosenButDrivenByAnotherProgramKeepsThatProgramsState)
{
    {
        Program owner (file);
        owner.processor().chooseDevice ("Kelvara_TQ7 PH1");
        ASSERT_TRUE (owner.drives ("Kelvara_TQ7 PH1"));
        owner.setValue ("gain_lo_left", -3.0f);

        // The second program names the same unit and is told it is in use.
        Program other (file);
        other.processor().chooseDevice ("Kelvara_TQ7 PH1");
        other.setValue ("gain_lo_left", 6.0f);
        // Saves run other, owner, other, so other writes last; the state stored for PH1 must still
        // hold owner's -3 rather than other's 6.
        other.holder.savePluginState();
        owner.holder.savePluginState();
        other.holder.savePluginState();
    }

    juce::PropertiesFile stored (file, TonewellEqStandaloneApp::makeSettingsOptions ("Kelvara TQ7 Control"));
    // unitStateKey gives the settings key under which one unit's state is stored, here for PH1.
    const auto text = stored.getValue (juce::TonewellEqPluginHolder::unitStateKey ("PH1"));
    ASSERT_TRUE (text.isNotEmpty());

    juce::MemoryBlock data;
    ASSERT_TRUE (data.fromBase64Encoding (text));
    // The stored text is base64 of the binary form that getXmlFromBinary turns back into the
    // state's XML.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    ASSERT_NE (xml, nullptr);

    // Left empty if no gain_lo_left PARAM exists, which then compares unequal to -3.0.
    std::optional<double> gain;
    for (auto* parameter : xml->getChildWithTagNameIterator ("PARAM"))
        if (parameter->getStringAttribute ("id") == "gain_lo_left")
            gain = parameter->getDoubleAttribute ("value");

    EXPECT_EQ (gain, -3.0);
}

TEST_F (PluginHolderTest, TheSerialOfAStoredStateComesFromItsDeviceNodeAndDamagedTextNamesNone)
{
    // A bare processor with no holder or settings file is enough, since the serial is read from
    // its own state.
    AudioPluginAudioProcessor processor;
    processor.setAutoConnect (true);
    processor.chooseDevice ("Kelvara_TQ7 PH2");
    juce::MemoryBlock block;
    processor.getStateInformation (block);

    // serialInStoredState takes base64 text as stored in the settings file and yields the chosen
    // unit's serial.
    EXPECT_EQ (juce::TonewellEqPluginHolder::serialInStoredState (block.toBase64Encoding()), "PH2");

    // Empty, non-base64 and malformed inputs each give an empty serial.
    for (const auto* text : { "", "not base64 at all", "12.abcdef", "4.AAAA" })
        EXPECT_EQ (juce::TonewellEqPluginHolder::serialInStoredState (text), "") << text;
}
