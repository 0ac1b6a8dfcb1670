// Figures of the hardware link, measured against a virtual unit in the same process:
// knob to wire, device to parameter, a burst of parameter changes, host automation flooding
// all channel parameters, and idle cost. Exits with 1 when the burst or a flood lost or
// reordered anything.

#include "Core/Parameters.h"
#include "Plugin/PluginProcessor.h"

#include <VirtualUnit.h>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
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
    constexpr int numChanges = 1000;

    /** 1,000 changes of two gains along a path whose every state is different: the low gain
        walks up and down its 41 positions, the mid gain steps once at each end. */
    struct BurstPath
    {
        BurstPath()
        {
            int low = 0, mid = 0, direction = 1;
            steps.push_back ({ low, mid });

            while ((int) steps.size() <= numChanges)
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

    bool burst (AudioPluginAudioProcessor& processor, virtualunit::Unit& unit)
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
        const auto finalValues = ! order.empty() && order.back() == numChanges;

        // Changes that wait together go out as one report, so fewer reports than changes is
        // expected; what may not happen is a state off the path, one older than a state already
        // sent, or a last report without the final values.
        std::printf ("burst: %d changes queued at once -> %d full-state reports, in order: %s, "
                     "last report holds the final values: %s, drained in %.1f ms\n",
                     numChanges, (int) order.size(), inOrder ? "yes" : "NO", finalValues ? "yes" : "NO",
                     (double) (lastArrival - start) / 1000.0);

        return inOrder && finalValues;
    }

    //==========================================================================
    /** A host automating all 34 channel parameters at every audio block, from its own thread. */
    struct FloodResult
    {
        bool ok = false;
        int steps = 0;
        int reports = 0;
        double lastChangeToWireMs = 0;
        size_t longestQueue = 0;
    };

    /** The wire position of channel parameter `number` (0-33) at step `step`: the 41-position
        controls move one position per step, each from its own starting point, the switches toggle. */
    int floodPosition (int number, int step)
    {
        const auto base = number % numChannelParameters;
        const auto isSwitch = base >= 10;   // in, insert, three band and two cut switches come last
        return isSwitch ? ((step + number) % 2) * 40 : (step + 3 * number) % 41;
    }

    FloodResult flood (AudioPluginAudioProcessor& processor, virtualunit::Unit& unit, int durationMs)
    {
        constexpr int numAutomated = 2 * numChannelParameters;
        constexpr auto blockMicros = 64.0 * 1.0e6 / 48000.0;   // 1.333 ms

        auto& link = processor.getHidControlThread();
        std::vector<juce::RangedAudioParameter*> automated;

        for (int number = 0; number < numAutomated; ++number)
            automated.push_back (processor.getParameterState().getParameter (idOfDeviceNumber (number)));

        const auto setStep = [&automated] (int step)
        {
            for (int number = 0; number < numAutomated; ++number)
                automated[(size_t) number]->setValueNotifyingHost ((float) floodPosition (number, step) / 40.0f);
        };

        setStep (0);
        waitForQueueToDrain (link, unit);
        unit.clearLogs();

        const auto numSteps = juce::jmax (1, (int) ((double) durationMs * 1000.0 / blockMicros));
        std::vector<int64_t> stepStarts ((size_t) numSteps + 1, 0);
        std::atomic<bool> finished { false };
        std::atomic<size_t> longestQueue { 0 };
        int64_t lastChange = 0;

        std::thread host ([&]
        {
            const auto start = std::chrono::steady_clock::now();

            for (int step = 1; step <= numSteps; ++step)
            {
                std::this_thread::sleep_until (start + std::chrono::microseconds ((int64_t) (step * blockMicros)));
                stepStarts[(size_t) step] = nowMicros();

                for (int number = 0; number < numAutomated; ++number)
                {
                    automated[(size_t) number]->setValueNotifyingHost ((float) floodPosition (number, step) / 40.0f);
                    longestQueue = std::max (longestQueue.load(), link.getQueueLength());
                }
            }

            lastChange = nowMicros();
            finished = true;
        });

        runMessageLoopUntil ([&] { return finished.load(); }, durationMs + 60000);
        host.join();

        FloodResult result;
        result.steps = numSteps;
        result.longestQueue = longestQueue.load();

        const auto holdsStep = [] (const virtualunit::ReceivedReport& report, int step)
        {
            for (int number = 0; number < numAutomated; ++number)
                if (report.bytes[1 + (size_t) number] != floodPosition (number, step))
                    return false;

            return true;
        };

        // The first report taken after the last step began that holds all of its values.
        int64_t finalArrival = 0;
        runMessageLoopUntil ([&]
        {
            for (const auto& report : unit.receivedReports())
                if (isFullStateReport (report) && report.timeMicros >= stepStarts.back() && holdsStep (report, numSteps))
                {
                    finalArrival = report.timeMicros;
                    return true;
                }

            return false;
        }, 5000);

        waitForQueueToDrain (link, unit);

        // Each 41-position control names its step modulo 41; the step is the newest one with
        // that remainder that had begun when the report arrived. Per control it may never go back.
        std::vector<int> newestStep ((size_t) numAutomated, 0);
        bool inOrder = true;

        for (const auto& report : unit.receivedReports())
        {
            if (! isFullStateReport (report))
                continue;

            ++result.reports;
            const auto begun = (int) (std::upper_bound (stepStarts.begin() + 1, stepStarts.end(), report.timeMicros)
                                      - stepStarts.begin()) - 1;

            for (int number = 0; number < numAutomated; ++number)
            {
                if (number % numChannelParameters >= 10)
                    continue;

                auto step = begun;
                while (step >= 0 && floodPosition (number, step) != report.bytes[1 + (size_t) number])
                    --step;

                if (step < 0 || step < newestStep[(size_t) number])
                    inOrder = false;
                else
                    newestStep[(size_t) number] = step;
            }
        }

        const auto state = unit.state();
        bool unitHoldsFinal = true;
        for (int number = 0; number < numAutomated; ++number)
            unitHoldsFinal = unitHoldsFinal && state[(size_t) number] == floodPosition (number, numSteps);

        result.ok = finalArrival != 0 && unitHoldsFinal && inOrder;
        result.lastChangeToWireMs = (double) (finalArrival - lastChange) / 1000.0;

        if (! result.ok)
            std::printf ("flood: %s%s%s\n", finalArrival == 0 ? "the final values never arrived; " : "",
                         unitHoldsFinal ? "" : "the unit does not hold the final values; ",
                         inOrder ? "" : "a report went back to older values");

        return result;
    }

    bool floods (AudioPluginAudioProcessor& processor, virtualunit::Unit& unit, int count, int durationMs)
    {
        unit.setWriteTimeMs (1);
        std::vector<double> latencies;
        std::vector<double> reportsPerFlood;
        size_t longestQueue = 0;
        int steps = 0;
        bool ok = true;

        for (int i = 0; i < count; ++i)
        {
            const auto result = flood (processor, unit, durationMs);
            ok = ok && result.ok;
            latencies.push_back (result.lastChangeToWireMs);
            reportsPerFlood.push_back (result.reports);
            longestQueue = std::max (longestQueue, result.longestQueue);
            steps = result.steps;
        }

        unit.setWriteTimeMs (0);

        const auto latency = percentilesOf (latencies);
        const auto reports = percentilesOf (reportsPerFlood);
        std::printf ("flood (%d x %.1f s, 34 parameters every 1.333 ms = %d changes each, unit write time 1 ms): "
                     "%.0f full-state reports per flood (median), last change to wire p50 %.3f ms, p99 %.3f ms, "
                     "max %.3f ms (target p99 <= 3 ms), longest queue %d commands, nothing lost or reordered: %s\n",
                     count, durationMs / 1000.0, steps * 34, reports.p50, latency.p50, latency.p99, latency.max,
                     (int) longestQueue, ok ? "yes" : "NO");
        return ok;
    }
} // namespace

int main (int argc, char** argv)
{
    // --quick: only the burst and a few short floods, checked for loss and order, and a short
    // idle figure, for the test run; the figures it prints come from too few samples to be judged.
    const auto quick = argc > 1 && std::string (argv[1]) == "--quick";

    if (argc > 2 || (argc == 2 && ! quick))
    {
        std::fprintf (stderr, "usage: tq7_bench [--quick]\n");
        return 2;
    }

    bool ok = true;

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

        if (quick)
        {
            ok = burst (*processor, *unit) && ok;
            ok = floods (*processor, *unit, 3, 500) && ok;

            // The journey of a program left alone only bounds this far above the figure; the
            // figure itself is here.
            std::printf ("idle CPU over 3 s with a unit open: %.3f %% of one core (target <= 1 %%)\n",
                         idleCpuPercent (3));
            processor = nullptr;
            virtualunit::Registry::instance().clear();
            while (juce::dispatchNextMessageOnSystemQueue (true)) {}
            home.deleteRecursively();
            return ok ? 0 : 1;
        }

        const auto knob = knobToWire (*processor, *unit);
        std::printf ("knob to wire (%d changes): p50 %.3f ms, p99 %.3f ms, max %.3f ms (target p99 <= 2 ms)\n",
                     numSamples, knob.p50, knob.p99, knob.max);

        const auto device = deviceToParameter (*processor, *unit);
        std::printf ("device to parameter (%d notifications): p50 %.3f ms, p99 %.3f ms, max %.3f ms (target p99 <= 5 ms)\n",
                     numSamples, device.p50, device.p99, device.max);

        ok = burst (*processor, *unit) && ok;
        ok = floods (*processor, *unit, 20, 2000) && ok;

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
    return ok ? 0 : 1;
}
