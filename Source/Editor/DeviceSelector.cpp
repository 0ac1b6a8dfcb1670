/*
 * Keeps the device box in step with each unit scan it is given. It rebuilds the items only when a
 * name is new or the in-use set changed, then recolours the box text and every menu item by
 * whether that unit is present and not in use. Names once seen are never removed, so a vanished
 * unit stays listed but greyed.
 */
#include "Editor/DeviceSelector.h"

#include <cstring>

DeviceSelector::DeviceSelector (DeviceBoxColours& coloursToUse)
    : colours (coloursToUse)
{
}

// Order does not matter: {a, b} equals {b, a}.
bool DeviceSelector::sameNames (const juce::StringArray& a, const juce::StringArray& b)
{
    if (a.size() != b.size())
        return false;

    for (const auto& name : b)
        if (! a.contains (name))
            return false;

    return true;
}

juce::String DeviceSelector::nameOfItem (const juce::String& itemText)
{
    // Strips the suffix rebuildBox adds, so the bare unit name can be looked up.
    return itemText.endsWith (inUseSuffix) ? itemText.dropLastCharacters ((int) std::strlen (inUseSuffix)) : itemText;
}

void DeviceSelector::rebuildBox() const
{
    auto* box = colours.box;

    if (box == nullptr)
        return;

    box->clear (juce::dontSendNotification);
    // Device i gets id firstDeviceItemId + i; since knownDevices only grows, a unit keeps its id
    // across rebuilds.
    box->addItem (noneText, noneItemId);

    for (int i = 0; i < knownDevices.size(); ++i)
        box->addItem (inUse.contains (knownDevices[i]) ? knownDevices[i] + inUseSuffix : knownDevices[i],
                      firstDeviceItemId + i);
}

void DeviceSelector::refreshDevices (const UnitStatus& status)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (colours.box == nullptr)
        return;

    const auto& names = status.units;
    const auto& held = status.unitsInUse;

    // An unchanged list costs no interface work.
    if (sameNames (names, knownDevices) && sameNames (names, lastScan) && held == inUse)
        return;

    lastScan = names;

    // A rebuild is needed when the in-use set changed (the suffixes differ) or a new name
    // appeared.
    auto changed = held != inUse;
    inUse = held;

    for (const auto& name : names)
    {
        if (! knownDevices.contains (name))
        {
            knownDevices.add (name);
            changed = true;
        }
    }

    auto& box = *colours.box;

    if (changed)
    {
        // The choice stays as it is: the processor already follows it.
        const auto selected = box.getSelectedId();
        rebuildBox();
        box.setSelectedId (selected, juce::dontSendNotification);
    }

    const auto current = nameOfItem (box.getText());
    const auto usable = [&] (const juce::String& name) { return names.contains (name) && ! inUse.contains (name); };

    // Nothing selected counts as "None".
    if (current.isNotEmpty() && current != noneText && ! usable (current))
        colours.markUnavailable();
    else
        colours.markAvailable();

    if (auto* menu = box.getRootMenu())
    {
        for (juce::PopupMenu::MenuItemIterator it (*menu); it.next();)
        {
            auto& item = it.getItem();
            // Each item is coloured by the same usable test as the box text.
            item.colour = usable (nameOfItem (item.text)) ? colours.availableColour : colours.unavailableColour();
        }
    }
}
