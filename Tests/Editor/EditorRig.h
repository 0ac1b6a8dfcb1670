#pragma once

#include "Plugin/PluginProcessor.h"
#include "Editor/PluginEditor.h"
#include "Hardware/HidProtocol.h"

#include "SkipOrFail.h"
#include "TestHelpers.h"
#include "UnitHelpers.h"

#include <VirtualUnit.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>

/** A processor with virtual units and the editor it makes, as the program shows it. */
struct EditorRig : ::testing::Test
{
    void SetUp() override
    {
        virtualunit::Registry::instance().clear();
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
        processor = std::make_unique<AudioPluginAudioProcessor>();
    }

    void TearDown() override
    {
        closeEditor();
        processor = nullptr;
        testhelpers::pumpFor (20);
        virtualunit::Registry::instance().clear();
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }

    static bool haveDisplay() { return testhelpers::haveDisplay(); }

    /** Whether the framework's start-up logo is among the editor's children; the program is
        built without it, so that nothing covers the controls at start. */
    static bool showsSplash (juce::Component& editor)
    {
        for (auto* child : editor.getChildren())
            if (dynamic_cast<juce::JUCESplashScreen*> (child) != nullptr)
                return true;

        return false;
    }

    static juce::String nameOf (const char* serial) { return "Kelvara_TQ7 " + juce::String (serial); }

    std::shared_ptr<virtualunit::Unit> addUnit (const char* serial,
                                                std::optional<virtualunit::Version> firmware = virtualunit::Version { 0, 4, 6 })
    {
        virtualunit::UnitConfig config;
        config.serialNumber = juce::String (serial).toWideCharPointer();
        config.firmware = firmware;
        return virtualunit::Registry::instance().add (config);
    }

    HidControlThread& hid() { return processor->getHidControlThread(); }
    juce::AudioProcessorValueTreeState& parameters() { return processor->getParameterState(); }

    /** The editor shows the units the processor's watcher knows: it is opened once the watcher
        has seen the units added so far. */
    AudioPluginAudioProcessorEditor& openEditor()
    {
        EXPECT_TRUE (unithelpers::settleWatcher (processor->getDeviceWatcher()));
        editor.reset (dynamic_cast<AudioPluginAudioProcessorEditor*> (processor->createEditorIfNeeded()));
        EXPECT_NE (editor, nullptr);
        return *editor;
    }

    void closeEditor()
    {
        if (editor == nullptr)
            return;

        processor->editorBeingDeleted (editor.get());
        editor = nullptr;
    }

    /** The editor's one-second tick, once the watcher has seen what happened so far: the editor
        shows the units as the watcher knows them. */
    void tick (AudioPluginAudioProcessorEditor& e)
    {
        EXPECT_TRUE (unithelpers::settleWatcher (processor->getDeviceWatcher()));
        e.timerCallback();
    }

    /** Opens a unit straight through the control thread, as a restored state would. */
    bool connectDirectly (const char* serial)
    {
        hid().refreshDeviceList();
        hid().requestConnect (nameOf (serial));
        return waitForConnection (serial);
    }

    /** Waits without running the message loop, so that nothing the editor posted runs meanwhile. */
    bool waitForConnection (const char* serial, int timeoutMs = 3000)
    {
        return testhelpers::waitWithoutMessageLoop ([&] { return hid().isConnected() && hid().getConnectedDeviceName() == nameOf (serial); },
                                                    timeoutMs);
    }

    /** Everything the editor, the device watcher and the control thread had to do so far has
        reached the unit, which must be the open one; what was not sent by now never will be. */
    bool settle (const virtualunit::Unit& unit, AudioPluginAudioProcessor* owner = nullptr)
    {
        auto& p = owner != nullptr ? *owner : *processor;
        return unithelpers::settle (p.getDeviceWatcher(), p.getHidControlThread(), unit);
    }

    bool pumpUntilConnectedTo (const char* serial, int timeoutMs = 3000)
    {
        return testhelpers::pumpUntil ([&] { return hid().isConnected() && hid().getConnectedDeviceName() == nameOf (serial); },
                                       timeoutMs);
    }

    /** The 37 state bytes of the program's start-up values (gains at 0 dB, frequencies in the
        middle, low cut lowest, high cut highest, channel in, band switches on, Dual Mono), with
        the given bytes changed: { wire index, byte }. */
    static virtualunit::State unitStateWith (std::initializer_list<std::pair<int, uint8_t>> changes = {})
    {
        virtualunit::State bytes { 20, 20, 20, 20, 20, 20, 20, 20, 0, 40, 40, 0, 40, 40, 40, 0, 0,
                                   20, 20, 20, 20, 20, 20, 20, 20, 0, 40, 40, 0, 40, 40, 40, 0, 0,
                                   40, 0, 0 };

        for (const auto& [index, value] : changes)
            bytes[(size_t) index] = value;

        return bytes;
    }

    static bool receivedVersionRequest (const virtualunit::Unit& unit)
    {
        for (const auto& report : unit.receivedReports())
            if (report.bytes.size() >= 3 && report.bytes[0] == 0x02 && report.bytes[1] == 0xFF && report.bytes[2] == 0xEE)
                return true;

        return false;
    }

    static bool receivedFullState (const virtualunit::Unit& unit)
    {
        for (const auto& report : unit.receivedReports())
            if (! report.bytes.empty() && report.bytes[0] == 0x04)
                return true;

        return false;
    }

    void setParameter (const juce::String& id, float realValue)
    {
        auto* parameter = parameters().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
    }

    float valueOf (const juce::String& id) { return parameters().getRawParameterValue (id)->load(); }

    std::unique_ptr<AudioPluginAudioProcessor> processor;
    std::unique_ptr<AudioPluginAudioProcessorEditor> editor;
};
