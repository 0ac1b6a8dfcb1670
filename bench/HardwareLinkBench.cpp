// Figures of the hardware link, measured against a virtual unit in the same process:
// knob to wire, device to parameter, idle cost and a burst of parameter changes.

#include "Plugin/PluginProcessor.h"

#include <VirtualUnit.h>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace juce
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using virtualunit::nowMicros;

namespace
{
    constexpr int numSamples = 1000;
    constexpr int numWarmUp = 50;
    const char* const serial = "BENCH-1";

    /** Runs the message loop as the program does, sleeping until something arrives. */
    bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;

            juce::dispatchNextMessageOnSystemQueue (false);
        }

        return true;
    }

    void runMessageLoopFor (int milliseconds)
    {
        runMessageLoopUntil ([] { return false; }, milliseconds);
    }

    double cpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1.0e6
             + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec / 1.0e6;
    }

    struct Percentiles
    {
        double p50 = 0, p99 = 0, max = 0;
    };

    Percentiles percentilesOf (std::vector<double> values)
    {
        if (values.empty())
            return {};

        std::sort (values.begin(), values.end());
        const auto at = [&values] (double fraction)
        {
            const auto rank = (size_t) std::ceil (fraction * (double) values.size());
            return values[std::min (values.size() - 1, rank == 0 ? 0 : rank - 1)];
        };

        return { at (0.50), at (0.99), values.back() };
    }

    bool isFullStateReport (const virtualunit::ReceivedReport& report)
    {
        return ! report.bytes.empty() && report.bytes[0] == 0x04;
    }

    /** Waits until every command queued so far has run: a marker set-value report arrives. */
    bool waitForQueueToDrain (HidControlThread& link, virtualunit::Unit& unit)
    {
        static int markerValue = 0;
        markerValue = (markerValue + 1) % 200;
        link.enqueue ({ CommandKind::writeValue, 61, (float) markerValue, 0, {} });

        return runMessageLoopUntil ([&]
        {
            const auto values = unit.setValues();
            return std::any_of (values.begin(), values.end(),
                                [] (const auto& v) { return v.index == 61 && v.value == markerValue; });
        }, 5000);
    }

    bool connect (HidControlThread& link, virtualunit::Unit& unit)
    {
        link.refreshDeviceList();
        link.requestConnect (HidConnection::displayNameOf (serial));
        return waitForQueueToDrain (link, unit) && link.isConnected();
    }

    /** Records when a parameter changes on the message thread. */
    struct ChangeClock : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float newValue) override
        {
            lastValue = newValue;
            lastChangeMicros = nowMicros();
        }

        void parameterGestureChanged (int, bool) override {}

        float lastValue = -1.0f;
        int64_t lastChangeMicros = 0;
    };

    //==========================================================================
    Percentiles knobToWire (AudioPluginAudioProcessor& processor, virtualunit::Unit& unit)
    {
        auto* knob = processor.getParameterState().getParameter ("gain_lo_left");
        std::vector<double> latencies;
        int position = juce::roundToInt (knob->getValue() * 40.0f);

        for (int i = 0; i < numWarmUp + numSamples; ++i)
        {
            position = (position + 1) % 41;
            unit.clearLogs();

            const auto start = nowMicros();
            knob->setValueNotifyingHost ((float) position / 40.0f);

            int64_t arrived = 0;

            for (size_t wanted = 1; arrived == 0 && unit.waitForReports (wanted, 2000); ++wanted)
            {
                const auto reports = unit.receivedReports();

                for (const auto& report : reports)
                    if (isFullStateReport (report))
                        arrived = report.timeMicros;
            }

            if (arrived == 0)
            {
                std::printf ("knob to wire: no full-state report arrived\n");
                break;
            }

            if (i >= numWarmUp)
                latencies.push_back ((double) (arrived - start) / 1000.0);

            // Let the framework's own messages run between turns, as between real knob moves.
            while (juce::dispatchNextMessageOnSystemQueue (true)) {}
        }

        return percentilesOf (latencies);
    }

    Percentiles deviceToParameter (AudioPluginAudioProcessor& processor, virtualunit::Unit& unit)
    {
        auto* parameter = processor.getParameterState().getParameter ("gain_mid_left");
        ChangeClock changes;
        parameter->addListener (&changes);

        std::vector<double> latencies;
        int position = juce::roundToInt (parameter->getValue() * 40.0f);

        for (int i = 0; i < numWarmUp + numSamples; ++i)
        {
            position = (position + 1) % 41;
            const auto expected = (float) position / 40.0f;

            const auto start = nowMicros();
            unit.turnControl (4, position);

            if (! runMessageLoopUntil ([&] { return changes.lastValue == expected; }, 2000))
            {
                std::printf ("device to parameter: the parameter did not follow\n");
                break;
            }

            if (i >= numWarmUp)
                latencies.push_back ((double) (changes.lastChangeMicros - start) / 1000.0);
        }

        parameter->removeListener (&changes);
        return percentilesOf (latencies);
    }

    double threadCpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_THREAD, &usage);
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1.0e6
             + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec / 1.0e6;
    }

    /** CPU used by the whole process while the message loop idles, in % of one core. */
    double idleCpuPercent (int seconds)
    {
        runMessageLoopFor (1000);   // let the framework's timers settle after the last activity

        const auto wallStart = juce::Time::getMillisecondCounterHiRes();
        const auto cpuStart = cpuSeconds();
        runMessageLoopFor (seconds * 1000);
        const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
        return 100.0 * (cpuSeconds() - cpuStart) / wall;
    }

    /** What a thread costs that does nothing but wait 1 ms at a time: the floor of any
        millisecond poll on this machine. */
    double millisecondWaitFloorPercent (int seconds)
    {
        struct Waiter : juce::Thread
        {
            Waiter() : juce::Thread ("Bench floor") {}

            void run() override
            {
                const auto start = threadCpuSeconds();

                while (! threadShouldExit())
                    wait (1);

                used = threadCpuSeconds() - start;
            }

            double used = 0;
        };

        const auto wallStart = juce::Time::getMillisecondCounterHiRes();
        Waiter waiter;
        waiter.startThread();
        runMessageLoopFor (seconds * 1000);
        waiter.stopThread (1000);
        const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
        return 100.0 * waiter.used / wall;
    }

    //==========================================================================
    /** 1,000 changes of two gains along a path whose every state is different: the low gain
        walks up and down its 41 positions, the mid gain steps once at each end. */
    struct BurstPath
    {
        BurstPath()
        {
            int low = 0, mid = 0, direction = 1;
            steps.push_back ({ low, mid });

            while ((int) steps.size() <= numSamples)
            {
                if ((direction > 0 && low == 40) || (direction < 0 && low == 0))
                {
                    ++mid;
                    direction = -direction;
                }
                else
                {
                    low += direction;
                }

                steps.push_back ({ low, mid });
            }

            for (size_t i = 0; i < steps.size(); ++i)
                indexOf[steps[i]] = (int) i;
        }

        std::vector<std::pair<int, int>> steps;   // steps[0] is the state before the burst
        std::map<std::pair<int, int>, int> indexOf;
    };

    void burst (AudioPluginAudioProcessor& processor, virtualunit::Unit& unit)
    {
        auto& state = processor.getParameterState();
        // Two gains that no notification has touched, so that no change can count as an echo.
        auto* low = state.getParameter ("gain_hi_left");
        auto* mid = state.getParameter ("gain_input_left");
        const BurstPath path;

        low->setValueNotifyingHost (0.0f);
        mid->setValueNotifyingHost (0.0f);
        waitForQueueToDrain (processor.getHidControlThread(), unit);
        unit.clearLogs();

        const auto start = nowMicros();

        for (size_t i = 1; i < path.steps.size(); ++i)
        {
            const auto [lowPosition, midPosition] = path.steps[i];

            if (lowPosition != path.steps[i - 1].first)
                low->setValueNotifyingHost ((float) lowPosition / 40.0f);
            else
                mid->setValueNotifyingHost ((float) midPosition / 40.0f);
        }

        waitForQueueToDrain (processor.getHidControlThread(), unit);

        std::vector<int> order;
        int64_t lastArrival = start;
        bool allOnPath = true;

        for (const auto& report : unit.receivedReports())
        {
            if (! isFullStateReport (report))
                continue;

            const auto it = path.indexOf.find ({ report.bytes[1 + 5], report.bytes[1 + 6] });
            allOnPath = allOnPath && it != path.indexOf.end();
            order.push_back (it != path.indexOf.end() ? it->second : -1);
            lastArrival = report.timeMicros;
        }

        const auto inOrder = allOnPath && std::is_sorted (order.begin(), order.end());
        const auto finalValues = ! order.empty() && order.back() == numSamples;

        std::printf ("burst: %d changes queued at once -> %d full-state reports (%s), in order: %s, "
                     "last report holds the final values: %s, drained in %.1f ms\n",
                     numSamples, (int) order.size(), (int) order.size() == numSamples ? "none lost" : "MISMATCH",
                     inOrder ? "yes" : "NO", finalValues ? "yes" : "NO", (double) (lastArrival - start) / 1000.0);
    }
} // namespace

int main()
{
    // Nothing here may reach the real home folder.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("tq7-bench-" + juce::String (juce::Time::currentTimeMillis()));
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    {
        juce::ScopedJuceInitialiser_GUI juce;

        // The message loop sleeps until a message arrives; this makes sure one comes now and
        // then even when nothing else is running, as the program's editor tick does.
        struct Tick : juce::Timer
        {
            void timerCallback() override {}
        } tick;
        tick.startTimer (500);

        virtualunit::UnitConfig config;
        config.serialNumber = juce::String (serial).toWideCharPointer();
        auto unit = virtualunit::Registry::instance().add (config);

        auto processor = std::make_unique<AudioPluginAudioProcessor>();
        auto& link = processor->getHidControlThread();

        if (! connect (link, *unit))
        {
            std::printf ("could not connect to the virtual unit\n");
            return 1;
        }

        const auto knob = knobToWire (*processor, *unit);
        std::printf ("knob to wire (%d changes): p50 %.3f ms, p99 %.3f ms, max %.3f ms (target p99 <= 2 ms)\n",
                     numSamples, knob.p50, knob.p99, knob.max);

        const auto device = deviceToParameter (*processor, *unit);
        std::printf ("device to parameter (%d notifications): p50 %.3f ms, p99 %.3f ms, max %.3f ms (target p99 <= 5 ms)\n",
                     numSamples, device.p50, device.p99, device.max);

        burst (*processor, *unit);

        const auto withUnit = idleCpuPercent (10);
        std::printf ("idle CPU over 10 s with a unit open: %.3f %% of one core (target <= 1 %%)\n", withUnit);

        link.requestDisconnect();
        runMessageLoopUntil ([&] { return ! link.isConnected(); }, 5000);

        const auto withoutUnit = idleCpuPercent (10);
        std::printf ("idle CPU over 10 s with no unit open: %.3f %% of one core (target <= 0.1 %%)\n", withoutUnit);

        processor = nullptr;
        std::printf ("for reference, the same process with no processor at all: %.3f %% of one core\n",
                     idleCpuPercent (10));
        std::printf ("for reference, a thread that only waits 1 ms at a time: %.3f %% of one core\n",
                     millisecondWaitFloorPercent (10));

        virtualunit::Registry::instance().clear();

        // Posted writes of the processor that is gone run now and must do nothing.
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
    }

    home.deleteRecursively();
    return 0;
}
