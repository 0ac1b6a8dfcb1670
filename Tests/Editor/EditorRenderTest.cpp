#include "EditorRig.h"
#include "PixelHelpers.h"

// Draws the whole front panel, connected to a virtual unit, at 100 % and 150 % and writes the
// pictures as PNG files so that a person can look at them. Set TQ7_RENDER_DIR to choose the
// folder; otherwise the files go into the test run's temporary folder and are deleted with it.

namespace
{
    using EditorRender = EditorRig;
}

TEST_F (EditorRender, WritesPngPicturesOfTheFrontPanel)
{
    const auto requested = juce::SystemStats::getEnvironmentVariable ("TQ7_RENDER_DIR", {});
    const auto folder = requested.isNotEmpty() ? juce::File (requested) : testhelpers::makeTempFolder ("renders");
    ASSERT_TRUE (folder.createDirectory());

    auto unit = addUnit ("TQ7-0001");
    ASSERT_TRUE (connectDirectly ("TQ7-0001"));

    // Some settings away from their defaults, so that arcs and switches show.
    setParameter ("gain_lo_left", 4.5f);
    setParameter ("gain_hi_left", -3.0f);
    setParameter ("gain_input_left", 6.0f);
    setParameter ("lo_cut_switch_left", 1.0f);
    setParameter ("mid_switch_right", 0.0f);
    setParameter ("gain_mid_right", 7.0f);

    auto& e = openEditor();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return receivedFullState (*unit); }));
    e.timerCallback();
    ASSERT_TRUE (e.light.isVisible());
    EXPECT_FALSE (showsSplash (e));

    for (const auto* name : { "editor-dual-mono", "editor-stereo" })
    {
        if (juce::String (name).endsWith ("stereo"))
        {
            e.modeSelector.stereo_button.setToggleState (true, juce::sendNotificationSync);
            ASSERT_TRUE (testhelpers::pumpUntil ([&] { return valueOf ("mode") == 1.0f; }));
            testhelpers::pumpFor (50);
        }

        for (const auto scale : { 1.0f, 1.5f })
        {
            const auto image = e.createComponentSnapshot (e.getLocalBounds(), true, scale);
            const auto file = folder.getChildFile (juce::String (name) + (scale > 1.0f ? "@150.png" : "@100.png"));
            ASSERT_TRUE (testhelpers::writePng (image, file));

            const auto reread = juce::ImageFileFormat::loadFrom (file);
            EXPECT_EQ (reread.getWidth(), juce::roundToInt (1110 * scale));
            EXPECT_EQ (reread.getHeight(), juce::roundToInt (660 * scale));

            // The file shows the panel: its background, and the LO captions in their band's
            // colour, greyed on the right channel while it follows the left one in Stereo.
            auto scaled = [scale] (juce::Rectangle<int> area) { return (area.toFloat() * scale).toNearestInt(); };
            const auto stereo = juce::String (name).endsWith ("stereo");
            const juce::Colour low (0xFFF3818F);
            EXPECT_TRUE (pixels::near (reread, juce::roundToInt (700 * scale), juce::roundToInt (40 * scale),
                                       juce::Colour (0xFF2B2B2B), 1));
            EXPECT_TRUE (pixels::contains (reread, scaled (e.leftPanel.knobs.loCaption.getBounds()), low, 0x10));
            EXPECT_EQ (pixels::contains (reread, scaled (e.rightPanel.knobs.loCaption.getBounds()), low, 0x10), ! stereo)
                << name << " at scale " << scale;
        }
    }
}
