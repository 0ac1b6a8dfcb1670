#include "Presets/PresetFormat.h"

#include "Core/NumberText.h"
#include "Core/XmlReader.h"

#include <cmath>
#include <filesystem>

namespace
{
    const juce::Identifier idProperty ("id");
    const juce::Identifier valueProperty ("value");

    // Magnitude beyond every parameter's range but well inside float and int, so that the
    // parameters' own clamping and snapping see an ordinary number.
    constexpr double largestUsefulValue = 1.0e9;

    juce::String parameterIdOf (const char* baseId, const juce::String& channelSuffix)
    {
        return juce::String (baseId) + "_" + channelSuffix;
    }

    juce::ValueTree firstChildWithId (const juce::ValueTree& parent, const juce::String& id)
    {
        for (const auto& child : parent)
            if (child.getProperty (idProperty).toString() == id)
                return child;

        return {};
    }

    /** The number a preset's value text stands for: empty or non-numeric text reads as 0.
        Stored as a number, because a text left in the state could be saved and read back as
        missing at the next start. The framework reads "nan" and "inf" as numbers; such a value
        must never reach a parameter, so it counts as not a number (0). A huge finite value is
        limited so that reading it as a float cannot overflow; the parameter clamps it to its
        range either way. */
    double usableValue (const juce::String& text)
    {
        const auto number = readNumber (text);

        if (! std::isfinite (number))
            return 0.0;

        return juce::jlimit (-largestUsefulValue, largestUsefulValue, number);
    }

    /** The text a preset file gets for a stored value; a value that is not a number (which only
        a damaged state can hold) is replaced by what the parameter holds. */
    juce::String valueTextToSave (const juce::var& stored, ControlParameters& state,
                                  const juce::String& id)
    {
        const auto text = stored.toString();
        const auto trimmed = text.trim();

        if (trimmed.isNotEmpty() && trimmed.containsOnly ("0123456789+-.eE") && std::isfinite (readNumber (trimmed)))
            return text;

        const auto* value = state.getRawParameterValue (id);
        return juce::var (value != nullptr ? (double) value->load() : 0.0).toString();
    }

    /** The root element and its direct children as trees; deeper elements play no part. Each
        attribute becomes a text property. */
    juce::ValueTree shallowTreeOf (const juce::XmlElement& root)
    {
        auto copyAttributes = [] (const juce::XmlElement& element, juce::ValueTree& tree)
        {
            for (int i = 0; i < element.getNumAttributes(); ++i)
            {
                const juce::Identifier name (element.getAttributeName (i));

                if (! tree.hasProperty (name))
                    tree.setProperty (name, element.getAttributeValue (i), nullptr);
            }
        };

        juce::ValueTree tree (root.getTagName());
        copyAttributes (root, tree);

        for (const auto* child : root.getChildIterator())
        {
            if (child->isTextElement())
                continue;

            juce::ValueTree childTree (child->getTagName());
            copyAttributes (*child, childTree);
            tree.appendChild (childTree, nullptr);
        }

        return tree;
    }
} // namespace

juce::ValueTree buildPresetTree (ControlParameters& state,
                                 const juce::String& channelSuffix,
                                 const juce::String& formatVersion)
{
    // copyState() first writes every parameter's latest value into the tree, so a value set a
    // moment ago is included.
    const auto current = state.copyState();

    juce::ValueTree preset (PresetFormat::rootType);

    for (const auto* baseId : PresetFormat::fileOrderBaseIds)
    {
        const auto source = firstChildWithId (current, parameterIdOf (baseId, channelSuffix));

        // The file's attribute order follows the order in which the properties are set.
        juce::ValueTree parameter (PresetFormat::parameterType);
        parameter.setProperty (idProperty, juce::String (baseId), nullptr);
        parameter.setProperty (valueProperty,
                               valueTextToSave (source.getProperty (valueProperty), state,
                                                parameterIdOf (baseId, channelSuffix)),
                               nullptr);
        preset.appendChild (parameter, nullptr);
    }

    juce::ValueTree version (PresetFormat::versionType);
    version.setProperty (valueProperty, formatVersion, nullptr);
    preset.appendChild (version, nullptr);

    return preset;
}

juce::ValueTree applyPresetTree (ControlParameters& state,
                                 const juce::ValueTree& presetTree,
                                 const juce::String& channelSuffix)
{
    auto copy = state.copyState();

    for (const auto* baseId : PresetFormat::fileOrderBaseIds)
    {
        // A missing element or attribute gives an empty text, which the parameter reads as 0.
        const auto text = firstChildWithId (presetTree, baseId).getProperty (valueProperty).toString();

        auto target = firstChildWithId (copy, parameterIdOf (baseId, channelSuffix));

        if (target.isValid())
            target.setProperty (valueProperty, usableValue (text), nullptr);
    }

    return copy;
}

juce::MemoryBlock presetTreeToFileData (const juce::ValueTree& presetTree)
{
    juce::MemoryOutputStream out;

    if (auto xml = presetTree.createXml())
        xml->writeTo (out);

    return out.getMemoryBlock();
}

juce::Result parsePresetData (const void* data, size_t numBytes, juce::ValueTree& presetTree)
{
    presetTree = {};

    if (numBytes > PresetFormat::maxFileSize)
        return juce::Result::fail ("the file is too large to be a preset");

    XmlReader::Limits limits;
    limits.maxBytes = PresetFormat::maxFileSize;
    limits.maxDepth = PresetFormat::maxDepth;
    limits.maxElements = PresetFormat::maxElements;

    std::unique_ptr<juce::XmlElement> root;
    const auto read = XmlReader::parse (data, numBytes, limits, root);

    if (read.failed())
        return juce::Result::fail ("the file is " + read.getErrorMessage());

    presetTree = shallowTreeOf (*root);
    return juce::Result::ok();
}

juce::Result readPresetFile (const juce::File& file, juce::ValueTree& presetTree)
{
    presetTree = {};

    // Opening a named pipe or a device would wait for a writer that never comes.
    std::error_code error;
    if (! std::filesystem::is_regular_file (std::filesystem::path (file.getFullPathName().toStdString()), error))
        return juce::Result::fail ("it is not a regular file");

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return juce::Result::fail ("the file cannot be opened");

    // Read no more than one byte past the limit, however large the file is.
    juce::MemoryBlock data;
    in.readIntoMemoryBlock (data, (ssize_t) PresetFormat::maxFileSize + 1);

    if (in.getStatus().failed())
        return juce::Result::fail ("the file cannot be read");

    return parsePresetData (data.getData(), data.getSize(), presetTree);
}
