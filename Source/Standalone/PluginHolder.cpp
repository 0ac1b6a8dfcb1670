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

    MemoryBlock data;
    processor->getStateInformation (data);
    settings->setValue (stateKey, data.toBase64Encoding());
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
