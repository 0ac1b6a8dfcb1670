#include "StateSaver.h"

#include <juce_data_structures/juce_data_structures.h>

namespace juce
{

TonewellEqStateSaver::TonewellEqStateSaver (StateSource stateSourceToUse, Writer writerToUse, String alreadyStored)
    : stateSource (std::move (stateSourceToUse)),
      writer (std::move (writerToUse)),
      written (alreadyStored),
      lastSeen (std::move (alreadyStored))
{
}

TonewellEqStateSaver::~TonewellEqStateSaver()
{
    stopTimer();
}

void TonewellEqStateSaver::start()
{
    startTimer (checkIntervalMs);
}

void TonewellEqStateSaver::timerCallback()
{
    check (Time::getMillisecondCounter());
}

bool TonewellEqStateSaver::check (uint32 nowMs)
{
    const auto text = stateSource();

    if (text == written)
    {
        pending = false;
        lastSeen = text;
        return false;
    }

    if (! pending)
    {
        pending = true;
        pendingSinceMs = nowMs;
    }

    const auto heldStill = text == lastSeen;
    lastSeen = text;

    if (! heldStill && nowMs - pendingSinceMs < (uint32) longestWaitMs)
        return false;

    writer (text);
    written = text;
    pending = false;
    return true;
}

bool TonewellEqStateSaver::writeToSettings (PropertySet& settings, const String& key, const String& text)
{
    settings.setValue (key, text);

    if (auto* file = dynamic_cast<PropertiesFile*> (&settings))
        return file->saveIfNeeded();

    return true;
}

} // namespace juce
