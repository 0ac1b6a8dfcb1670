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
}

TEST (WineRepaints, RepaintsReachEveryWindowAfterTheFirstPicture)
{
    if (! testhelpers::haveDisplay())
        TQ7_SKIP() << "needs a display (run under Xvfb)";

    // It runs where the vertical blank never comes; here it is started whatever the system, so
    // that its ticks are what this test sees.
    EXPECT_EQ (WineRepaints().isActive(), WineRepaints::runningUnderWine());
    WineRepaints repaints (true);
    ASSERT_TRUE (repaints.isActive());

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
