#pragma once

// A processor wired to virtual units, with a clock the test moves by hand, for the tests of
// the hardware link and of the processor.

#include "Plugin/PluginProcessor.h"
#include "TestHelpers.h"

#include <VirtualUnit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace linktest
{
    /** Wall-clock milliseconds that only move when the test says so. */
    struct ManualClock
    {
        std::shared_ptr<std::atomic<juce::int64>> now = std::make_shared<std::atomic<juce::int64>> (1'700'000'000'000);

        HidControlThread::Clock function() const
        {
            return [n = now] { return n->load(); };
        }

        void advance (juce::int64 ms) { *now += ms; }
    };

    /** Catches what the framework logs, such as a thread that had to be killed. */
    struct CapturingLogger : juce::Logger
    {
        CapturingLogger() { juce::Logger::setCurrentLogger (this); }
        ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock sl (lock);
            messages.add (message);
        }

        juce::StringArray getMessages() const
        {
            const juce::ScopedLock sl (lock);
            return messages;
        }

        juce::CriticalSection lock;
        juce::StringArray messages;
    };

    inline bool isFullStateReport (const virtualunit::ReceivedReport& report)
    {
        return ! report.bytes.empty() && report.bytes[0] == 0x04;
    }

    inline std::vector<std::vector<uint8_t>> fullStateReports (const virtualunit::Unit& unit)
    {
        std::vector<std::vector<uint8_t>> result;

        for (const auto& report : unit.receivedReports())
            if (isFullStateReport (report))
                result.push_back (report.bytes);

        return result;
    }

    /** What the unit received apart from the device notifier's periodic pair, which may come at
        any moment once a unit is open (the notifier's thread can start late on a loaded machine). */
    inline std::vector<virtualunit::ReceivedReport> reportsApartFromKeepAlive (const virtualunit::Unit& unit)
    {
        std::vector<virtualunit::ReceivedReport> result;

        for (const auto& report : unit.receivedReports())
        {
            const auto& b = report.bytes;
            const auto keepAlive = b.size() == 3 && b[0] == 0x02 && b[2] == 1
                                && (b[1] == WireFormat::keepAliveFirstIndex || b[1] == WireFormat::keepAliveSecondIndex);

            if (! keepAlive)
                result.push_back (report);
        }

        return result;
    }

    /** What a unit received of a connection, in order: "version" and "state" for the two
        requests, "full" for a full-state report; set-value reports are left out. */
    inline std::vector<std::string> connectionReports (const virtualunit::Unit& unit)
    {
        std::vector<std::string> result;

        for (const auto& report : unit.receivedReports())
        {
            const auto& b = report.bytes;

            if (isFullStateReport (report))
                result.push_back ("full");
            else if (b.size() >= 3 && b[0] == 0x02 && b[1] == 0xFF && b[2] == 0xEE)
                result.push_back ("version");
            else if (b.size() >= 3 && b[0] == 0x02 && b[1] == 0xFF && b[2] == 0xFF)
                result.push_back ("state");
        }

        return result;
    }

    class LinkFixture : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            virtualunit::Registry::instance().clear();
            processor = std::make_unique<AudioPluginAudioProcessor> (clock.function());
        }

        void TearDown() override
        {
            processor = nullptr;
            testhelpers::pumpFor (5);   // writes posted by the processor that is gone must do nothing
            virtualunit::Registry::instance().clear();
        }

        std::shared_ptr<virtualunit::Unit> addUnit (const juce::String& serial)
        {
            virtualunit::UnitConfig config;
            config.serialNumber = serial.toWideCharPointer();
            return virtualunit::Registry::instance().add (config);
        }

        HidControlThread& link() { return processor->getHidControlThread(); }
        juce::AudioProcessorValueTreeState& state() { return processor->getParameterState(); }

        juce::RangedAudioParameter& parameter (const juce::String& id)
        {
            auto* p = state().getParameter (id);
            EXPECT_NE (p, nullptr) << id;
            return *p;
        }

        /** The real value the parameter holds now. */
        float valueOf (const juce::String& id)
        {
            auto& p = parameter (id);
            return p.convertFrom0to1 (p.getValue());
        }

        /** The real value of every parameter, by ID. */
        std::map<juce::String, float> allValues()
        {
            std::map<juce::String, float> values;

            for (auto* p : processor->getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                    values[ranged->paramID] = valueOf (ranged->paramID);

            return values;
        }

        /** Sets a parameter on the message thread, as an attachment does. */
        void set (const juce::String& id, float realValue)
        {
            auto& p = parameter (id);
            p.setValueNotifyingHost (p.convertTo0to1 (realValue));
        }

        bool connect (const juce::String& serial, virtualunit::Unit& unit)
        {
            link().refreshDeviceList();
            link().requestConnect (HidConnection::displayNameOf (serial));
            return drain (unit) && link().isConnected();
        }

        /** Waits until every command queued so far has run: a marker set-value report that
            is queued last reaches the unit. */
        bool drain (virtualunit::Unit& unit)
        {
            const auto marker = (uint8_t) (++markerCount % 200);
            link().enqueue ({ CommandKind::writeValue, markerIndex, (float) marker });

            return testhelpers::pumpUntil ([&]
            {
                for (const auto& v : unit.setValues())
                    if (v.index == markerIndex && v.value == marker)
                        return true;

                return false;
            }, 5000);
        }

        /** Waits, without running the message loop, until the control thread has recorded a
            notification. */
        bool waitForDeviceEvent (int index, int value)
        {
            for (int i = 0; i < 5000; ++i)
            {
                for (const auto& e : link().getRecentDeviceEvents())
                    if (e.index == index && e.value == value)
                        return true;

                juce::Thread::sleep (1);
            }

            return false;
        }

        static constexpr int markerIndex = 61;   // an advanced-settings button nothing else uses here
        int markerCount = 0;
        ManualClock clock;
        std::unique_ptr<AudioPluginAudioProcessor> processor;
    };
} // namespace linktest
