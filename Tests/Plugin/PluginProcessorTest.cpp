/*
 * Exercises the plug-in processor on the link fixture: the commands that parameter changes queue,
 * saving and loading its state block, how loaded device settings steer the device watcher, bus
 * layouts, audio pass-through, and two instances that share or split units. The fixture's helpers
 * turn the processor's state into the framework's XML-in-binary block and back, so most tests save
 * a real state, edit its XML and load it again. Damaged or hand-written blocks must either be
 * rejected whole or apply only what parses. Tests that replace the processor or make a second one
 * use the fixture's clock and virtual units, and pump until the link and watcher have acted.
 */
#include "Hardware/LinkTestSupport.h"
#include "UnitHelpers.h"

#include "Core/Parameters.h"
#include "Presets/PresetFormat.h"
#include "Presets/PresetStore.h"
#include "Presets/PresetTestSupport.h"

using linktest::fullStateReports;

namespace
{
    using Set = juce::AudioChannelSet;

    // Adds state helpers to the link fixture, whose processor, virtual units and parameter
    // accessors every test uses; each helper works on whatever processor the fixture holds at the
    // time.
    struct PluginProcessorTest : linktest::LinkFixture
    {
        // Returns the processor's current state exactly as a host would receive it.
        juce::MemoryBlock saveState()
        {
            juce::MemoryBlock block;
            processor->getStateInformation (block);
            return block;
        }

        // Packs XML in the framework's own binary wrapping, so setStateInformation reads the
        // result like a real saved state.
        static juce::MemoryBlock wrap (const juce::XmlElement& xml)
        {
            juce::MemoryBlock block;
            juce::AudioProcessor::copyXmlToBinary (xml, block);
            return block;
        }

        /** Text in the framework's state wrapping, with the given length field. */
        static juce::MemoryBlock wrapText (const juce::String& text, int declaredLength = -1)
        {
            // Writes the layout copyXmlToBinary produces: a magic int, a length int, the UTF-8
            // text and a zero byte. The length field may lie; with the default of -1 it holds the
            // true byte count.
            juce::MemoryOutputStream out;
            out.writeInt (0x21324356);
            out.writeInt (declaredLength >= 0 ? declaredLength : (int) text.getNumBytesAsUTF8());
            out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
            out.writeByte (0);
            return out.getMemoryBlock();
        }

        // Feeds the block to the processor the way a host restoring a session would.
        void load (const juce::MemoryBlock& block)
        {
            processor->setStateInformation (block.getData(), (int) block.getSize());
        }

        /** A saved state whose device node says the given name and auto-connect setting. */
        juce::MemoryBlock stateWithDevice (const juce::String& name, const juce::String& autoConnect)
        {
            // Starts from the live saved state, so every parameter node is real and only the
            // DEVICE node's two attributes change; it relies on the saved state having that child.
            const auto saved = saveState();
            auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
            auto* device = xml->getChildByName ("DEVICE");
            device->setAttribute ("device_name", name);
            device->setAttribute ("auto_connect", autoConnect);
            return wrap (*xml);
        }
    };

    /** Accepts any layout, so that a host's odd channel counts reach processBlock. */
    struct AnyLayoutProcessor : AudioPluginAudioProcessor
    {
        // Accepts every layout, so a mono-in, stereo-out arrangement that the real processor
        // rejects can still be set and run.
        bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
    };
} // namespace

TEST_F (PluginProcessorTest, RightChannelChangesAreDroppedInStereoOnly)
{
    struct Case { float mode; bool rightSent; };
    // Only mode 1 drops right-channel changes; modes 2 and 0 send them just as they send
    // left-channel ones.
    const Case cases[] { { 1.0f, false }, { 2.0f, true }, { 0.0f, true } };
    // Lowered by one each round (-1, -2, -3), so every gain set is a real change that would queue
    // a command.
    float gain = 0.0f;

    for (const auto& c : cases)
    {
        set ("mode", c.mode);
        gain -= 1.0f;

        // Counts the commands that this one set adds to the link's queue, so earlier traffic does
        // not affect the count.
        auto queuedBy = [this] (const char* id, float value)
        {
            const auto before = link().getNumCommandsQueued();
            set (id, value);
            return link().getNumCommandsQueued() - before;
        };

        EXPECT_EQ (queuedBy ("gain_lo_right", gain), c.rightSent ? 1u : 0u) << c.mode;
        // Flips the switch away from its current value, so the set always changes it.
        EXPECT_EQ (queuedBy ("lo_switch_right", 1.0f - valueOf ("lo_switch_right")), c.rightSent ? 1u : 0u) << c.mode;
        // A left-channel change must queue exactly one command in every mode.
        EXPECT_EQ (queuedBy ("gain_lo_left", gain), 1u) << c.mode;
        // Switching to another mode must itself queue a command; mode 1 goes to 2, and the other
        // modes go to 1.
        EXPECT_EQ (queuedBy ("mode", c.mode == 1.0f ? 2.0f : 1.0f), 1u) << c.mode;
    }
}

TEST_F (PluginProcessorTest, StateWithAUnitAndAutoConnectReconnectsWhenLoaded)
{
    // The unit is connected and auto-connect is on before saving, so the DEVICE node records both.
    auto unit = addUnit ("ABC");
    ASSERT_TRUE (connect ("ABC", *unit));
    processor->setAutoConnect (true);
    set ("gain_lo_left", -3.0f);

    const auto block = saveState();
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TonewellEqualizer");
    ASSERT_NE (xml->getChildByName ("DEVICE"), nullptr);
    // The stored device name is the unit's serial after a fixed prefix, and it is the name
    // chooseDevice and stateWithDevice use.
    EXPECT_EQ (xml->getChildByName ("DEVICE")->getStringAttribute ("device_name"), "Kelvara_TQ7 ABC");
    EXPECT_EQ (xml->getChildByName ("DEVICE")->getStringAttribute ("auto_connect"), "on");
    EXPECT_EQ (xml->getChildByAttribute ("id", "gain_lo_left")->getDoubleAttribute ("value"), -3.0);

    // Saving does not touch the live state.
    EXPECT_EQ (state().copyState().getChildWithName ("DEVICE").getProperty ("device_name").toString(), "None");

    // A fresh processor stands for the next session start, so nothing of the first instance's live
    // state can account for what the load sets.
    processor = std::make_unique<AudioPluginAudioProcessor> (clock.function());
    unit->clearLogs();
    load (block);

    EXPECT_TRUE (processor->getAutoConnect());
    EXPECT_EQ (valueOf ("gain_lo_left"), -3.0f);

    // connect, then the loaded values go to the unit
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! fullStateReports (*unit).empty(); }));
    // Keep-alive traffic is filtered out, so the first reports are those of the connection itself.
    const auto reports = linktest::reportsApartFromKeepAlive (*unit);
    ASSERT_GE (reports.size(), 3u);
    // On connect, the first two reports are fixed byte sequences sent before the full state.
    EXPECT_EQ (reports[0].bytes, (std::vector<uint8_t> { 0x02, 0xFF, 0xEE }));
    EXPECT_EQ (reports[1].bytes, (std::vector<uint8_t> { 0x02, 0xFF, 0xFF }));
    EXPECT_EQ (reports[2].bytes[0], 0x04);
    // Byte 0 of the report is its ID and the unit state follows it, so byte 1 + 3 is state byte 3,
    // which holds gain_lo_left. The pairs shown in these tests (0 dB as 20, -3 dB as 14, +5 dB as
    // 30) fit 20 plus two per dB.
    EXPECT_EQ (reports[2].bytes[1 + 3], 14);
}

TEST_F (PluginProcessorTest, LoadedDeviceSettingsDecideWhetherToConnect)
{
    auto blank = addUnit ("");   // a unit without a serial, which "None" must not name
    auto named = addUnit ("ABC");

    // Whatever the device watcher would queue, it has queued once it has looked again.
    const auto nothingHappened = [&] (juce::uint64 queuedBefore)
    {
        // Waits until the watcher has finished another look at the plugged-in units. Anything it
        // would queue is queued by then, so the checks below cannot pass just by running too
        // early.
        ASSERT_TRUE (unithelpers::settleWatcher (processor->getDeviceWatcher()));
        EXPECT_EQ (link().getNumCommandsQueued(), queuedBefore);
        EXPECT_FALSE (link().isConnected());
        EXPECT_EQ (named->numReceivedReports(), 0u);
        EXPECT_EQ (blank->numReceivedReports(), 0u);
    };

    {
        // The unit named is plugged in, but auto-connect is off.
        const auto before = link().getNumCommandsQueued();
        // The named unit is present and matches, so only the "off" setting keeps the watcher from
        // connecting.
        load (stateWithDevice ("Kelvara_TQ7 ABC", "off"));
        EXPECT_FALSE (processor->getAutoConnect());
        nothingHappened (before);
    }

    {
        // "None" stores no unit: even the unit without a serial is left alone, also when another
        // unit comes.
        const auto before = link().getNumCommandsQueued();
        load (stateWithDevice ("None", "on"));
        EXPECT_TRUE (processor->getAutoConnect());
        EXPECT_EQ (processor->getDeviceWatcher().getChosenName(), "None");
        // A unit plugged in after the load makes the watcher look again, and that look must still
        // pick nothing.
        addUnit ("XYZ");
        nothingHappened (before);
    }
}

TEST_F (PluginProcessorTest, GarbageLeavesEveryParameter)
{
    // Every value set here differs from its default, so a load that reset or applied anything
    // would show in allValues.
    set ("gain_lo_left", -3.0f);
    set ("hi_right", 25000.0f);
    set ("mode", 2.0f);
    processor->setAutoConnect (true);
    const auto before = allValues();

    // 200 bytes, each drawn from its own Random seeded with 42 plus its index, so the block is the
    // same on every run.
    juce::MemoryBlock random (200);
    for (size_t i = 0; i < random.getSize(); ++i)
        random[i] = (char) juce::Random (42 + (int) i).nextInt (256);

    const juce::String texts[] { "", "VC2!", "<TonewellEqualizer", "not xml at all" };
    // Each block looks like a state but must be rejected whole: a foreign root tag, DOCTYPE
    // entities that expand into one another, 100000 unclosed nested elements, a duplicated
    // attribute, and a length field of 30 that cuts the text off before the element ends.
    std::vector<juce::MemoryBlock> garbage {
        random,
        wrap (juce::XmlElement ("SomethingElse")),
        wrapText ("<!DOCTYPE TonewellEqualizer [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;\">]>"
                  "<TonewellEqualizer><PARAM id=\"gain_lo_left\" value=\"&b;\"/></TonewellEqualizer>"),
        wrapText ("<TonewellEqualizer>" + juce::String::repeatedString ("<a>", 100000)),
        wrapText ("<TonewellEqualizer><PARAM id=\"gain_lo_left\" value=\"1\" value=\"2\"/></TonewellEqualizer>"),
        wrapText ("<TonewellEqualizer><PARAM id=\"gain_lo_left\" value=\"1\"/></TonewellEqualizer>", 30),
    };

    // These texts go in raw, without the framework's wrapping, including the empty one.
    for (const auto& text : texts)
        garbage.emplace_back (text.toRawUTF8(), text.getNumBytesAsUTF8());

    for (const auto& block : garbage)
    {
        load (block);
        // allValues compares every parameter, so even a partial apply fails here.
        EXPECT_EQ (allValues(), before);
        EXPECT_FALSE (processor->getAutoConnect());   // re-read from the device node: "off"
    }

    // A null pointer with size zero must be ignored like any other unreadable block.
    processor->setStateInformation (nullptr, 0);
    EXPECT_EQ (allValues(), before);
}

TEST_F (PluginProcessorTest, StatesAsTheFrameworkWritesThemStillLoad)
{
    // A unit's serial number is whatever its firmware reports; the framework writes a control
    // character in it as "&#1;", which XML does not allow. The rest of the state must not be
    // lost over it.
    auto odd = stateWithDevice (juce::String ("Kelvara_TQ7 A") + juce::String::charToString (1) + "B", "off");
    {
        // The gain is changed in the XML itself, so reading -6.5 after the load proves the
        // parameters were applied despite the device name.
        auto xml = juce::AudioProcessor::getXmlFromBinary (odd.getData(), (int) odd.getSize());
        xml->getChildByAttribute ("id", "gain_lo_left")->setAttribute ("value", -6.5);
        odd = wrap (*xml);
    }

    const juce::String text ("<TonewellEqualizer><PARAM id=\"gain_lo_left\" value=\"-6.5\"/></TonewellEqualizer>");
    // 1 << 30 is 1073741824 bytes, far beyond the block; the text must still load, so the reader
    // takes no more than the block holds.
    auto beyond = wrapText (text, 1 << 30);                 // a length field larger than the block
    // The declared length covers the text plus a space and "<junk", which is 6 more bytes; the
    // next line turns that space into a zero.
    auto stopsAtZero = wrapText (text + juce::String::charToString (0x20) + "<junk", (int) text.getNumBytesAsUTF8() + 6);
    // The text starts after the 8-byte header of two ints, so offset 8 + text length is the space.
    // Loading must stop at this zero and ignore the junk behind it.
    static_cast<char*> (stopsAtZero.getData())[8 + text.getNumBytesAsUTF8()] = 0;

    struct Case { const char* what; juce::MemoryBlock block; };
    const Case cases[] { { "control character in the device name", odd },
                         { "length beyond the block", beyond },
                         { "text ends at its zero", stopsAtZero } };

    for (const auto& c : cases)
    {
        // Reset before each load, so the -6.5 check shows that this case's own block took effect.
        set ("gain_lo_left", 0.0f);
        load (c.block);
        EXPECT_EQ (valueOf ("gain_lo_left"), -6.5f) << c.what;
    }

    // The control character comes back as a replacement character rather than being dropped, and
    // the rest of the name is kept.
    load (odd);
    EXPECT_EQ (state().copyState().getChildWithName ("DEVICE").getProperty ("device_name").toString(),
               juce::String::fromUTF8 ("Kelvara_TQ7 A\xef\xbf\xbd" "B"));
}

TEST_F (PluginProcessorTest, IncompleteStateKeepsWhatItLacks)
{
    set ("gain_lo_left", -3.0f);
    set ("gain_mid_left", -2.0f);

    juce::XmlElement xml ("TONEWELLEQUALIZER");   // the tag matches whatever its case
    auto addParam = [&xml] (const char* id, const char* value)
    {
        auto* p = xml.createNewChildElement ("PARAM");
        p->setAttribute ("id", id);
        p->setAttribute ("value", value);
    };
    // "loud" is not a number, so gain_mid_left keeps its -2 instead of becoming 0.
    addParam ("gain_mid_left", "loud");
    addParam ("gain_hi_left", "4.5");
    addParam ("lo_right", "420");
    load (wrap (xml));

    // gain_lo_left is absent from the XML and keeps its value; with no DEVICE node, auto-connect
    // reads as off.
    EXPECT_EQ (valueOf ("gain_lo_left"), -3.0f);
    EXPECT_EQ (valueOf ("gain_mid_left"), -2.0f);
    EXPECT_EQ (valueOf ("gain_hi_left"), 4.5f);
    EXPECT_EQ (valueOf ("lo_right"), 420.0f);
    EXPECT_FALSE (processor->getAutoConnect());

    // A later save still carries every value and the device settings.
    processor->setAutoConnect (true);
    const auto block = saveState();
    const auto saved = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (saved, nullptr);
    // The root tag is written back in its canonical case, whatever case was loaded.
    EXPECT_EQ (saved->getTagName(), "TonewellEqualizer");
    // 99 is the fallback for a missing attribute, so this check fails if the node lost its value.
    EXPECT_EQ (saved->getChildByAttribute ("id", "gain_lo_left")->getDoubleAttribute ("value", 99.0), -3.0);
    ASSERT_NE (saved->getChildByName ("DEVICE"), nullptr);
    EXPECT_EQ (saved->getChildByName ("DEVICE")->getStringAttribute ("auto_connect"), "on");

    // Reloading into a fresh processor shows that the block alone carries both the kept value and
    // the loaded one.
    processor = std::make_unique<AudioPluginAudioProcessor> (clock.function());
    load (block);
    EXPECT_EQ (valueOf ("gain_lo_left"), -3.0f);
    EXPECT_EQ (valueOf ("gain_hi_left"), 4.5f);
}

TEST_F (PluginProcessorTest, EachParameterTakesTheLastNumberStoredForIt)
{
    // Hand-edited or damaged states may name a parameter more than once, or in a node of
    // another kind; every such node used to be applied in turn, text that is no number as 0.
    const auto longExponent = "1" + juce::String::repeatedString ("9", 47) + "E00000000007886392056514347008.";

    struct Case { const char* what; juce::String children; float expected; };
    // Each case stores 4.5 and then a later node. A later copy that is not a number is skipped, a
    // later number wins, a later node with another tag still counts by its id, and a number whose
    // exponent has too many digits is not applied, so the -2 set before stays.
    const Case cases[] {
        { "a later copy that is no number", R"(<PARAM id="gain_mid_left" value="4.5"/><PARAM id="gain_mid_left" value="loud"/>)", 4.5f },
        { "two numbers", R"(<PARAM id="gain_mid_left" value="4.5"/><PARAM id="gain_mid_left" value="-2.5"/>)", -2.5f },
        { "another kind of node", R"(<PARAM id="gain_mid_left" value="4.5"/><XARAM id="gain_mid_left" value="3"/>)", 3.0f },
        { "an exponent of many digits", R"(<PARAM id="gain_mid_left" value=")" + longExponent + R"("/>)", -2.0f },
    };

    for (const auto& c : cases)
    {
        // Starting each case from -2 makes the untouched value the expected result in the exponent
        // case.
        set ("gain_mid_left", -2.0f);
        load (wrapText ("<TonewellEqualizer>" + c.children + "</TonewellEqualizer>"));
        EXPECT_EQ (valueOf ("gain_mid_left"), c.expected) << c.what;

        // Saved with one node for it, which loads to the same value.
        const auto block = saveState();
        const auto saved = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        ASSERT_NE (saved, nullptr) << c.what;
        // Counts every child with this id whatever its tag, so a second copy of any kind would
        // show.
        int named = 0;
        for (auto* child : saved->getChildIterator())
            named += child->getStringAttribute ("id") == "gain_mid_left" ? 1 : 0;
        EXPECT_EQ (named, 1) << c.what;

        // Cleared before the reload, so the check shows that the saved block restored the value.
        set ("gain_mid_left", 0.0f);
        load (block);
        EXPECT_EQ (valueOf ("gain_mid_left"), c.expected) << c.what;
    }
}

TEST_F (PluginProcessorTest, ALoadedStateSavesTheSameEachTime)
{
    // A stored value with many decimals: read back inexactly, it changed with every save and load.
    const auto state = wrapText (R"(<TonewellEqualizer><PARAM id="gain_output_right" value="0.0000788508"/></TonewellEqualizer>)");
    load (state);
    load (state);   // the parameter already holds it, so the stored number itself is saved

    // The first save after the two loads is the reference; one more load and save must give
    // identical bytes.
    const auto first = saveState();
    load (first);
    EXPECT_EQ (saveState(), first);
}

TEST_F (PluginProcessorTest, RecalledValuesThatReadAsZeroSurviveSavingAndTheNextStart)
{
    // The parameters already hold what the odd texts read as, so recalling changes nothing.
    set ("lo_left", 20.0f);
    set ("mid_left", 200.0f);
    set ("lo_switch_left", 0.0f);
    set ("gain_hi_left", 0.0f);

    // Presets are written to a temporary folder made for this test.
    const auto folder = testhelpers::makeTempFolder ("zero-presets");
    juce::String elements;

    // Builds one PARAM per base id, in the preset file's order. lo and lo_switch get empty text,
    // mid gets "none", gain_hi gets "x1", and every other id gets its current left value.
    for (const auto* baseId : PresetFormat::fileOrderBaseIds)
    {
        const juce::String id (baseId);
        const auto value = id == "lo" || id == "lo_switch" ? juce::String()
                         : id == "mid"                     ? juce::String ("none")
                         : id == "gain_hi"                 ? juce::String ("x1")
                                                           : juce::String (valueOf (id + "_left"));
        elements << "<PARAM id=\"" << id << "\" value=\"" << value << "\"/>";
    }

    presettest::writeFile (folder.getChildFile ("Odd.preset"), "<TonewellEqualizer>" + elements + "</TonewellEqualizer>");
    PresetStore store (processor->getControls(), folder);
    // Loading must succeed despite the odd texts.
    ASSERT_TRUE (store.loadFromFile ("Odd", "left").wasOk());

    const auto expected = allValues();
    // lo_left and mid_left still read as they were set, even though their stored texts were empty
    // or not numbers.
    EXPECT_EQ (expected.at ("lo_left"), 20.0f);
    EXPECT_EQ (expected.at ("mid_left"), 200.0f);

    // Neither the saved state nor a preset saved now holds an empty or non-numeric value.
    const auto block = saveState();
    const auto saved = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (saved, nullptr);

    ASSERT_TRUE (store.saveToFile ("Again", "left").wasOk());
    const auto again = juce::XmlDocument::parse (folder.getChildFile ("Again.preset"));
    ASSERT_NE (again, nullptr);

    // Checks both the host state and the preset written just now; an exponent, or any letter,
    // fails the character test.
    for (const auto* xml : { saved.get(), again.get() })
        for (const auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        {
            const auto text = child->getStringAttribute ("value");
            EXPECT_TRUE (text.isNotEmpty() && text.containsOnly ("0123456789.-")) << child->getStringAttribute ("id") << "=" << text;
        }

    // A new processor loading the block stands for the next start, and every value must match what
    // was recalled.
    processor = std::make_unique<AudioPluginAudioProcessor> (clock.function());
    load (block);
    EXPECT_EQ (allValues(), expected);
}

TEST_F (PluginProcessorTest, SupportsMatchingMonoOrStereoOnly)
{
    struct Case { Set in, out; bool supported; };
    const Case cases[] {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
    };

    for (const auto& c : cases)
    {
        // One input bus and one output bus per case, the way a host proposes a layout.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor->checkBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " in, " << c.out.getDescription() << " out";
    }
}

TEST_F (PluginProcessorTest, AudioPassesThroughAndExtraOutputsAreSilent)
{
    // Gives each channel and sample its own value (channel 1, sample 10 is 0.25 * 2 + 0.01 =
    // 0.51), so any change or swap of channels shows.
    auto fill = [] (juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, 0.25f * (float) (ch + 1) + 0.001f * (float) i);
    };

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> stereo (2, 64);
    fill (stereo);
    // A copy taken before processing is the reference for the bit-exact comparison.
    const juce::AudioBuffer<float> original (stereo);
    processor->processBlock (stereo, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (stereo.getSample (ch, i), original.getSample (ch, i));

    // Releases the fixture's processor, so only the odd-layout instance exists from here on.
    processor = nullptr;
    AnyLayoutProcessor odd;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (Set::mono());
    layout.outputBuses.add (Set::stereo());
    // AnyLayoutProcessor accepts this layout, so a two-channel buffer reaches processBlock with
    // only one input channel behind it.
    ASSERT_TRUE (odd.setBusesLayout (layout));

    juce::AudioBuffer<float> buffer (2, 64);
    fill (buffer);
    odd.processBlock (buffer, midi);

    // The single input channel passes through unchanged.
    EXPECT_EQ (buffer.getSample (0, 10), original.getSample (0, 10));
    // The output channel with no input behind it must be cleared: its minimum and maximum are both
    // 0.
    EXPECT_EQ (buffer.findMinMax (1, 0, 64), juce::Range<float> (0.0f, 0.0f));
}

TEST_F (PluginProcessorTest, KeepingTheUnitsSettingsIsStoredBesideAutoConnect)
{
    struct Case { const char* stored; bool keep; const char* savedAgain; };
    // Only "on" reads as keep. "off", a missing attribute and any other word, such as "yes", all
    // read as off and are saved back as "off".
    const Case cases[] { { "on", true, "on" }, { "off", false, "off" }, { nullptr, false, "off" }, { "yes", false, "off" } };

    for (const auto& c : cases)
    {
        processor->setKeepUnitSettings (! c.keep);   // the loaded state decides, not what was before
        const auto saved = saveState();
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        auto* device = xml->getChildByName ("DEVICE");
        ASSERT_NE (device, nullptr);

        if (c.stored != nullptr)
            device->setAttribute ("keep_unit_settings", c.stored);
        else
            device->removeAttribute ("keep_unit_settings");   // a session from before the choice existed

        load (wrap (*xml));
        EXPECT_EQ (processor->getKeepUnitSettings(), c.keep) << (c.stored != nullptr ? c.stored : "missing");

        // Saving again writes the normalised word, not the text that was loaded.
        const auto again = saveState();
        EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize())
                       ->getChildByName ("DEVICE")->getStringAttribute ("keep_unit_settings"),
                   c.savedAgain);
    }
}

TEST_F (PluginProcessorTest, LoadedStateThatKeepsTheUnitsSettingsTakesThemOnAutoConnect)
{
    auto unit = addUnit ("ABC");
    // The unit starts from its default state with one byte changed, as if it had been set on the
    // unit itself.
    auto handSet = virtualunit::defaultState();
    handSet[3] = 30;    // gain_lo_left +5 dB
    unit->setState (handSet);

    set ("gain_lo_left", -3.0f);
    const auto saved = saveState();
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    xml->getChildByName ("DEVICE")->setAttribute ("device_name", "Kelvara_TQ7 ABC");
    xml->getChildByName ("DEVICE")->setAttribute ("auto_connect", "on");
    xml->getChildByName ("DEVICE")->setAttribute ("keep_unit_settings", "on");

    load (wrap (*xml));
    // With keep_unit_settings on, the unit's +5 dB must flow into the parameter instead of the
    // loaded -3 dB going out to the unit.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return valueOf ("gain_lo_left") == 5.0f; }));
    // Once the watcher has looked again, the look that opened the unit has queued all it ever will.
    ASSERT_TRUE (unithelpers::settle (processor->getDeviceWatcher(), link(), *unit));
    // No full state is ever sent, and the unit's own state stays exactly as it was set.
    EXPECT_TRUE (fullStateReports (*unit).empty());
    EXPECT_EQ (unit->state(), handSet);
}

TEST_F (PluginProcessorTest, TwoInstancesOnOneUnitHaveOneOwnerAndTheOtherTakesOverWhenItGoes)
{
    auto unit = addUnit ("ABC");
    // Choosing the device by name connects the first instance; the test pumps until it has also
    // sent a full state, then drains the rest.
    processor->chooseDevice ("Kelvara_TQ7 ABC");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return link().isConnected() && ! fullStateReports (*unit).empty(); }, 5000));
    ASSERT_TRUE (drain (*unit));

    // A second plug-in in the same host, bound to the same unit, with other values.
    auto second = std::make_unique<AudioPluginAudioProcessor> (clock.function());
    // Holds the second instance's link for the checks made after the first instance is gone.
    auto& secondLink = second->getHidControlThread();
    unit->clearLogs();
    second->chooseDevice ("Kelvara_TQ7 ABC");
    // The second instance sees that another holder already has the unit open, and waits instead of
    // opening it.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return second->getDeviceWatcher().isChosenUnitHeldElsewhere(); }, 5000));

    auto* gain = second->getParameterState().getParameter ("gain_lo_left");
    // The first instance does not hold this value, so the full state the second instance sends
    // later can be told apart.
    gain->setValueNotifyingHost (gain->convertTo0to1 (-3.0f));
    ASSERT_TRUE (drain (*unit));   // through the first instance, which still drives the unit
    EXPECT_TRUE (linktest::connectionReports (*unit).empty());
    EXPECT_FALSE (secondLink.isConnected());
    // Only one handle on the unit is open, and it belongs to the first instance.
    EXPECT_EQ (unit->numOpenHandles(), 1);

    // Its saved state still names the unit it waits for.
    juce::MemoryBlock block;
    second->getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByName ("DEVICE")->getStringAttribute ("device_name"), "Kelvara_TQ7 ABC");

    // The first instance goes: the second one connects by itself and sends its own values.
    processor = nullptr;
    // Logs are cleared once the first instance has gone, so only the second instance's connection
    // traffic is checked.
    unit->clearLogs();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return secondLink.isConnected() && ! fullStateReports (*unit).empty(); }, 5000));
    // The takeover runs the same sequence as a first connection: version, then state, then full
    // state.
    EXPECT_EQ (linktest::connectionReports (*unit), (std::vector<std::string> { "version", "state", "full" }));
    EXPECT_EQ (fullStateReports (*unit).front()[1 + 3], 14);   // -3 dB
    EXPECT_FALSE (second->getDeviceWatcher().isChosenUnitHeldElsewhere());

    // Released within the test, before the fixture's teardown.
    second = nullptr;
}

TEST_F (PluginProcessorTest, TwoInstancesOnTwoUnitsEachDriveOnlyTheirOwn)
{
    auto first = addUnit ("U1");
    auto other = addUnit ("U2");
    auto second = std::make_unique<AudioPluginAudioProcessor> (clock.function());

    processor->chooseDevice ("Kelvara_TQ7 U1");
    second->chooseDevice ("Kelvara_TQ7 U2");
    // Each instance connects to its own unit and sends that unit one full state.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! fullStateReports (*first).empty() && ! fullStateReports (*other).empty(); }, 5000));
    EXPECT_EQ (processor->getHidControlThread().getConnectedDeviceName(), "Kelvara_TQ7 U1");
    EXPECT_EQ (second->getHidControlThread().getConnectedDeviceName(), "Kelvara_TQ7 U2");

    first->clearLogs();
    other->clearLogs();
    // One change in each instance: -3 dB on the first instance's left low gain and +6 dB on the
    // second instance's right high gain.
    set ("gain_lo_left", -3.0f);
    auto* gain = second->getParameterState().getParameter ("gain_hi_right");
    gain->setValueNotifyingHost (gain->convertTo0to1 (6.0f));

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! fullStateReports (*first).empty() && ! fullStateReports (*other).empty(); }, 5000));
    ASSERT_TRUE (drain (*first));
    // Each unit got exactly one new full state, so neither instance sent anything to the other's
    // unit.
    EXPECT_EQ (fullStateReports (*first).size(), 1u);
    EXPECT_EQ (fullStateReports (*other).size(), 1u);
    // 14 is the first instance's -3 dB. The other unit keeps 20 in that byte because its own
    // change was to a different parameter.
    EXPECT_EQ (first->state()[3], 14);
    EXPECT_EQ (other->state()[3], 20);      // the second instance's left low gain is still 0 dB
    EXPECT_EQ (first->numOpenHandles(), 1);
    EXPECT_EQ (other->numOpenHandles(), 1);

    // Released within the test, before the fixture's teardown.
    second = nullptr;
}
