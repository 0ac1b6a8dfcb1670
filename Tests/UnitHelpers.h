#pragma once

// What the tests read off a virtual unit, and the markers that tell them everything queued so far
// has reached it, so that "nothing else came" is checked after the fact instead of after a sleep.

#include "Hardware/DeviceWatcher.h"
#include "Hardware/HidControlThread.h"
#include "Hardware/HidProtocol.h"
#include "TestHelpers.h"

#include <VirtualUnit.h>

#include <atomic>
#include <vector>

namespace unithelpers
{
    /** Every full-state report the unit received, in order. */
    inline std::vector<std::vector<uint8_t>> fullStateReports (const virtualunit::Unit& unit)
    {
        std::vector<std::vector<uint8_t>> result;

        for (const auto& report : unit.receivedReports())
            if (! report.bytes.empty() && report.bytes[0] == WireFormat::fullStateReportId)
                result.push_back (report.bytes);

        return result;
    }

    /** An advanced-settings button nothing else in these tests uses, for the markers below. */
    constexpr int markerIndex = 61;

    /** Waits until every command queued on the control thread so far has run: a marker set-value
        report queued last reaches the unit. Runs the message loop meanwhile unless told not to. */
    inline bool drainControlThread (HidControlThread& link, const virtualunit::Unit& unit, bool runMessageLoop = true)
    {
        static std::atomic<int> count { 0 };
        const auto marker = (float) (++count % 200);
        link.enqueue ({ CommandKind::writeValue, markerIndex, marker, 0, {} });

        const auto arrived = [&]
        {
            for (const auto& v : unit.setValues())
                if (v.index == markerIndex && (float) v.value == marker)
                    return true;

            return false;
        };

        return runMessageLoop ? testhelpers::pumpUntil (arrived, 5000)
                              : testhelpers::waitWithoutMessageLoop (arrived, 5000);
    }

    /** Waits until the control thread has nothing queued or running, for when no unit is open
        to take a marker. */
    inline bool waitUntilIdle (const HidControlThread& link)
    {
        return testhelpers::waitWithoutMessageLoop ([&] { return link.getQueueLength() == 0; }, 5000);
    }

    /** Waits until the device watcher has looked at the units and the choice after everything
        already done: two looks in turn, each woken by an announcement. The first may have begun
        before the latest choice; the second began after the first ended, so it saw it. */
    inline bool settleWatcher (const DeviceWatcher& watcher)
    {
        for (int round = 0; round < 2; ++round)
        {
            const auto before = watcher.getNumLooks();
            virtualunit::Registry::instance().announceHotplug();

            if (! testhelpers::waitWithoutMessageLoop ([&] { return watcher.getNumLooks() > before; }, 5000))
                return false;
        }

        return true;
    }

    /** Everything the message loop, the device watcher and the control thread had to do so far is
        done: the messages posted run, the watcher looks again, then the control thread drains. */
    inline bool settle (const DeviceWatcher& watcher, HidControlThread& link, const virtualunit::Unit& unit)
    {
        testhelpers::dispatchPendingMessages();
        return settleWatcher (watcher) && drainControlThread (link, unit);
    }
}
