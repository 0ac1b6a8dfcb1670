#include "EditorRig.h"
#include "PixelHelpers.h"

// The top bar's undo, redo and A/B buttons: their pictures at the interface's scales, the keys,
// the focus order and the titles.

namespace
{
    struct EditButtonsTest : EditorRig
    {
        /** As an attachment does when the user sets a control: one gesture. */
        void gesture (const juce::String& id, float realValue)
        {
            auto* p = parameters().getParameter (id);
            p->beginChangeGesture();
            p->setValueNotifyingHost (p->convertTo0to1 (realValue));
            p->endChangeGesture();
        }

        /** Pixels within `area` lighter than `level` in every channel. */
        static int brightPixels (const juce::Image& image, juce::Rectangle<int> area, int level = 200)
        {
            int count = 0;

            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                {
                    const auto c = image.getPixelAt (x, y);
                    count += (c.getRed() > level && c.getGreen() > level && c.getBlue() > level) ? 1 : 0;
                }

            return count;
        }
    };
} // namespace

TEST_F (EditButtonsTest, PicturesShowWhatCanBeUndoneAndWhichSettingIsInUse)
{
    const auto requested = juce::SystemStats::getEnvironmentVariable ("TQ7_RENDER_DIR", {});
    const auto folder = requested.isNotEmpty() ? juce::File (requested) : testhelpers::makeTempFolder ("renders");
    ASSERT_TRUE (folder.createDirectory());

    auto& e = openEditor();
    auto& b = e.editButtons;

    // Nothing to undo or redo yet, and A in use.
    b.refresh();
    EXPECT_FALSE (b.undoButton.isEnabled());
    EXPECT_FALSE (b.redoButton.isEnabled());

    const auto snapshot = [&] (float scale, const juce::String& name)
    {
        const auto image = e.createComponentSnapshot (e.getLocalBounds(), true, scale);
        EXPECT_TRUE (testhelpers::writePng (image.getClippedImage ((juce::Rectangle<int> (0, 0, 1110, 40).toFloat() * scale).toNearestInt()),
                                            folder.getChildFile ("top-bar-" + name + "@" + juce::String (juce::roundToInt (scale * 100)) + ".png")));
        return image;
    };

    for (const auto scale : { 0.7f, 1.0f, 1.5f })
    {
        SCOPED_TRACE (scale);
        auto scaled = [scale] (const juce::Component& c) { return (c.getBounds().toFloat() * scale).toNearestInt(); };
        auto left = [] (juce::Rectangle<int> r) { return r.withWidth (r.getWidth() / 2); };
        auto right = [] (juce::Rectangle<int> r) { return r.withTrimmedLeft (r.getWidth() / 2); };

        gesture ("gain_lo_left", 2.0f);   // something to undo
        b.refresh();
        ASSERT_TRUE (b.undoButton.isEnabled());
        const auto withA = snapshot (scale, "a");

        // The undo arrow is white while it can be used, greyed while redo cannot.
        EXPECT_GT (brightPixels (withA, scaled (b.undoButton)), 0);
        EXPECT_EQ (brightPixels (withA, scaled (b.redoButton)), 0);
        EXPECT_GT (brightPixels (withA, scaled (b.copyButton)), 0);

        // The letter in use is lit, the other is not.
        EXPECT_GT (brightPixels (withA, left (scaled (b.compareButton))), 0);
        EXPECT_EQ (brightPixels (withA, right (scaled (b.compareButton))), 0);

        processor->flipCompare();
        b.refresh();
        const auto withB = snapshot (scale, "b");
        EXPECT_EQ (brightPixels (withB, left (scaled (b.compareButton))), 0);
        EXPECT_GT (brightPixels (withB, right (scaled (b.compareButton))), 0);
        EXPECT_EQ (b.copyButton.getButtonText(), juce::String (juce::CharPointer_UTF8 ("B \xe2\x86\x92 A")));

        // The buttons stay clear of the preset bars and the device box.
        for (auto* c : { (juce::Component*) &b.undoButton, (juce::Component*) &b.redoButton,
                         (juce::Component*) &b.compareButton, (juce::Component*) &b.copyButton })
            for (auto* other : { (juce::Component*) &e.leftPanel.link, (juce::Component*) &e.rightPanel.savePreset,
                                 (juce::Component*) &e.deviceBox })
                EXPECT_FALSE (c->getBounds().intersects (other->getBounds())) << c->getName();

        processor->flipCompare();
    }
}

TEST_F (EditButtonsTest, KeysAndButtonsUndoAndRedo)
{
    if (! haveDisplay())
        TQ7_SKIP() << "needs a display (run under Xvfb)";

    auto& e = openEditor();
    e.addToDesktop (0);
    e.setVisible (true);
    auto* peer = e.getPeer();
    ASSERT_NE (peer, nullptr);

    gesture ("gain_lo_left", 2.0f);
    gesture ("gain_hi_left", -3.0f);

    struct Case { juce::KeyPress key; float gainLo, gainHi; };
    const auto ctrl = juce::ModifierKeys::commandModifier;
    const Case cases[] {
        { juce::KeyPress ('z', ctrl, 0), 2.0f, 0.0f },
        { juce::KeyPress ('z', ctrl, 0), 0.0f, 0.0f },
        { juce::KeyPress ('z', ctrl, 0), 0.0f, 0.0f },                                  // nothing left
        { juce::KeyPress ('z', ctrl | juce::ModifierKeys::shiftModifier, 0), 2.0f, 0.0f },
        { juce::KeyPress ('y', ctrl, 0), 2.0f, -3.0f },
    };

    // With a knob focused, and with nothing focused at all.
    for (auto* focus : { (juce::Component*) &e.leftPanel.knobs.mid, (juce::Component*) nullptr })
    {
        if (focus != nullptr)
            focus->grabKeyboardFocus();
        else
            juce::Component::unfocusAllComponents();

        for (const auto& c : cases)
        {
            peer->handleKeyPress (c.key);
            EXPECT_EQ (valueOf ("gain_lo_left"), c.gainLo) << c.key.getTextDescription();
            EXPECT_EQ (valueOf ("gain_hi_left"), c.gainHi) << c.key.getTextDescription();
        }
    }

    // The buttons do the same.
    e.editButtons.undoButton.triggerClick();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return valueOf ("gain_hi_left") == 0.0f; }));
    e.editButtons.redoButton.triggerClick();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return valueOf ("gain_hi_left") == -3.0f; }));
    e.editButtons.compareButton.triggerClick();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return processor->isCompareBInUse(); }));
    EXPECT_EQ (valueOf ("gain_hi_left"), 0.0f);

    e.removeFromDesktop();
}

TEST_F (EditButtonsTest, ButtonsAreInTheFocusOrderWithTitles)
{
    // Something to undo and something to redo: disabled buttons are not visited.
    gesture ("gain_lo_left", 2.0f);
    gesture ("gain_hi_left", 2.0f);
    processor->getEditHistory().undo();

    auto& e = openEditor();
    const auto traversal = e.createKeyboardFocusTraverser()->getAllComponents (&e);
    const auto position = [&] (juce::Component& c) { return std::find (traversal.begin(), traversal.end(), &c) - traversal.begin(); };
    auto& b = e.editButtons;

    const std::pair<juce::Component*, const char*> expected[] {
        { &b.undoButton, "Undo" }, { &b.redoButton, "Redo" }, { &b.compareButton, "A/B Compare" }, { &b.copyButton, "Copy A to B" },
    };

    for (const auto& [c, title] : expected)
    {
        EXPECT_LT (position (*c), (long) traversal.size()) << title;
        EXPECT_EQ (c->getTitle(), title);
        EXPECT_TRUE (c->isAccessible()) << title;
    }

    // Left to right: undo and redo first, A/B before the settings.
    EXPECT_LT (position (b.undoButton), position (b.redoButton));
    EXPECT_LT (position (b.redoButton), position (e.deviceBox));
    EXPECT_LT (position (e.rightPanel.savePreset), position (b.compareButton));
    EXPECT_LT (position (b.copyButton), position (e.settingsButton));
}
