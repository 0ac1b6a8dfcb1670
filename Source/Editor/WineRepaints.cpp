#include "WineRepaints.h"

WineRepaints::WineRepaints (bool start)
{
    if (start)
        startTimer (intervalMs);
}

WineRepaints::~WineRepaints()
{
    stopTimer();
}

bool WineRepaints::runningUnderWine()
{
   #if JUCE_WINDOWS
    static const bool underWine = []
    {
        // ntdll.dll is always loaded, so this only looks it up.
        juce::DynamicLibrary ntdll;
        return ntdll.open ("ntdll.dll") && ntdll.getFunction ("wine_get_version") != nullptr;
    }();
    return underWine;
   #else
    return false;
   #endif
}

void WineRepaints::timerCallback()
{
    paintPending();
}

void WineRepaints::paintPending()
{
    // Painting may open or close a window, so look each peer up again by index.
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            peer->performAnyPendingRepaintsNow();
}
