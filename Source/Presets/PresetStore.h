#pragma once

#include "Core/ControlParameters.h"

/** The preset files of one folder, seen from one channel panel: saves the channel's settings
    under a name, recalls a named preset into the channel and steps through the folder.

    Both panels' stores use the same folder but each keeps its own current preset name. The store
    never talks to the device; the panel brackets every recall. Message thread only.

    Operations that can fail return a juce::Result (or fill one) whose error message names the
    preset and says what went wrong, ready to be shown to the user. */
class PresetStore
{
public:
    /** `folder` replaces the default preset folder (tests use a temporary one). */
    explicit PresetStore (ControlParameters& valueTree, const juce::File& folder = {});

    /** Documents folder + "Brisquel_Audio" + "Kelvara_TQ7_Control". On Windows and macOS the
        documents folder shared by all users; on Linux the user's own documents folder
        ($XDG_DOCUMENTS_DIR, else the XDG user-dirs setting, else ~/Documents), because the
        shared location there is not writable for users. */
    static juce::File defaultPresetFolder();

    /** The preset name the save dialog's chosen file stands for: the file name after the last
        path separator, without its last extension (empty for ".preset" or a cancelled dialog). */
    static juce::String presetNameFromPath (const juce::String& fullPath);

    /** Writes `data` to `target` so that a failed write leaves the old file whole: into a new
        file beside it, then moved over it. Only a regular file is replaced; a symbolic link to
        one is followed and its target replaced; anything else (a folder, a device, a pipe, a
        link to nothing) is refused, as is a missing or unwritable folder. A replaced file keeps
        its permissions. The error names the target and the reason. */
    static juce::Result writeFileSafely (const juce::File& target, const juce::MemoryBlock& data);

    /** Names of the preset files in the folder, read afresh, in alphabetical order (letter case
        ignored, ties broken by case) so that the arrows step in the same order everywhere. */
    juce::StringArray getPresetNames() const;

    /** Writes the channel's settings to name + ".preset", replacing a file of that name.
        An empty name does nothing and succeeds. Fails when the name contains a path separator,
        the folder cannot be created or the file cannot be written. */
    juce::Result saveToFile (const juce::String& name, const juce::String& channelSuffix);

    /** Recalls a preset into the channel ("left" or "right"). An empty name does nothing and
        succeeds. A missing or unreadable file changes nothing, currentPresetName included, and
        fails with the reason. */
    juce::Result loadFromFile (const juce::String& name, const juce::String& channelSuffix);

    /** Recalls the preset before the current one in the listing (wrapping to the last; the last
        when there is no current one) and returns its index, or -1 when nothing was recalled.
        Files that cannot be read are passed over and reported in `outcome`. */
    int loadPrevious (const juce::String& channelSuffix, juce::Result* outcome = nullptr);

    /** As loadPrevious, forward: after the last comes the first. */
    int loadNext (const juce::String& channelSuffix, juce::Result* outcome = nullptr);

    /** Recalls the current preset again and returns its index, or -1 when it is not listed
        (or cannot be read, which `outcome` then reports). */
    int reloadCurrent (const juce::String& channelSuffix, juce::Result* outcome = nullptr);

    /** Whether the folder existed or could be created when the store was made. */
    juce::Result getFolderStatus() const { return folderStatus; }

    const juce::File presetFolder;
    const juce::String fileExtension { "preset" };

    /** Empty until the first save or successful recall. */
    juce::Value currentPresetName;

private:
    juce::File fileFor (const juce::String& name) const;
    int step (const juce::String& channelSuffix, int direction, juce::Result* outcome);

    ControlParameters& valueTree;
    const juce::String formatVersion { "1" };
    juce::Result folderStatus { juce::Result::ok() };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetStore)
};
