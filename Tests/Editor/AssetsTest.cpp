/*
 * Checks the embedded SVG assets: the resource list must name every one in the order of the table
 * below, each must parse to a drawable whose drawn extent matches its listed size, and the four
 * switch families must put thumb, body, rim and halo colours where expected. The Asset and Family
 * tables both reach BinaryData through token-pasting macros, and load turns a data pointer and
 * size into a drawable. The last test mounts a family's four images on a DrawableButton with
 * ButtonLookAndFeel and compares the rendered opaque bounds that opaqueBounds measures.
 */
#include "Editor/ButtonLookAndFeel.h"
#include "Editor/PixelHelpers.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
    // One embedded resource, with the identifier and file name the resource list is expected to
    // give it and the expected width and height of what it draws.
    struct Asset
    {
        const char* data;
        int size;
        const char* identifier;
        const char* fileName;
        float width, height;   // of the drawn content, in user units
    };

// Pastes the identifier into both the data and the size symbol and stringises it: switch_act_svg
// becomes BinaryData::switch_act_svg, BinaryData::switch_act_svgSize and "switch_act_svg".
#define TQ7_ASSET(id, file, w, h) Asset { BinaryData::id, BinaryData::id##Size, #id, file, w, h }

    // In the order the program lists them.
    const Asset assets[] = {
        TQ7_ASSET (switch_act_svg,                "switch_act.svg",                39.18f, 23.59f),
        TQ7_ASSET (switch_act_over_svg,           "switch_act_over.svg",           39.18f, 23.59f),
        TQ7_ASSET (switch_act_magenta_svg,        "switch_act_magenta.svg",        39.18f, 23.59f),
        TQ7_ASSET (switch_act_magenta_over_svg,   "switch_act_magenta_over.svg",   39.18f, 23.59f),
        TQ7_ASSET (switch_act_green_svg,          "switch_act_green.svg",          39.18f, 23.59f),
        TQ7_ASSET (switch_act_green_over_svg,     "switch_act_green_over.svg",     39.18f, 23.59f),
        TQ7_ASSET (switch_act_red_svg,            "switch_act_red.svg",            39.18f, 23.59f),
        TQ7_ASSET (switch_act_red_over_svg,       "switch_act_red_over.svg",       39.18f, 23.59f),
        TQ7_ASSET (switch_deact_svg,              "switch_deact.svg",              35.18f, 19.59f),
        TQ7_ASSET (switch_deact_over_svg,         "switch_deact_over.svg",         35.18f, 19.59f),
        TQ7_ASSET (switch_deact_magenta_svg,      "switch_deact_magenta.svg",      35.18f, 19.59f),
        TQ7_ASSET (switch_deact_magenta_over_svg, "switch_deact_magenta_over.svg", 35.18f, 19.59f),
        TQ7_ASSET (switch_deact_green_svg,        "switch_deact_green.svg",        35.18f, 19.59f),
        TQ7_ASSET (switch_deact_green_over_svg,   "switch_deact_green_over.svg",   35.18f, 19.59f),
        TQ7_ASSET (switch_deact_red_svg,          "switch_deact_red.svg",          35.18f, 19.59f),
        TQ7_ASSET (switch_deact_red_over_svg,     "switch_deact_red_over.svg",     35.18f, 19.59f),
        TQ7_ASSET (filter_divider_svg,            "filter_divider.svg",            561.9f, 22.5f),
        TQ7_ASSET (title_svg,                     "title.svg",                     561.9f, 71.7f),
        TQ7_ASSET (title_right_svg,               "title_right.svg",               563.3f, 71.7f),
        TQ7_ASSET (stereo_button_svg,             "stereo_button.svg",             18.3f,  11.3f),
        TQ7_ASSET (dual_mono_button_svg,          "dual_mono_button.svg",          26.8f,  11.3f),
        TQ7_ASSET (mid_button_svg,                "mid_button.svg",                23.4f,  11.3f),
        TQ7_ASSET (dropdown_button_right_svg,     "dropdown_button_right.svg",     6.75f,  9.20f),
        TQ7_ASSET (dropdown_button_left_svg,      "dropdown_button_left.svg",      6.75f,  9.20f),
        TQ7_ASSET (light_svg,                     "light.svg",                     3.0f,   3.0f),
        TQ7_ASSET (save_arrow_svg,                "save_arrow.svg",                11.9f,  9.0f),
        TQ7_ASSET (reset_arrow_svg,               "reset_arrow.svg",               13.0f,  14.2f),
        TQ7_ASSET (sync_svg,                      "sync.svg",                      13.9f,  12.7f),
        TQ7_ASSET (settings_svg,                  "settings.svg",                  16.5f,  16.5f),
    };

#undef TQ7_ASSET

    std::unique_ptr<juce::Drawable> load (const char* data, int size)
    {
        // The result is null when the data do not parse, which every caller asserts against before
        // using it.
        return juce::Drawable::createFromImageData (data, (size_t) size);
    }

    // The four SVGs of one switch colour (on and off, each plain and under the mouse), with the
    // thumb colour those images are expected to show.
    struct Family
    {
        const char* name;
        const char *act, *actOver, *deact, *deactOver;
        int actSize, actOverSize, deactSize, deactOverSize;
        juce::Colour thumb;
    };

// An empty suffix selects the plain set: ("plain", , ...) yields switch_act_svg and
// switch_act_over_svg, while _magenta yields switch_act_magenta_svg and
// switch_act_magenta_over_svg.
#define TQ7_FAMILY(name, suffix, thumb)                                                                         \
    Family { name, BinaryData::switch_act##suffix##_svg, BinaryData::switch_act##suffix##_over_svg,            \
             BinaryData::switch_deact##suffix##_svg, BinaryData::switch_deact##suffix##_over_svg,             \
             BinaryData::switch_act##suffix##_svgSize, BinaryData::switch_act##suffix##_over_svgSize,         \
             BinaryData::switch_deact##suffix##_svgSize, BinaryData::switch_deact##suffix##_over_svgSize,     \
             juce::Colour (thumb) }

    const Family families[] = {
        TQ7_FAMILY ("plain", , 0xFFFFFFFF),
        TQ7_FAMILY ("magenta", _magenta, 0xFFD3B8D9),
        TQ7_FAMILY ("green", _green, 0xFF5CC0B1),
        TQ7_FAMILY ("red", _red, 0xFFF37B8A),
    };

#undef TQ7_FAMILY

    // Colours shared by every family: the body fill when normal and under the mouse, the rim round
    // the track and the halo of an on switch.
    const juce::Colour normalBody { 0xFF40403F }, overBody { 0xFF494A4A }, rim { 0xFF262626 }, halo { 0xFFFFFFFF };

    /** Bounds of the non-transparent pixels. */
    juce::Rectangle<int> opaqueBounds (const juce::Image& image)
    {
        // Starts empty; the first pixel with alpha above 128 seeds it and each later one widens
        // it, so a fully transparent image gives an empty rectangle and faint antialiased edge
        // pixels are left out.
        juce::Rectangle<int> bounds;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 128)
                    bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                              : bounds.getUnion ({ x, y, 1, 1 });

        return bounds;
    }
}

TEST (Assets, ListsNameEveryAssetInOrder)
{
    // ASSERT rather than EXPECT, so the loop below never indexes past the end of either array when
    // the counts differ.
    ASSERT_EQ (BinaryData::namedResourceListSize, (int) std::size (assets));

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const auto& asset = assets[i];
        SCOPED_TRACE (asset.fileName);

        EXPECT_STREQ (BinaryData::namedResourceList[i], asset.identifier);
        EXPECT_STREQ (BinaryData::originalFilenames[i], asset.fileName);
        // The identifier must be the file name with dots turned into underscores: "switch_act.svg"
        // gives "switch_act_svg".
        EXPECT_EQ (juce::String (asset.fileName).replaceCharacter ('.', '_'), asset.identifier);
        EXPECT_GT (asset.size, 0);
    }
}

TEST (Assets, EveryAssetParsesWithItsContentSize)
{
    for (const auto& asset : assets)
    {
        SCOPED_TRACE (asset.fileName);

        const auto drawable = load (asset.data, asset.size);
        ASSERT_NE (drawable, nullptr);

        // The framework fits a drawable by what it draws, not by its view box.
        const auto bounds = drawable->getDrawableBounds();
        // The tolerance is 3 % of the expected size: for filter_divider_svg that is 561.9 plus or
        // minus about 16.9.
        EXPECT_NEAR (bounds.getWidth(), asset.width, 0.03f * asset.width);
        EXPECT_NEAR (bounds.getHeight(), asset.height, 0.03f * asset.height);
    }
}

TEST (Assets, SwitchesShowThumbBodyRimAndHaloWhereTheyBelong)
{
    // Rasterises at four pixels per content unit, so the 2-unit halo and the 2-unit rim each span
    // about eight pixels and can be sampled clear of their edges.
    constexpr float scale = 4.0f;

    for (const auto& family : families)
    {
        struct Image
        {
            const char* data;
            int size;
            bool on;
            juce::Colour body;
        };

        // On images expect the thumb at the right end, off images at the left; the over images
        // expect overBody, which the trace label below also uses to mark them.
        const Image images[] = { { family.act, family.actSize, true, normalBody },
                                 { family.actOver, family.actOverSize, true, overBody },
                                 { family.deact, family.deactSize, false, normalBody },
                                 { family.deactOver, family.deactOverSize, false, overBody } };

        for (const auto& i : images)
        {
            SCOPED_TRACE (juce::String (family.name) + (i.on ? " on" : " off") + (i.body == overBody ? " over" : ""));

            const auto drawable = load (i.data, i.size);
            ASSERT_NE (drawable, nullptr);

            const auto content = drawable->getDrawableBounds();
            // The image is the content size times scale and drawWithin stretches the drawable to
            // fill it, so pixel x corresponds to content x times 4.
            const auto image = pixels::draw (juce::roundToInt (content.getWidth() * scale),
                                             juce::roundToInt (content.getHeight() * scale),
                                             [&] (juce::Graphics& g)
            {
                drawable->drawWithin (g, { content.getWidth() * scale, content.getHeight() * scale },
                                      juce::RectanglePlacement::stretchToFit, 1.0f);
            });

            // Content units: the halo is 2 wide, then the rim 2 wide centred on the edge of the
            // track, whose ends have radius 8.79.
            const auto margin = i.on ? 2.0f : 0.0f;
            // Centre of the round track end. On: 2 + 1 + 8.79 = 11.79 units, pixel 47. Off, with
            // no halo: 9.79 units, pixel 39. The rim is sampled at margin + 1, which is pixel 12
            // on and pixel 4 off.
            const auto endCentre = margin + 1.0f + 8.79f;
            const auto middleY = content.getHeight() * 0.5f;
            // Samples the row through the vertical middle and truncates to pixels: for a
            // 23.59-unit on switch, y = 11.795 * 4 = 47.18, row 47.
            auto at = [&] (float x) { return image.getPixelAt ((int) (x * scale), (int) (middleY * scale)); };

            const auto left = at (endCentre);
            const auto right = at (content.getWidth() - endCentre);
            // An on switch has its thumb at the right end, so its left end shows the body; an off
            // switch is the mirror.
            const auto thumb = i.on ? right : left;
            const auto body = i.on ? left : right;

            // Every colour check allows a distance of 3 under pixels::distance to absorb
            // antialiasing.
            EXPECT_LE (pixels::distance (thumb, family.thumb), 3) << "thumb " << thumb.toDisplayString (true);
            EXPECT_LE (pixels::distance (body, i.body), 3) << "body " << body.toDisplayString (true);
            EXPECT_LE (pixels::distance (at (margin + 1.0f), rim), 3) << "rim " << at (margin + 1.0f).toDisplayString (true);

            if (i.on)
            {
                // Only on images have a halo; one unit in from the edge (pixel 4) it must be
                // white.
                EXPECT_LE (pixels::distance (at (1.0f), halo), 3) << "halo " << at (1.0f).toDisplayString (true);
            }
        }
    }
}

TEST (Assets, OnSwitchIsLargerByItsHaloInAButtonOfTheSameSize)
{
    for (const auto& family : families)
    {
        SCOPED_TRACE (family.name);

        const auto act = load (family.act, family.actSize);
        const auto deact = load (family.deact, family.deactSize);
        const auto actOver = load (family.actOver, family.actOverSize);
        const auto deactOver = load (family.deactOver, family.deactOverSize);
        ASSERT_TRUE (act != nullptr && deact != nullptr && actOver != nullptr && deactOver != nullptr);

        // The listed sizes differ by exactly 4 (39.18 against 35.18, 23.59 against 19.59), which
        // is a 2-unit halo on each side.
        EXPECT_NEAR (act->getDrawableBounds().getWidth() - deact->getDrawableBounds().getWidth(), 4.0f, 0.2f);
        EXPECT_NEAR (act->getDrawableBounds().getHeight() - deact->getDrawableBounds().getHeight(), 4.0f, 0.2f);

        // Set up as the channel panel does: no down image, so a pressed switch shows its over image.
        ButtonLookAndFeel lookAndFeel;
        // OriginalSize draws each image unscaled, so the halo shows up as extra opaque pixels
        // instead of being squeezed into the same box.
        juce::DrawableButton button ("switch", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize);
        button.setLookAndFeel (&lookAndFeel);
        button.setClickingTogglesState (true);
        // The slots are normal, over, down and disabled, then the same four for the on state; down
        // and disabled are null for both states.
        button.setImages (deact.get(), deactOver.get(), nullptr, nullptr, act.get(), actOver.get(), nullptr, nullptr);
        // 50 by 25 is larger than either switch, so both fit unclipped and their opaque bounds can
        // be compared.
        button.setSize (50, 25);

        const auto off = opaqueBounds (pixels::render (button));
        button.setToggleState (true, juce::dontSendNotification);
        const auto on = opaqueBounds (pixels::render (button));

        // Both are drawn at their own size, centred, so the halo grows around the same track.
        EXPECT_NEAR (on.getWidth() - off.getWidth(), 4, 1);
        EXPECT_NEAR (on.getHeight() - off.getHeight(), 4, 1);
        // Centres that agree to within a pixel show that the on image grows around the same point
        // instead of shifting.
        EXPECT_NEAR (on.getCentreX(), off.getCentreX(), 1);
        EXPECT_NEAR (on.getCentreY(), off.getCentreY(), 1);

        for (auto toggled : { false, true })
        {
            button.setToggleState (toggled, juce::dontSendNotification);
            // Forced into buttonDown in both toggle states; with null down images, the current
            // image must be the over image for that state.
            button.setState (juce::Button::buttonDown);
            EXPECT_EQ (button.getCurrentImage(), button.getOverImage());
            ASSERT_NE (button.getCurrentImage(), nullptr);

            const auto pressed = pixels::render (button);
            const auto centre = pressed.getBounds().getCentre();
            // A 6 by 4 patch around the centre must contain the over body colour, which shows that
            // the pressed switch is drawn from its over image.
            EXPECT_TRUE (pixels::contains (pressed, { centre.x - 3, centre.y - 2, 6, 4 }, overBody, 3));
            // Back to normal before the next toggle state, so each pass starts from the same
            // button state.
            button.setState (juce::Button::buttonNormal);
        }

        // Detaches the look-and-feel while both the button and the look-and-feel still exist.
        button.setLookAndFeel (nullptr);
    }
}
