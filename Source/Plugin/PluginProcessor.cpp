#include "PluginProcessor.h"

#include "Core/NumberText.h"
#include "Core/Parameters.h"
#include "Core/XmlReader.h"
#include "Editor/PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>

namespace
{
    constexpr auto parameterNodeType = "PARAM";

    std::vector<juce::RangedAudioParameter*> parametersOf (juce::AudioProcessorValueTreeState& state,
                                                           const juce::StringArray& ids)
    {
        std::vector<juce::RangedAudioParameter*> result;

        for (const auto& id : ids)
            if (auto* parameter = state.getParameter (id))
                result.push_back (parameter);

        return result;
    }

    // A stored value is taken only when it is a finite number; anything else keeps the
    // parameter where it is.
    std::optional<double> storedNumber (const juce::var& value)
    {
        if (value.isInt() || value.isInt64() || value.isDouble())
            return std::isfinite ((double) value) ? std::optional<double> ((double) value) : std::nullopt;

        const auto text = value.toString().trim();

        if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE"))
            return std::nullopt;

        const auto number = readNumber (text);
        return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
    }

    /** The XML inside a state block in the framework's wrapping (copyXmlToBinary): a magic
        number, the text's length and the UTF-8 text with a closing zero. Hosts and the settings
        file hand us these bytes, so they are read as untrusted: with our own XML reader and
        within limits far above any state this program writes (about 3 kB, two levels). */
    std::unique_ptr<juce::XmlElement> xmlFromStateBlock (const void* data, size_t numBytes)
    {
        constexpr juce::uint32 magic = 0x21324356;
        constexpr size_t headerSize = 8;

        if (data == nullptr || numBytes <= headerSize || juce::ByteOrder::littleEndianInt (data) != magic)
            return {};

        const auto* text = static_cast<const char*> (data) + headerSize;
        const auto declared = (size_t) juce::ByteOrder::littleEndianInt (text - 4);
        auto length = std::min (numBytes - headerSize, declared);

        // The text ends at its zero, as the framework read it.
        if (const auto* end = static_cast<const char*> (std::memchr (text, 0, length)))
            length = (size_t) (end - text);

        std::unique_ptr<juce::XmlElement> xml;
        XmlReader::parse (text, length, {}, xml);
        return xml;
    }
} // namespace

AudioPluginAudioProcessor::AudioPluginAudioProcessor()
    : AudioPluginAudioProcessor (HidControlThread::Clock {})
{
}

AudioPluginAudioProcessor::AudioPluginAudioProcessor (HidControlThread::Clock clock)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, createParameterLayout()),
      hidControlThread (controls, std::move (clock)),
      deviceNotifier (hidControlThread),
      deviceWatcher (hidControlThread),
      settingParameters (parametersOf (parameters, listenedParameterIds())),
      compare (settingParameters)
{
    deviceWatcher.setUnitsListener ([this] { statusBroadcaster.sendChangeMessage(); });
    deviceNotifier.startThread();
    deviceWatcher.start();

    for (const auto& id : listenedParameterIds())
        parameters.addParameterListener (id, this);

    auto state = parameters.copyState();
    juce::ValueTree device (deviceNodeType);
    device.setProperty (deviceNameProperty, noDeviceName, nullptr);
    device.setProperty (autoConnectProperty, autoConnect.load() ? "on" : "off", nullptr);
    device.setProperty (keepUnitSettingsProperty, getKeepUnitSettings() ? "on" : "off", nullptr);
    state.appendChild (device, nullptr);
    parameters.replaceState (state);

    // A mode change copies the left channel to the right one: the copies are part of its step.
    std::vector<juce::AudioProcessorParameter*> listened (settingParameters.begin(), settingParameters.end());
    std::set<int> rightChannel;

    for (const auto* parameter : settingParameters)
        if (parameter->paramID.endsWith ("_right"))
            rightChannel.insert (parameter->getParameterIndex());

    editHistory = std::make_unique<EditHistory> (std::move (listened), parameters.getParameter ("mode")->getParameterIndex(),
                                                 std::move (rightChannel),
                                                 [this] { return captureEditState(); },
                                                 [this] (const EditState& s) { applyEditState (s); },
                                                 [this] { return hidControlThread.getCurrentTime(); });
}

AudioPluginAudioProcessor::~AudioPluginAudioProcessor()
{
    // No change may reach the control thread once it is being taken down, and nothing may
    // open the unit again after the disconnect.
    for (const auto& id : listenedParameterIds())
        parameters.removeParameterListener (id, this);

    editHistory = nullptr;
    deviceWatcher.stop();
    deviceWatcher.setUnitsListener (nullptr);

    hidControlThread.requestDisconnect();
}

juce::StringArray AudioPluginAudioProcessor::listenedParameterIds()
{
    juce::StringArray ids;

    for (const auto* suffix : { "_left", "_right" })
        for (const auto* base : channelBaseIds)
            ids.add (juce::String (base) + suffix);

    ids.add ("mode");
    return ids;
}

//==============================================================================
const juce::String AudioPluginAudioProcessor::getName() const { return "Kelvara TQ7 Control"; }
void AudioPluginAudioProcessor::prepareToPlay (double, int) {}
void AudioPluginAudioProcessor::releaseResources() {}

void AudioPluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numOutputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (auto channel = getTotalNumInputChannels(); channel < numOutputs; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

double AudioPluginAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool AudioPluginAudioProcessor::acceptsMidi() const { return false; }
bool AudioPluginAudioProcessor::producesMidi() const { return false; }
bool AudioPluginAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* AudioPluginAudioProcessor::createEditor()
{
    return new AudioPluginAudioProcessorEditor (*this, *this);
}

bool AudioPluginAudioProcessor::hasEditor() const { return true; }
int AudioPluginAudioProcessor::getNumPrograms() { return 1; }
int AudioPluginAudioProcessor::getCurrentProgram() { return 0; }
void AudioPluginAudioProcessor::setCurrentProgram (int) {}
// Hosts list programs by name, and the VST3 format expects every program of its list to have one.
const juce::String AudioPluginAudioProcessor::getProgramName (int) { return "Default"; }
void AudioPluginAudioProcessor::changeProgramName (int, const juce::String&) {}

bool AudioPluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void AudioPluginAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // In Stereo the right channel follows the left one and is not sent on its own.
    if (auto* mode = parameters.getParameter ("mode"); mode != nullptr && isStereoNormalised (mode->getValue()))
        if (parameterID != "mode" && ! parameterID.contains ("left"))
            return;

    hidControlThread.forwardParameterChange (parameterID, newValue);
}

//==============================================================================
EditState AudioPluginAudioProcessor::captureEditState() const
{
    return { compare.liveValues(), compare.getOther(), compare.isBInUse() };
}

void AudioPluginAudioProcessor::applyEditState (const EditState& state)
{
    compare.set (state.bInUse, state.otherSetting);
    applyAsOneChange (state.values);
}

void AudioPluginAudioProcessor::applyAsOneChange (const std::vector<float>& values)
{
    applyAsOneChange ([&]
    {
        for (size_t i = 0; i < settingParameters.size() && i < values.size(); ++i)
        {
            auto* parameter = settingParameters[i];

            if (parameter->getValue() != values[i])
            {
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (values[i]);
                parameter->endChangeGesture();
            }
        }
    });
}

void AudioPluginAudioProcessor::applyAsOneChange (const std::function<void()>& change)
{
    // None of the changes is sent on its own; the unit gets the whole state once afterwards.
    hidControlThread.forwardingEnabled = false;
    change();
    hidControlThread.forwardingEnabled = true;
    hidControlThread.enqueue ({ CommandKind::sendFullState, 0, 0.0f, 0, {} });
}

//==============================================================================
UnitStatus AudioPluginAudioProcessor::getUnitStatus() const
{
    UnitStatus status;
    status.connected = hidControlThread.isConnected();
    status.openUnit = hidControlThread.getConnectedDeviceName();

    const auto version = hidControlThread.getFirmwareVersion();
    status.firmwareKnown = version.isKnown();
    status.firmwareCompatible = version.isCompatible();
    status.firmwareText = version.toString();

    status.chosenUnit = deviceWatcher.getChosenName();
    status.requestedUnit = hidControlThread.getRequestedDeviceName();
    status.chosenHeldElsewhere = deviceWatcher.isChosenUnitHeldElsewhere();
    status.chosenHolder = deviceWatcher.getChosenUnitHolder();
    status.chosenRefused = hidControlThread.isOpenRefused();

    auto units = deviceWatcher.getUnits();
    status.units = std::move (units.present);
    status.unitsInUse = std::move (units.heldElsewhere);

    const auto report = hidControlThread.getLastConnectReport();
    status.connectNumber = report.number;
    status.connectTime = report.time;
    status.controlsReplaced = report.controlsReplaced;
    status.now = hidControlThread.getCurrentTime();
    return status;
}

void AudioPluginAudioProcessor::addStatusListener (juce::ChangeListener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    statusBroadcaster.addChangeListener (listener);
    deviceWatcher.showUnits (true);
}

void AudioPluginAudioProcessor::removeStatusListener (juce::ChangeListener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    statusBroadcaster.removeChangeListener (listener);
    deviceWatcher.showUnits (false);
}

void AudioPluginAudioProcessor::restoreHardwareState()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The unit's settings arrive later; they are one step, however many they are.
    editHistory->beginOpenStep();
    hidControlThread.enqueue ({ CommandKind::restoreFromDevice, 0, 0.0f, 0, {} });
}

void AudioPluginAudioProcessor::setBrightness (double percent)
{
    JUCE_ASSERT_MESSAGE_THREAD
    hidControlThread.enqueue ({ CommandKind::writeBrightness, WireFormat::brightnessIndex, brightnessValueByte (percent), 0, {} });
}

EditorLink::SettingSender AudioPluginAudioProcessor::makeSettingSender()
{
    // A dialog of its own may outlive the processor: the alive flag tells it.
    return [thread = &hidControlThread, alive = hidControlThread.getAliveFlag()] (int number, float value)
    {
        JUCE_ASSERT_MESSAGE_THREAD

        if (alive == nullptr || ! alive->load())
            return;

        // A preset is being loaded: the value is dropped, not kept for later.
        if (! thread->forwardingEnabled.load())
            return;

        thread->enqueue ({ CommandKind::writeValue, number, value, 0, {} });
    };
}

void AudioPluginAudioProcessor::postParameterChange (juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
        if (auto* control = controls.getParameter (hosted->getParameterID()))
            setParameterAsync (*control, normalisedValue, hidControlThread.getAliveFlag());
}

void AudioPluginAudioProcessor::postCopyLeftToRight()
{
    copyLeftToRight (controls, hidControlThread.getAliveFlag());
}

void AudioPluginAudioProcessor::flipCompare()
{
    const EditHistory::ScopedStep step (editHistory.get());
    const auto target = compare.getOther();
    compare.set (! compare.isBInUse(), compare.liveValues());
    applyAsOneChange (target);
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void AudioPluginAudioProcessor::copyCompare()
{
    const EditHistory::ScopedStep step (editHistory.get());
    compare.set (compare.isBInUse(), compare.liveValues());
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));   // the session has changed
}

//==============================================================================
bool AudioPluginAudioProcessor::getAutoConnect() const { return autoConnect; }

void AudioPluginAudioProcessor::setAutoConnect (bool shouldAutoConnect) { autoConnect = shouldAutoConnect; }

// Kept by the control thread, which decides at each connect.
bool AudioPluginAudioProcessor::getKeepUnitSettings() const { return hidControlThread.keepUnitSettingsOnConnect.load(); }
void AudioPluginAudioProcessor::setKeepUnitSettings (bool shouldKeep) { hidControlThread.keepUnitSettingsOnConnect = shouldKeep; }

void AudioPluginAudioProcessor::chooseDevice (const juce::String& name)
{
    deviceWatcher.choose (name);
}

juce::String AudioPluginAudioProcessor::getDeviceName() const
{
    auto name = deviceWatcher.getChosenName();

    if (name.isEmpty())
        name = hidControlThread.getConnectedDeviceName();

    return name.isNotEmpty() ? name : juce::String (noDeviceName);
}

//==============================================================================
void AudioPluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The chosen unit, so that a session saved while it is unplugged or held by another window
    // still comes back to it.
    const auto name = getDeviceName();

    auto state = parameters.copyState();
    auto device = state.getChildWithName (deviceNodeType);

    if (device.isValid())
    {
        device.setProperty (deviceNameProperty, name, nullptr);
        device.setProperty (autoConnectProperty, autoConnect.load() ? "on" : "off", nullptr);
        device.setProperty (keepUnitSettingsProperty, getKeepUnitSettings() ? "on" : "off", nullptr);
    }

    while (state.getChildWithName (CompareSlots::nodeType).isValid())
        state.removeChild (state.getChildWithName (CompareSlots::nodeType), nullptr);

    state.appendChild (compare.toTree(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void AudioPluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data != nullptr && sizeInBytes > 0)
    {
        if (auto xml = xmlFromStateBlock (data, (size_t) sizeInBytes); xml != nullptr && xml->hasTagName (stateType))
        {
            // Rebuilt under the exact type name, whatever letter case the stored tag used.
            juce::ValueTree loaded (stateType);
            loaded.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);

            // The framework applies every child that names a parameter, in order, and reads the
            // value text itself (its reader overflows on exponents of many digits). It gets one
            // PARAM per parameter, holding a number: the last number stored for it, as it would
            // have applied, or, when the stored state lacks one, the value the parameter has, so
            // that it does not fall back to its default on the next save and load.
            for (const auto& id : listenedParameterIds())
            {
                juce::ValueTree node;
                std::optional<double> value;

                for (auto i = loaded.getNumChildren(); --i >= 0;)
                {
                    auto child = loaded.getChild (i);

                    if (child.getProperty ("id").toString() != id)
                        continue;

                    if (! value.has_value())
                        value = storedNumber (child.getProperty ("value"));

                    if (! child.hasType (parameterNodeType))
                    {
                        child.removeProperty ("id", nullptr);   // some other node: no longer a parameter's
                    }
                    else
                    {
                        if (node.isValid())
                            loaded.removeChild (node, nullptr);   // a later copy: the first one stays

                        node = child;
                    }
                }

                if (! node.isValid())
                {
                    node = juce::ValueTree (parameterNodeType, { { "id", id } });
                    loaded.appendChild (node, nullptr);
                }

                node.setProperty ("value", value.value_or (parameters.getRawParameterValue (id)->load()), nullptr);
            }

            // Without a device node later saves could not carry the chosen unit any more.
            if (! loaded.getChildWithName (deviceNodeType).isValid())
                loaded.appendChild (juce::ValueTree (deviceNodeType, { { deviceNameProperty, noDeviceName },
                                                                        { autoConnectProperty, "off" } }),
                                    nullptr);

            // The A/B compare is kept apart from the parameters' tree; it is read once they
            // hold the loaded values, which are the setting in use.
            const auto stored = loaded.getChildWithName (CompareSlots::nodeType);

            while (loaded.getChildWithName (CompareSlots::nodeType).isValid())
                loaded.removeChild (loaded.getChildWithName (CompareSlots::nodeType), nullptr);

            parameters.replaceState (loaded);
            compare.fromTree (stored);

            if (editHistory != nullptr)
                editHistory->sendChangeMessage();   // the A/B button shows the setting in use
        }
    }

    const auto device = parameters.copyState().getChildWithName (deviceNodeType);
    autoConnect = device.getProperty (autoConnectProperty).toString() == "on";

    // Sessions stored before the choice existed lack it and connect as they always did.
    setKeepUnitSettings (device.getProperty (keepUnitSettingsProperty).toString() == "on");
    const auto name = device.getProperty (deviceNameProperty).toString();

    // The watcher opens the stored unit now if it is plugged in and free, or as soon as it is.
    // "None" stores no unit.
    if (name.isNotEmpty() && autoConnect.load())
        deviceWatcher.choose (name);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new AudioPluginAudioProcessor();
}
