/*
 * Owns the standalone processor and keeps its state in the shared settings as base64 text.
 * reloadPluginState asks chooseStoredState which stored entry to use, gives it to the processor
 * and remembers it in restoredText. startSavingStateAsItChanges passes that text to the saver, so
 * it must come after the reload. Every write goes through valuesToStore, which stores the text
 * under the last-used key and, when allowed, under the key of the chosen unit's serial.
 */
#include "PluginHolder.h"

#include "Hardware/DeviceWatcher.h"
#include "Hardware/UnitLock.h"
#include "Plugin/PluginProcessor.h"

#include <cstring>

namespace juce
{

TonewellEqPluginHolder::TonewellEqPluginHolder (PropertySet* settingsToUse)
    : settings (settingsToUse, false)
{
    createPlugin();
}

TonewellEqPluginHolder::~TonewellEqPluginHolder()
{
    // The saver goes first because its callbacks read the processor through getPluginStateText.
    stateSaver = nullptr;
    deletePlugin();
}

void TonewellEqPluginHolder::createPlugin()
{
    // The wrapper type is set only for the duration of the creation call, so later processors are
    // not marked as standalone.
    AudioProcessor::setTypeOfNextNewPlugin (AudioProcessor::wrapperType_Standalone);
    std::unique_ptr<AudioProcessor> newProcessor (createPluginFilter());
    AudioProcessor::setTypeOfNextNewPlugin (AudioProcessor::wrapperType_Undefined);

    processor = std::move (newProcessor);
}

void TonewellEqPluginHolder::deletePlugin()
{
    processor = nullptr;
}

void TonewellEqPluginHolder::savePluginState()
{
    if (settings == nullptr || processor == nullptr)
        return;

    const auto text = getPluginStateText();

    if (text.isNotEmpty())
        TonewellEqStateSaver::writeToSettings (*settings, valuesToStore (text));
}

StringPairArray TonewellEqPluginHolder::valuesToStore (const String& text) const
{
    StringPairArray values;
    values.set (stateKey, text);

    // Only this program's own processor type has a unit. For any other type, only the last-used
    // key is written.
    if (auto* tq7 = dynamic_cast<AudioPluginAudioProcessor*> (processor.get()))
    {
        const auto serial = DeviceWatcher::serialOf (tq7->getDeviceName());

        // A unit chosen here but driven by another program keeps that program's state.
        if (serial.isNotEmpty()
            && (tq7->getHidControlThread().getClaimedSerial() == serial || ! UnitLock::isHeldByAnyone (serial)))
            values.set (unitStateKey (serial), text);
    }

    return values;
}

String TonewellEqPluginHolder::serialInStoredState (const String& text)
{
    MemoryBlock data;

    // An empty or undecodable block names no unit, and its size must fit in an int for
    // getXmlFromBinary.
    if (! data.fromBase64Encoding (text) || data.getSize() == 0 || data.getSize() >= (size_t) std::numeric_limits<int>::max())
        return {};

    const auto xml = AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());

    if (xml == nullptr)
        return {};

    const auto* device = xml->getChildByName (AudioPluginAudioProcessor::deviceNodeType);
    return device != nullptr ? DeviceWatcher::serialOf (device->getStringAttribute (AudioPluginAudioProcessor::deviceNameProperty))
                             : String();
}

String TonewellEqPluginHolder::chooseStoredState() const
{
    if (settings == nullptr)
        return {};

    const auto lastUsed = settings->getValue (stateKey);
    const auto lastSerial = serialInStoredState (lastUsed);

    // The last-used state is kept when it names no unit or when no program holds that unit.
    if (lastSerial.isEmpty() || ! UnitLock::isHeldByAnyone (lastSerial))
        return lastUsed;

    // The first stored unit state, in the order the settings list their keys, whose unit is free
    // and is not the last-used one is chosen.
    for (const auto& key : settings->getAllProperties().getAllKeys())
    {
        if (! key.startsWith (unitStateKeyPrefix))
            continue;

        const auto serial = key.substring ((int) std::strlen (unitStateKeyPrefix));

        if (serial.isNotEmpty() && serial != lastSerial && ! UnitLock::isHeldByAnyone (serial))
            return settings->getValue (key);
    }

    // When every unit is held, the last-used state is still returned.
    return lastUsed;
}

String TonewellEqPluginHolder::getPluginStateText() const
{
    if (processor == nullptr)
        return {};

    MemoryBlock data;
    processor->getStateInformation (data);
    return data.toBase64Encoding();
}

void TonewellEqPluginHolder::startSavingStateAsItChanges()
{
    if (settings == nullptr)
        return;

    stateSaver = std::make_unique<TonewellEqStateSaver> (
        [this] { return getPluginStateText(); },
        [this] (const String& text)
        {
            if (settings != nullptr && text.isNotEmpty())
                TonewellEqStateSaver::writeToSettings (*settings, valuesToStore (text));
        },
        restoredText);

    stateSaver->start();
}

void TonewellEqPluginHolder::reloadPluginState()
{
    if (settings == nullptr || processor == nullptr)
        return;

    const auto text = chooseStoredState();
    // restoredText is recorded even when it is empty, so the saver always gets the text that was
    // actually restored.
    restoredText = text;

    if (text.isEmpty())
        return;

    // A damaged entry is ignored: the program then starts from its defaults.
    MemoryBlock data;
    if (data.fromBase64Encoding (text) && data.getSize() > 0 && data.getSize() < (size_t) std::numeric_limits<int>::max())
        processor->setStateInformation (data.getData(), (int) data.getSize());
}

} // namespace juce
