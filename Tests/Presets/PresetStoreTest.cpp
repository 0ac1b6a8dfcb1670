/*
 * Tests PresetStore, which saves named presets as .preset files in one folder, lists them and
 * steps through the listing. StoreRig saves each given name from the left channel with its own
 * low-band gain, then clears the current name; recalls go into the right channel, so the right
 * gain read back tells which preset was applied, and 0 means none. The step tests drive
 * loadPrevious, loadNext and reloadCurrent through doStep and check the returned index, the
 * current name and the outcome. Further tests cover unreadable or unusual files, failed saves,
 * names taken from save-dialog paths and the default folder.
 */
#include "Presets/PresetStore.h"
#include "Presets/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if JUCE_LINUX || JUCE_MAC
 #include <sys/stat.h>
#endif

using presettest::ParameterHost;

namespace
{
    /** A store on a fresh temporary folder, with presets whose low-band gain tells them apart. */
    struct StoreRig
    {
        // host is declared before store, so it is built first and its controls exist when store is
        // constructed with them.
        explicit StoreRig (std::initializer_list<const char*> presetNames = {})
            : store (host.controls, testhelpers::makeTempFolder ("presets"))
        {
            // Gains count up from 1 in the given order: for Crisp, Air and Bass that is 1, 2 and
            // 3.
            float gain = 1.0f;

            for (const auto* name : presetNames)
            {
                host.setPlain ("gain_lo_left", gain);
                EXPECT_TRUE (store.saveToFile (name, "left").wasOk()) << name;
                gainOf[name] = gain;
                gain += 1.0f;
            }

            // Recalls go into the other channel, which starts at 0.
            store.currentPresetName = juce::String();
        }

        juce::String current() const { return store.currentPresetName.toString(); }
        // The right channel's low-band gain, where recalls land.
        float recalledGain() { return host.value ("gain_lo_right"); }

        ParameterHost host;
        PresetStore store;
        std::map<juce::String, float> gainOf;
    };

    /** The listing as one line, readable in a failure message. */
    std::string listing (const PresetStore& store)
    {
        // Entries joined with |, so "Air|Bass|Crisp" compares as one string.
        return store.getPresetNames().joinIntoString ("|").toStdString();
    }

    enum class Step { previous, next, reload };

    int doStep (PresetStore& store, Step step, juce::Result* outcome = nullptr)
    {
        // Returns the loaded preset's index in the listing, or -1 when nothing was loaded; -2
        // cannot come from the three steps.
        switch (step)
        {
            case Step::previous: return store.loadPrevious ("right", outcome);
            case Step::next:     return store.loadNext ("right", outcome);
            case Step::reload:   return store.reloadCurrent ("right", outcome);
        }

        return -2;
    }
} // namespace

// Each case starts from a new rig with Air, Bass and Crisp at indices 0, 1 and 2: previous from
// Air wraps to 2, next from Crisp wraps to 0.
TEST (PresetStore, StepsThroughTheListingAndWrapsAround)
{
    struct Case { const char* current; Step step; int index; const char* recalled; };
    const Case cases[] {
        { "Air", Step::previous, 2, "Crisp" },
        { "Air", Step::next, 1, "Bass" },
        { "Air", Step::reload, 0, "Air" },
        { "Crisp", Step::next, 0, "Air" },
        { "Bass", Step::previous, 0, "Air" },
        { "", Step::next, 0, "Air" },          // no current preset: forward starts at the first
        { "", Step::previous, 2, "Crisp" },    // and back at the last
        { "", Step::reload, -1, nullptr },
        { "air", Step::reload, -1, nullptr },  // names compare with their letter case
        { "air", Step::next, 0, "Air" },
    };

    for (const auto& c : cases)
    {
        StoreRig rig ({ "Crisp", "Air", "Bass" });
        ASSERT_EQ (listing (rig.store), "Air|Bass|Crisp");
        rig.store.currentPresetName = juce::String (c.current);

        // Starts as a failure, so a step that never writes the outcome cannot pass.
        juce::Result outcome = juce::Result::fail ("not set");
        EXPECT_EQ (doStep (rig.store, c.step, &outcome), c.index) << c.current << " " << (int) c.step;
        EXPECT_TRUE (outcome.wasOk());

        if (c.recalled != nullptr)
        {
            EXPECT_EQ (rig.current(), c.recalled);
            EXPECT_EQ (rig.recalledGain(), rig.gainOf.at (c.recalled));
        }
        else
        {
            // A reload with no matching name loads nothing, keeps the name and still reports
            // success.
            EXPECT_EQ (rig.current(), c.current);
            EXPECT_EQ (rig.recalledGain(), 0.0f);
        }
    }
}

// With one preset, every step lands on index 0 whether or not a current name exists; reload needs
// the name that the first step set.
TEST (PresetStore, OnePresetAndNoCurrentName)
{
    for (auto step : { Step::next, Step::previous })
    {
        StoreRig rig ({ "Air" });
        EXPECT_EQ (rig.store.reloadCurrent ("right"), -1);
        EXPECT_EQ (doStep (rig.store, step), 0);
        EXPECT_EQ (rig.current(), "Air");
        EXPECT_EQ (rig.store.reloadCurrent ("right"), 0);
        EXPECT_EQ (doStep (rig.store, step), 0);
    }
}

TEST (PresetStore, EmptyFolderOrEmptyNameChangesNothing)
{
    // No presets at all, and a current name that no file has.
    StoreRig rig;
    rig.store.currentPresetName = "Gone";
    const auto before = rig.host.snapshot();

    for (auto step : { Step::previous, Step::next, Step::reload })
        EXPECT_EQ (doStep (rig.store, step), -1);

    // Saving or loading with an empty name succeeds without doing anything: no file, no name
    // change, no parameter change.
    EXPECT_TRUE (rig.store.saveToFile ({}, "left").wasOk());
    EXPECT_TRUE (rig.store.loadFromFile ({}, "left").wasOk());

    EXPECT_EQ (rig.current(), "Gone");
    EXPECT_TRUE (listing (rig.store).empty());
    EXPECT_EQ (rig.host.snapshot(), before);
}

TEST (PresetStore, NamesFilesAndListing)
{
    // Only the final .preset is the extension, so x.y keeps its dot in both the file and the
    // listing.
    StoreRig rig ({ "x.y", "Vocal" });
    const auto& folder = rig.store.presetFolder;

    EXPECT_TRUE (folder.getChildFile ("x.y.preset").existsAsFile());
    EXPECT_EQ (listing (rig.store), "Vocal|x.y");

    // Overwriting keeps one entry and replaces the contents.
    rig.host.setPlain ("gain_lo_left", -6.0f);
    ASSERT_TRUE (rig.store.saveToFile ("Vocal", "left").wasOk());
    EXPECT_EQ (listing (rig.store), "Vocal|x.y");
    ASSERT_TRUE (rig.store.loadFromFile ("Vocal", "right").wasOk());
    EXPECT_EQ (rig.recalledGain(), -6.0f);

    // Only regular files with the extension count; a bare ".preset" has no name.
    folder.getChildFile ("notes.txt").replaceWithText ("x");
    // notes.txt and the directory Folder.preset stay out, while a leading dot does not hide a
    // file: .hidden.preset lists as .hidden.
    folder.getChildFile (".preset").replaceWithText ("x");
    folder.getChildFile ("Folder.preset").createDirectory();
    folder.getChildFile (".hidden.preset").replaceWithText ("x");
    folder.getChildFile ("alpha.preset").replaceWithText ("x");
    // Sorted with letter case ignored: '.' comes before letters, and alpha before Vocal.
    EXPECT_EQ (listing (rig.store), ".hidden|alpha|Vocal|x.y");

    // A folder of a preset's name is not a preset.
    EXPECT_TRUE (rig.store.loadFromFile ("Folder", "right").failed());
}

TEST (PresetStore, EachStoreKeepsItsOwnCurrentName)
{
    // Two stores share one host and one folder: files and listings are shared, but each current
    // name is not.
    ParameterHost host;
    const auto folder = testhelpers::makeTempFolder ("shared");
    PresetStore left (host.controls, folder), right (host.controls, folder);

    ASSERT_TRUE (right.saveToFile ("Bass", "right").wasOk());
    ASSERT_TRUE (left.saveToFile ("Air", "left").wasOk());

    // Each successful save makes its name the store's current name.
    EXPECT_EQ (left.currentPresetName.toString(), "Air");
    EXPECT_EQ (right.currentPresetName.toString(), "Bass");
    EXPECT_EQ (listing (right), "Air|Bass");
    EXPECT_EQ (listing (left), listing (right));
}

TEST (PresetStore, UnreadableFilesAreNeitherAppliedNorFatal)
{
    juce::Random random (7);
    // 64 KiB of seeded random bytes.
    juce::MemoryBlock noise (64 * 1024);
    random.fillBitsRandomly (noise.getData(), noise.getSize());

    // Ten megabytes of well-formed XML: too large to be a preset, refused without parsing.
    juce::MemoryOutputStream huge;
    huge << "<?xml version=\"1.0\"?><TonewellEqualizer><PARAM id=\"gain_lo\" value=\"9\"/>";
    // Each comment is 32 characters, so 10 MiB / 32 repetitions give ten megabytes between a valid
    // first element and the closing tag.
    for (int i = 0; i < 10 * 1024 * 1024 / 32; ++i)
        huge << "<!-- padding padding padding -->";
    huge << "</TonewellEqualizer>";

    const juce::String cut ("<?xml version=\"1.0\"?><TonewellEqualizer><PARAM id=\"gain_lo\"");
    const juce::MemoryBlock truncated (cut.toRawUTF8(), cut.getNumBytesAsUTF8());

    struct Case { const char* what; juce::MemoryBlock data; };
    const Case cases[] {
        { "empty", {} },
        { "truncated", truncated },
        { "binary", noise },
        { "huge", huge.getMemoryBlock() },
    };

    for (const auto& c : cases)
    {
        StoreRig rig ({ "Air", "Bad", "Crisp" });
        // Bad.preset is overwritten with the case's data after all three were saved normally.
        presettest::writeFile (rig.store.presetFolder.getChildFile ("Bad.preset"), c.data.getData(), c.data.getSize());
        rig.store.currentPresetName = "Air";
        // Loading Air first fills the right channel with its gain, so the snapshot shows whether
        // the failed load touched anything.
        ASSERT_TRUE (rig.store.loadFromFile ("Air", "right").wasOk());
        const auto before = rig.host.snapshot();

        const auto result = rig.store.loadFromFile ("Bad", "right");
        EXPECT_TRUE (result.failed()) << c.what;
        // The error names the preset in double quotes.
        EXPECT_TRUE (result.getErrorMessage().contains ("\"Bad\"")) << c.what;
        EXPECT_EQ (rig.current(), "Air") << c.what;
        EXPECT_EQ (rig.host.snapshot(), before) << c.what;

        // The arrows pass over the broken file and say so.
        juce::Result outcome = juce::Result::ok();
        // From Air at 0, next meets Bad at 1, fails, and goes on to Crisp at 2; the outcome keeps
        // Bad's error.
        EXPECT_EQ (rig.store.loadNext ("right", &outcome), 2) << c.what;
        EXPECT_EQ (rig.current(), "Crisp") << c.what;
        EXPECT_TRUE (outcome.getErrorMessage().contains ("\"Bad\"")) << c.what;

        // From Crisp, previous passes Bad again and stops at Air, still reporting the failure.
        EXPECT_EQ (rig.store.loadPrevious ("right", &outcome), 0) << c.what;
        EXPECT_EQ (rig.current(), "Air") << c.what;
        EXPECT_TRUE (outcome.failed()) << c.what;
    }

   #if JUCE_LINUX || JUCE_MAC
    // A named pipe under a preset's name would block the message thread on opening it.
    StoreRig rig ({ "Air" });
    const auto pipe = rig.store.presetFolder.getChildFile ("Pipe.preset");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto before = rig.host.snapshot();
    // Loading must fail, name the preset and leave every parameter as it was.
    const auto result = rig.store.loadFromFile ("Pipe", "right");
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("\"Pipe\""));
    EXPECT_EQ (rig.host.snapshot(), before);
   #endif
}

TEST (PresetStore, StepsReportWhenNoPresetCanBeRead)
{
    StoreRig rig;
    // The only file in the folder cannot be parsed.
    rig.store.presetFolder.getChildFile ("Bad.preset").replaceWithText ("not xml");
    rig.store.currentPresetName = "Bad";

    juce::Result outcome = juce::Result::ok();
    // With no readable preset, both stepping and reloading return -1 and report failure, and the
    // current name stays.
    EXPECT_EQ (rig.store.loadNext ("right", &outcome), -1);
    EXPECT_TRUE (outcome.failed());
    EXPECT_EQ (rig.store.reloadCurrent ("right", &outcome), -1);
    EXPECT_TRUE (outcome.failed());
    EXPECT_EQ (rig.current(), "Bad");
}

TEST (PresetStore, FailedSavesAreReported)
{
    ParameterHost host;
    const auto base = testhelpers::makeTempFolder ("unwritable");

    // A folder below a regular file can never be created (whoever runs the program).
    const auto blocker = base.getChildFile ("blocker");
    // presets would have to be created inside the regular file blocker, so the store's folder
    // status is a failure from the start.
    blocker.replaceWithText ("x");
    PresetStore blocked (host.controls, blocker.getChildFile ("presets"));
    EXPECT_TRUE (blocked.getFolderStatus().failed());

    const auto result = blocked.saveToFile ("Vocal", "left");
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("\"Vocal\""));
    // A failed save lists nothing.
    EXPECT_TRUE (listing (blocked).empty());

    // A target that cannot be replaced by a file.
    PresetStore store (host.controls, base.getChildFile ("presets"));
    EXPECT_TRUE (store.getFolderStatus().wasOk());
    const auto occupied = store.presetFolder.getChildFile ("Vocal.preset");
    // A non-empty directory where Vocal.preset should go: the save fails and the directory is not
    // listed.
    ASSERT_TRUE (occupied.createDirectory().wasOk());
    ASSERT_TRUE (occupied.getChildFile ("inside").replaceWithText ("x"));
    EXPECT_TRUE (store.saveToFile ("Vocal", "left").failed());
    EXPECT_TRUE (listing (store).empty());

    // A name that would leave the folder.
    EXPECT_TRUE (store.saveToFile ("../Escaped", "left").failed());
    EXPECT_FALSE (base.getChildFile ("Escaped.preset").exists());
    EXPECT_TRUE (store.loadFromFile ("../presets/Vocal", "left").failed());

    // The folder is made again when it went missing after the store was created.
    store.presetFolder.deleteRecursively();
    // Saving is the step that recreates it, and the listing then reads the new folder.
    EXPECT_TRUE (store.saveToFile ("Back", "left").wasOk());
    EXPECT_EQ (listing (store), "Back");
}

#if JUCE_LINUX || JUCE_MAC
// Saves write through a symbolic link to a regular file, keep its permission bits and refuse
// anything else; only built where links, chmod and fifos exist.
TEST (PresetStore, SavesReplaceOnlyRegularFilesAndKeepTheirMode)
{
    ParameterHost host;
    host.setPlain ("gain_lo_left", 4.0f);
    PresetStore store (host.controls, testhelpers::makeTempFolder ("targets"));
    const auto folder = store.presetFolder;
    const auto elsewhere = testhelpers::makeTempFolder ("elsewhere").getChildFile ("Real.preset");
    elsewhere.replaceWithText ("old");
    ::chmod (elsewhere.getFullPathName().toRawUTF8(), 0600);

    // Through a link to a regular file: the link stays, what it names gets the preset, mode kept.
    const auto link = folder.getChildFile ("Linked.preset");
    // Makes link a symbolic link to elsewhere, replacing anything already at link.
    ASSERT_TRUE (elsewhere.createSymbolicLink (link, true));
    ASSERT_TRUE (store.saveToFile ("Linked", "left").wasOk());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (elsewhere.loadFileAsString().contains ("gain_lo"));
    struct stat info {};
    ASSERT_EQ (::stat (elsewhere.getFullPathName().toRawUTF8(), &info), 0);
    // Permission bits only: the file type bits are masked off.
    EXPECT_EQ (info.st_mode & 07777, 0600u);

    // A pipe is not replaced (and not written to, which would block).
    const auto pipe = folder.getChildFile ("Pipe.preset");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
    const auto refused = store.saveToFile ("Pipe", "left");
    EXPECT_TRUE (refused.failed());
    EXPECT_TRUE (refused.getErrorMessage().contains ("not a regular file")) << refused.getErrorMessage();
    // lstat looks at the entry itself, so this shows the pipe was not swapped for a file.
    ASSERT_EQ (::lstat (pipe.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
}
#endif

// "/a/x.y" gives x and "/a/x.y.preset" gives x.y, so only the last extension goes; a dot in a
// folder name does not count; a trailing separator or an empty path gives an empty name.
TEST (PresetStore, NameFromTheSaveDialog)
{
    const auto sep = juce::String::charToString (juce::File::getSeparatorChar());

    struct Case { juce::String path; const char* name; };
    const Case cases[] {
        { sep + "home" + sep + "me" + sep + "Vocal.preset", "Vocal" },
        { sep + "a.b" + sep + "Vocal", "Vocal" },
        { sep + "a" + sep + "x.y.preset", "x.y" },
        { sep + "a" + sep + "x.y", "x" },
        { sep + "a" + sep + ".preset", "" },
        { sep + "a" + sep, "" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PresetStore::presetNameFromPath (c.path), c.name) << c.path;
}

TEST (PresetStore, DefaultFolderFollowsTheDocumentsFolder)
{
   #if JUCE_WINDOWS
    // The shared (all users') documents folder.
    const auto folder = PresetStore::defaultPresetFolder();
    // On Windows the folder must lie under the common documents folder, and not under the user's
    // own.
    EXPECT_EQ (folder, juce::File::getSpecialLocation (juce::File::commonDocumentsDirectory)
                           .getChildFile ("Brisquel_Audio").getChildFile ("Kelvara_TQ7_Control"));
    EXPECT_NE (folder.getParentDirectory().getParentDirectory(),
               juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
   #else
    const auto documents = testhelpers::makeTempFolder ("documents");
    // The variable is process-wide, so it is changed only around the call and set back to the
    // saved value right after.
    const auto saved = juce::SystemStats::getEnvironmentVariable ("XDG_DOCUMENTS_DIR", {});

    setenv ("XDG_DOCUMENTS_DIR", documents.getFullPathName().toRawUTF8(), 1);
    const auto folder = PresetStore::defaultPresetFolder();
    setenv ("XDG_DOCUMENTS_DIR", saved.toRawUTF8(), 1);

   #if JUCE_LINUX || JUCE_BSD
    // On Linux and BSD the folder follows the variable; elsewhere only the last folder name is
    // checked.
    EXPECT_EQ (folder, documents.getChildFile ("Brisquel_Audio").getChildFile ("Kelvara_TQ7_Control"));
   #else
    EXPECT_EQ (folder.getFileName(), "Kelvara_TQ7_Control");
   #endif
   #endif

    ParameterHost host;
    // A store made without a folder uses the default one and creates it.
    PresetStore store (host.controls);
    EXPECT_EQ (store.presetFolder, PresetStore::defaultPresetFolder());
    EXPECT_TRUE (store.presetFolder.isDirectory());
}
