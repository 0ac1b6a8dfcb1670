#include "Editor/DeviceSelector.h"

#include "Hardware/HidControlThread.h"

DeviceSelector::DeviceSelector (DeviceBoxColours& coloursToUse, HidControlThread* hidThreadToUse)
    : colours (coloursToUse), hidThread (hidThreadToUse)
{
}

bool DeviceSelector::sameNames (const juce::StringArray& a, const juce::StringArray& b)
{
    if (a.size() != b.size())
        return false;

    for (const auto& name : b)
        if (! a.contains (name))
            return false;

    return true;
}

void DeviceSelector::rebuildBox() const
{
    auto* box = colours.box;

    if (box == nullptr)
        return;

    box->clear (juce::dontSendNotification);
    box->addItem (noneText, noneItemId);

    for (int i = 0; i < knownDevices.size(); ++i)
        box->addItem (knownDevices[i], firstDeviceItemId + i);
}

void DeviceSelector::refreshDevices()
{
    const juce::ScopedLock sl (lock);

    if (hidThread == nullptr || colours.box == nullptr)
        return;

    hidThread->refreshDeviceList();
    const auto names = hidThread->getDeviceNames();

    // An unchanged scan costs no interface work.
    if (sameNames (names, knownDevices) && sameNames (names, lastScan))
        return;

    lastScan = names;

    auto grew = false;

    for (const auto& name : names)
    {
        if (! knownDevices.contains (name))
        {
            knownDevices.add (name);
            grew = true;
        }
    }

    const juce::MessageManagerLock mml;
    auto& box = *colours.box;

    if (grew)
    {
        // The notification repeats the device choice for the entry that stays selected.
        const auto selected = box.getSelectedId();
        rebuildBox();
        box.setSelectedId (selected, juce::sendNotificationAsync);
    }

    const auto current = box.getText();

    // Nothing selected counts as "None".
    if (current.isNotEmpty() && current != noneText)
    {
        if (names.contains (current))
        {
            colours.markAvailable();
        }
        else
        {
            colours.markUnavailable();

            if (hidThread->isConnected())
                hidThread->requestDisconnect();
        }
    }
    else
    {
        colours.markAvailable();
    }

    if (! names.isEmpty() && names.contains (current) && ! hidThread->isConnected())
    {
        hidThread->requestConnect (current);
        hidThread->enqueue ({ CommandKind::sendFullState, 0, 0.0f, 0, {} });
    }

    if (auto* menu = box.getRootMenu())
    {
        for (juce::PopupMenu::MenuItemIterator it (*menu); it.next();)
        {
            auto& item = it.getItem();
            item.colour = names.contains (item.text) ? colours.availableColour : colours.unavailableColour();
        }
    }
}
