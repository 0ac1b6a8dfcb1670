/*
 * Runs a thread that, each interval, queues the unit's two keep-alive set-value reports through
 * the control thread while it reports a unit open, and counts each finished round.
 */
#include "DeviceNotifier.h"

// The interval is clamped to at least 1 ms, because JUCE's wait blocks until woken for a negative
// time and returns at once for zero.
DeviceNotifier::DeviceNotifier (HidControlThread& controlThreadToUse, int intervalMsToUse)
    : juce::Thread ("Brisquel Usb Notifier Thread"),
      controlThread (&controlThreadToUse),
      intervalMs (juce::jmax (1, intervalMsToUse))
{
}

DeviceNotifier::~DeviceNotifier()
{
    // stopThread wakes the wait below, so this does not take a whole interval.
    stopThread (HidControlThread::stopTimeoutMs);
}

void DeviceNotifier::run()
{
    while (! threadShouldExit())
    {
        if (controlThread->isConnected())
        {
            controlThread->enqueue ({ CommandKind::writeValue, WireFormat::keepAliveFirstIndex, 1.0f, 0, {} });
            controlThread->enqueue ({ CommandKind::writeValue, WireFormat::keepAliveSecondIndex, 1.0f, 0, {} });
        }

        // The count grows only after this round's pair is queued, so a caller that sees it grow
        // knows the pair has been queued.
        ++numRounds;
        wait (intervalMs);
    }
}
