#include "PluginHolder.h"

namespace juce
{

TonewellEqPluginHolder::TonewellEqPluginHolder (PropertySet* settingsToUse)
    : settings (settingsToUse, false)
{
    createPlugin();
}

TonewellEqPluginHolder::~TonewellEqPluginHolder()
{
    stateSaver = nullptr;
    deletePlugin();
}

void TonewellEqPluginHolder::createPlugin()
{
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

    settings->setValue (stateKey, getPluginStateText());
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
                TonewellEqStateSaver::writeToSettings (*settings, stateKey, text);
        },
        settings->getValue (stateKey));

    stateSaver->start();
}

void TonewellEqPluginHolder::reloadPluginState()
{
    if (settings == nullptr || processor == nullptr)
        return;

    const auto text = settings->getValue (stateKey);

    if (text.isEmpty())
        return;

    // A damaged entry is ignored: the program then starts from its defaults.
    MemoryBlock data;
    if (data.fromBase64Encoding (text) && data.getSize() > 0 && data.getSize() < (size_t) std::numeric_limits<int>::max())
        processor->setStateInformation (data.getData(), (int) data.getSize());
}

} // namespace juce
