#include "Editor/WineRepaints.h"

#include "SkipOrFail.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

// A repaint reaches the screen in every window of the program, also where the display's vertical
// blank never arrives (Windows programs under Wine).

namespace
{
    struct CountingWindow : juce::Component
    {
        int paints = 0;
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::darkgrey);
            ++paints;
        }
    };

    bool haveDisplay()
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        return display != nullptr && ! display->userArea.isEmpty();
    }
}

TEST (WineRepaints, RepaintsReachEveryWindowAfterTheFirstPicture)
{
    if (! haveDisplay())
        TQ7_SKIP() << "needs a display (run under Xvfb)";

    WineRepaints repaints;

    // The front panel and a pop-up beside it: each is a window of its own.
    CountingWindow panel, popUp;
    panel.setBounds (40, 40, 300, 200);
    popUp.setBounds (400, 40, 120, 160);

    for (auto* window : { &panel, &popUp })
    {
        window->setOpaque (true);
        window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window->setVisible (true);
    }

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return panel.paints > 0 && popUp.paints > 0; }, 10000))
        << "the windows' first pictures";

    for (int round = 0; round < 3; ++round)
    {
        const auto panelBefore = panel.paints;
        const auto popUpBefore = popUp.paints;
        panel.repaint (10, 10, 50, 50);
        popUp.repaint();

        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return panel.paints > panelBefore && popUp.paints > popUpBefore; },
                                             10000))
            << "round " << round << ": panel " << panel.paints << ", pop-up " << popUp.paints;
    }

    panel.removeFromDesktop();
    popUp.removeFromDesktop();
}
