#include "Helpers/SettingsPayload.h"
#include "Standalone/StandaloneApp.h"
#include "Standalone/StateSaver.h"
#include "TestHelpers.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <optional>

TEST (StateSaverTest, WritesAChangedStateOnceItHoldsStillAndAtLeastEveryTwoSecondsWhileItChanges)
{
    juce::String state = "A";
    juce::uint32 now = 0;
    std::vector<std::pair<juce::uint32, juce::String>> writes;
    juce::TonewellEqStateSaver saver ([&] { return state; },
                                      [&] (const juce::String& text) { writes.push_back ({ now, text }); },
                                      "A");

    // At each look (once a second): the state as it is then, and what is written.
    struct Look { juce::uint32 at; const char* state; const char* written; };
    const Look looks[] {
        { 1000, "A", nullptr },      // as stored: nothing to write
        { 2000, "B", nullptr },      // just changed: it may go on changing
        { 3000, "B", "B" },          // held still for a second
        { 4000, "B", nullptr },
        { 5000, "C", nullptr },      // a knob held and turned: a new state at every look...
        { 6000, "D", nullptr },
        { 7000, "E", "E" },          // ...is written two seconds after the first change
        { 8000, "F", nullptr },
        { 9000, "G", nullptr },
        { 10000, "H", "H" },
        { 11000, "I", nullptr },
        { 12000, "I", "I" },         // the last one, as soon as it holds still
        { 13000, "J", nullptr },
        { 14000, "I", nullptr },     // back to what was written: nothing to do
        { 15000, "I", nullptr },
        { 16000, "I", nullptr },
    };

    for (const auto& look : looks)
    {
        state = look.state;
        now = look.at;
        const auto before = writes.size();
        EXPECT_EQ (saver.check (look.at), look.written != nullptr) << look.at;

        if (look.written != nullptr)
        {
            ASSERT_EQ (writes.size(), before + 1) << look.at;
            EXPECT_EQ (writes.back().second, look.written) << look.at;
        }
        else
        {
            EXPECT_EQ (writes.size(), before) << look.at;
        }
    }
}

TEST (StateSaverTest, TheMillisecondCounterWrappingAroundDoesNotStopTheWrites)
{
    juce::String state = "A";
    int writes = 0;
    juce::TonewellEqStateSaver saver ([&] { return state; }, [&] (const juce::String&) { ++writes; }, "A");

    const auto start = std::numeric_limits<juce::uint32>::max() - 500;
    for (juce::uint32 i = 0; i < 4; ++i)
    {
        state = "B" + juce::String (i);
        saver.check (start + i * 1000);
    }

    EXPECT_EQ (writes, 1);
}

namespace
{
    /** The round the settings file holds, or -1 when it cannot be read or its value is not whole. */
    int storedRound (const juce::File& file)
    {
        const auto xml = juce::XmlDocument::parse (file);

        if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
            return -1;

        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == settingspayload::key)
                return settingspayload::roundOf (value->getStringAttribute ("val"));

        return -1;
    }

    /** The round named at the start of the stored value, read without checking the rest: cheap
        enough to look often. */
    int roundNamedIn (const juce::File& file)
    {
        const auto text = file.loadFileAsString();
        const auto start = text.indexOf ("val=\"");
        return start < 0 ? -1 : text.substring (start + 5, start + 15).getIntValue();
    }
} // namespace

TEST (StateSaverTest, KilledInTheMiddleOfWritingTheSettingsFileLeavesAWholeFile)
{
    const auto file = testhelpers::makeTempFolder ("killed-writer").getChildFile ("Kelvara TQ7 Control.settings");
    juce::Random random (11);
    int lastRound = 0;

    for (int kill = 0; kill < 15; ++kill)
    {
        juce::ChildProcess writer;
        ASSERT_TRUE (writer.start (juce::StringArray { TQ7_SETTINGS_WRITER, file.getFullPathName() }, 0));

        // Once it has written at least once, kill it at a moment picked at random: with writes
        // back to back, most moments fall inside one.
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        while (roundNamedIn (file) <= lastRound && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (2);

        juce::Thread::sleep (random.nextInt (25));
        ASSERT_TRUE (writer.kill());
        writer.waitForProcessToFinish (10000);

        const auto round = storedRound (file);
        ASSERT_GT (round, lastRound) << "after kill " << kill << " the settings file is damaged or old";
        lastRound = round;
    }
}

TEST (StateSaverTest, KeysWrittenByOneProgramSurviveAnotherProgramWritingTheSameFile)
{
    const auto file = testhelpers::makeTempFolder ("two-writers").getChildFile ("Kelvara TQ7 Control.settings");
    const auto options = TonewellEqStandaloneApp::makeSettingsOptions ("Kelvara TQ7 Control");

    juce::ChildProcess writer;
    ASSERT_TRUE (writer.start (juce::StringArray { TQ7_SETTINGS_WRITER, file.getFullPathName() }, 0));

    const auto waitForRound = [&file] (int round)
    {
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        while (roundNamedIn (file) < round && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (2);
        return roundNamedIn (file) >= round;
    };

    // This program read the file before the other one's first write, and writes its own keys
    // while the other one goes on writing its own.
    juce::PropertiesFile settings (file, options);
    ASSERT_TRUE (waitForRound (1));
    juce::StringPairArray mine;
    mine.set ("windowX", "17");
    mine.set ("filterState:PH1", "mine");
    EXPECT_TRUE (juce::TonewellEqStateSaver::writeToSettings (settings, mine));
    const auto after = roundNamedIn (file);

    ASSERT_TRUE (waitForRound (after + 3));
    ASSERT_TRUE (writer.kill());
    writer.waitForProcessToFinish (10000);

    juce::PropertiesFile stored (file, options);
    EXPECT_EQ (stored.getValue ("windowX"), "17");
    EXPECT_EQ (stored.getValue ("filterState:PH1"), "mine");
    EXPECT_GT (settingspayload::roundOf (stored.getValue (settingspayload::key)), after);
}
