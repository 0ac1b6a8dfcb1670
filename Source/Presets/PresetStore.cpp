/*
 * Keeps one channel's settings as preset files in a folder, recalls them and steps through the
 * folder's listing. A save builds the channel's tree with the PresetFormat functions and hands the
 * bytes to writeFileSafely, which writes a new file beside the target and renames it over the old
 * one. A load reads and parses the file, then gives the copy made by applyPresetTree to
 * replaceState. The stepping methods read the listing afresh on each call, find currentPresetName
 * in it by exact, case-sensitive match and recall through loadFromFile. currentPresetName is set
 * by a save once the name passes its checks, and by each successful load.
 */
#include "Presets/PresetStore.h"

#include "Presets/PresetFormat.h"

#include <algorithm>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <cstdlib>
 #include <cstring>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
    // On Linux and BSD, XDG_DOCUMENTS_DIR is used only when it holds an absolute path; otherwise
    // the framework's user documents folder is used. Every other platform gets the documents
    // folder shared by all users.
    juce::File documentsFolder()
    {
       #if JUCE_LINUX || JUCE_BSD
        // The framework's shared documents location here is /opt, which users cannot write to.
        const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("XDG_DOCUMENTS_DIR", {});

        // An empty or relative value such as "Documents" is ignored rather than resolved against
        // the working directory.
        if (juce::File::isAbsolutePath (fromEnvironment))
            return juce::File (fromEnvironment);

        return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
       #else
        return juce::File::getSpecialLocation (juce::File::commonDocumentsDirectory);
       #endif
    }

    // '/' is refused on every platform, so on Windows both '/' and '\' count as separators.
    bool containsPathSeparator (const juce::String& name)
    {
        return name.containsChar ('/') || name.containsChar (juce::File::getSeparatorChar());
    }

    // The message names the platform's separator even when it was a '/' that was found.
    juce::Result unusableName (const juce::String& name)
    {
        return juce::Result::fail ("\"" + name + "\" cannot be used as a preset name, because it contains \""
                                   + juce::String::charToString (juce::File::getSeparatorChar()) + "\".");
    }
} // namespace

juce::Result PresetStore::writeFileSafely (const juce::File& requested, const juce::MemoryBlock& data)
{
    const auto fail = [] (const juce::File& f, const juce::String& why) { return juce::Result::fail (f.getFullPathName() + " " + why); };

    // A default-constructed File has an empty path, which has no folder to write into.
    if (requested == juce::File())
        return juce::Result::fail ("no file name given");

    auto target = requested;

    // A link is written through, so that the link stays and what it names gets the new text.
    if (target.isSymbolicLink())
    {
        // The refusal is built before the platform branches so that both can return it.
        const auto linked = target.getLinkedTarget();
        const auto refused = fail (target, "is a link to " + linked.getFullPathName() + ", which is not a regular file; nothing was written");

       #if JUCE_WINDOWS
        // On Windows only the link's immediate target is checked, and it must exist as a file.
        if (! linked.existsAsFile())
            return refused;

        target = linked;
       #else
        // The whole chain resolved: a link to a link to a device is still a device.
        char* resolved = ::realpath (target.getFullPathName().toRawUTF8(), nullptr);
        struct stat info {};
        // The file counts as regular only if realpath resolved the whole chain and stat on the
        // final path reports a regular file.
        const auto regular = resolved != nullptr && ::stat (resolved, &info) == 0 && S_ISREG (info.st_mode);
        // The path is copied out before std::free releases the buffer that realpath allocated.
        const juce::File resolvedFile (resolved != nullptr ? juce::String::fromUTF8 (resolved) : juce::String());
        std::free (resolved);

        if (! regular)
            return refused;

        target = resolvedFile;
       #endif
    }

    // The folder is taken after the link has been resolved, so the temporary file lands beside the
    // real file and the rename stays within one folder.
    const auto folder = target.getParentDirectory();

    if (! folder.isDirectory())
        return fail (target, "could not be written: the folder " + folder.getFullPathName() + " does not exist");

   #if JUCE_WINDOWS
    if (target.isDirectory())
        return fail (target, "is a folder; nothing was written");

    // The temporary file is created beside the target, and overwriteTargetFileWithTemporary then
    // moves it over the target.
    juce::TemporaryFile temporary (target);
    bool written = false;

    if (auto out = temporary.getFile().createOutputStream())
        written = out->write (data.getData(), data.getSize()) && (out->flush(), out->getStatus().wasOk());

    if (! written || ! temporary.overwriteTargetFileWithTemporary())
        return fail (target, "could not be written");

    return juce::Result::ok();
   #else
    const auto path = target.getFullPathName();
    struct stat existing {};
    mode_t mode = 0666;   // a new file: what the user's umask leaves of it

    // lstat does not follow links. When the file does not exist, `existing` stays zeroed and the
    // 0666 mode stands.
    if (::lstat (path.toRawUTF8(), &existing) == 0)
    {
        if (S_ISDIR (existing.st_mode))
            return fail (target, "is a folder; nothing was written");

        if (! S_ISREG (existing.st_mode))
            return fail (target, "is not a regular file (a device, a pipe or a socket); nothing was written");

        // All permission bits are kept, including the setuid, setgid and sticky bits.
        mode = existing.st_mode & 07777;
    }

    // errno is read at the moment of the call, so `why` must run straight after the call that
    // failed.
    const auto why = [] { return juce::String (std::strerror (errno)).toLowerCase(); };
    // The temporary file is a hidden name beside the target, for example ".Warm.preset.<hex>.tmp",
    // with a random part so that two writers do not collide.
    const auto temporaryPath = folder.getChildFile ("." + target.getFileName() + "."
                                                    + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
                                                    + ".tmp").getFullPathName();
    // O_EXCL makes the open fail if that name already exists, instead of writing into someone
    // else's file.
    const auto fd = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);

    if (fd < 0)
        return fail (target, "could not be written: " + why() + " in " + folder.getFullPathName());

    auto remaining = data.getSize();
    auto* bytes = static_cast<const char*> (data.getData());
    bool ok = true;

    // The loop handles partial writes. A write cut short by a signal is retried, and a result of 0
    // or an error stops it with ok false.
    while (ok && remaining > 0)
    {
        const auto n = ::write (fd, bytes, remaining);

        if (n < 0 && errno == EINTR)
            continue;

        ok = n > 0;
        bytes += n > 0 ? n : 0;
        remaining -= n > 0 ? (size_t) n : 0;
    }

    // The creation mode went through the umask; a replaced file gets its own mode back exactly.
    if (ok && existing.st_mode != 0)
        ok = ::fchmod (fd, mode) == 0;

    // The data is synced to disk before the rename, so the name never points at a file whose
    // contents have not been flushed.
    ok = ok && ::fsync (fd) == 0;
    // The reason is captured before close, because close can change errno.
    const auto error = ok ? juce::String() : why();
    // close runs even after a failure, so the descriptor is always released.
    ok = (::close (fd) == 0) && ok;

    if (! ok || ::rename (temporaryPath.toRawUTF8(), path.toRawUTF8()) != 0)
    {
        // When only close or rename failed, `error` is empty and errno is read here, before unlink
        // can change it.
        const auto reason = error.isNotEmpty() ? error : why();
        ::unlink (temporaryPath.toRawUTF8());
        return fail (target, "could not be written: " + reason);
    }

    return juce::Result::ok();
   #endif
}

PresetStore::PresetStore (ControlParameters& state, const juce::File& folder)
    : presetFolder (folder == juce::File() ? defaultPresetFolder() : folder),
      valueTree (state)
{
    // folderStatus stays ok when the folder already exists; otherwise it holds the result of
    // creating it.
    if (! presetFolder.isDirectory())
        folderStatus = presetFolder.createDirectory();
}

juce::File PresetStore::defaultPresetFolder()
{
    return documentsFolder().getChildFile ("Brisquel_Audio").getChildFile ("Kelvara_TQ7_Control");
}

// For example, "/home/u/Warm.v2.preset" gives "Warm.v2". A path without a separator is taken
// whole, and ".preset" gives an empty name.
juce::String PresetStore::presetNameFromPath (const juce::String& fullPath)
{
    const auto fileName = fullPath.fromLastOccurrenceOf (juce::String::charToString (juce::File::getSeparatorChar()),
                                                         false, false);
    const auto dot = fileName.lastIndexOfChar ('.');
    return dot >= 0 ? fileName.substring (0, dot) : fileName;
}

juce::StringArray PresetStore::getPresetNames() const
{
    juce::StringArray names;

    // The listing is not recursive and takes files only, matching "*.preset".
    for (const auto& entry : juce::RangedDirectoryIterator (presetFolder, false, "*." + fileExtension,
                                                            juce::File::findFiles))
    {
        // The name ends at the last dot, so a file called just ".preset" has no name to show.
        const auto fileName = entry.getFile().getFileName();
        const auto name = fileName.substring (0, fileName.lastIndexOfChar ('.'));

        if (name.isNotEmpty())
            names.add (name);
    }

    // Folder listings come in no particular order on most file systems.
    std::sort (names.begin(), names.end(), [] (const juce::String& a, const juce::String& b)
    {
        // Case is ignored first, and a case-sensitive compare breaks ties: "banana", "Apple",
        // "apple" sort as "Apple", "apple", "banana".
        const auto ignoringCase = a.compareIgnoreCase (b);
        return ignoringCase != 0 ? ignoringCase < 0 : a.compare (b) < 0;
    });

    return names;
}

juce::Result PresetStore::saveToFile (const juce::String& name, const juce::String& channelSuffix)
{
    if (name.isEmpty())
        return juce::Result::ok();

    if (containsPathSeparator (name))
        return unusableName (name);

    // The name is recorded before the folder and write checks, so it changes even when the save
    // then fails.
    currentPresetName = name;

    if (! presetFolder.isDirectory() && presetFolder.createDirectory().failed())
        return juce::Result::fail ("The preset \"" + name + "\" could not be saved, because the folder "
                                   + presetFolder.getFullPathName() + " could not be created.");

    const auto target = fileFor (name);

    // A folder of that name is not replaced: some systems would put the file in its place.
    if (target.isDirectory())
        return juce::Result::fail ("The preset \"" + name + "\" could not be saved, because "
                                   + target.getFullPathName() + " is a folder.");

    // The file is written from the channel's live values in the parameter state.
    const auto written = writeFileSafely (target, presetTreeToFileData (buildPresetTree (valueTree, channelSuffix, formatVersion)));

    if (written.failed())
        return juce::Result::fail ("The preset \"" + name + "\" could not be saved: " + written.getErrorMessage() + ".");

    return juce::Result::ok();
}

juce::Result PresetStore::loadFromFile (const juce::String& name, const juce::String& channelSuffix)
{
    if (name.isEmpty())
        return juce::Result::ok();

    if (containsPathSeparator (name))
        return unusableName (name);

    const auto file = fileFor (name);

    if (! file.existsAsFile())
        return juce::Result::fail ("The preset \"" + name + "\" is no longer in " + presetFolder.getFullPathName() + ".");

    juce::ValueTree preset;
    const auto read = readPresetFile (file, preset);

    if (read.failed())
        return juce::Result::fail ("The preset \"" + name + "\" could not be loaded: " + read.getErrorMessage() + ".");

    // Only a fully read and parsed file reaches replaceState, and the current name changes only
    // after it.
    valueTree.replaceState (applyPresetTree (valueTree, preset, channelSuffix));
    currentPresetName = name;
    return juce::Result::ok();
}

int PresetStore::loadPrevious (const juce::String& channelSuffix, juce::Result* outcome)
{
    return step (channelSuffix, -1, outcome);
}

int PresetStore::loadNext (const juce::String& channelSuffix, juce::Result* outcome)
{
    return step (channelSuffix, 1, outcome);
}

// A current name that is not in the listing returns -1 and leaves `outcome` ok, because that case
// is not an error.
int PresetStore::reloadCurrent (const juce::String& channelSuffix, juce::Result* outcome)
{
    if (outcome != nullptr)
        *outcome = juce::Result::ok();

    const auto names = getPresetNames();
    // The match is case-sensitive because the ignore-case argument is false.
    const auto index = names.indexOf (currentPresetName.toString(), false);

    if (index < 0)
        return -1;

    const auto result = loadFromFile (names[index], channelSuffix);

    if (outcome != nullptr)
        *outcome = result;

    return result.wasOk() ? index : -1;
}

int PresetStore::step (const juce::String& channelSuffix, int direction, juce::Result* outcome)
{
    if (outcome != nullptr)
        *outcome = juce::Result::ok();

    const auto names = getPresetNames();
    const auto count = names.size();

    if (count == 0)
        return -1;

    // The match is exact and case-sensitive.
    auto current = names.indexOf (currentPresetName.toString(), false);

    // Without a current preset, forward starts at the first and back at the last.
    if (current < 0)
        current = direction > 0 ? -1 : count;

    // A file that cannot be read is passed over, so that one broken file does not block the
    // arrows; at worst the round ends at the current preset itself.
    juce::StringArray problems;

    for (int k = 1; k <= count; ++k)
    {
        // The double modulo keeps the index in range when stepping backwards. With count 4,
        // current 0 and direction -1, k = 1 gives ((-1 % 4) + 4) % 4 = 3. With no current preset,
        // forward starts from -1 and reaches 0, and back starts from 4 and reaches 3.
        const auto index = ((current + direction * k) % count + count) % count;
        const auto result = loadFromFile (names[index], channelSuffix);

        if (result.wasOk())
        {
            // A recall that succeeds after skipping broken files still returns its index, but
            // `outcome` lists what was skipped.
            if (outcome != nullptr && ! problems.isEmpty())
                *outcome = juce::Result::fail (problems.joinIntoString ("\n"));

            return index;
        }

        problems.add (result.getErrorMessage());
    }

    // Every listed file failed, so all of their messages are reported and nothing was recalled.
    if (outcome != nullptr)
        *outcome = juce::Result::fail (problems.joinIntoString ("\n"));

    return -1;
}

juce::File PresetStore::fileFor (const juce::String& name) const
{
    return presetFolder.getChildFile (name + "." + fileExtension);
}
