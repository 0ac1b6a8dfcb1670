/*
 * Builds one component that lays out the editor's knob, text-button, switch and combo-box styles,
 * a popup menu and the embedded SVG pictures, then snapshots it at scales 1 and 2 and writes PNG
 * files. Gallery's add() is the single path for children: it sets each child's look-and-feel and
 * bounds, makes it visible and keeps ownership in owned. The styles are members of Gallery, and
 * the destructor detaches them from every child. The test rereads each file and checks its size
 * and a few sampled pixels that depend on the gallery's fixed layout.
 */
#include "Editor/ButtonLookAndFeel.h"
#include "Editor/ComboBoxLookAndFeel.h"
#include "Editor/KnobLookAndFeel.h"
#include "Editor/LabeledSlider.h"
#include "Editor/TextButtonLookAndFeel.h"

#include "PixelHelpers.h"
#include "TestHelpers.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Draws the editor's controls side by side and writes the picture as PNG files, so that a
// person can look at the drawing. Set TQ7_RENDER_DIR to choose the folder; otherwise the files
// go into the test run's temporary folder and are deleted with it.

namespace
{
    // Pairs an embedded resource's bytes with its length so the resources can sit in plain arrays.
    struct Bytes
    {
        const char* data;
        int size;
    };

// Token pasting builds both names from one id, e.g. TQ7_BYTES (sync_svg) gives
// BinaryData::sync_svg and BinaryData::sync_svgSize.
#define TQ7_BYTES(id) Bytes { BinaryData::id, BinaryData::id##Size }

    std::unique_ptr<juce::Drawable> drawable (const char* data, int size)
    {
        // JUCE returns null when the bytes can't be parsed as an image, so callers get an empty
        // pointer rather than a drawable.
        return juce::Drawable::createFromImageData (data, (size_t) size);
    }

    // The popup menu as the combo box look draws it: background, a plain, a highlighted,
    // a ticked and an inactive row, a separator and a row with its own colour.
    struct MenuSample : juce::Component
    {
        // Holds the style by reference, so the style must outlive this component; Gallery's
        // comboStyle member does.
        explicit MenuSample (ComboBoxLookAndFeel& l) : style (l) {}

        void paint (juce::Graphics& g) override
        {
            // Rows are stacked by hand: four 24-pixel rows at y 2, 26, 50 and 74, a 10-pixel
            // separator at 98, and the last row from 108 to 132, inside the 134-pixel height
            // Gallery gives this component.
            style.drawPopupMenuBackground (g, getWidth(), getHeight());

            const juce::Colour salmon (0xFFF3818F);
            const auto w = getWidth();
            // The booleans follow JUCE's order: separator, active, highlighted, ticked,
            // has-submenu; the last row also sets has-submenu and passes salmon as its text
            // colour.
            style.drawPopupMenuItem (g, { 0, 2, w, 24 }, false, true, false, false, false, "Plain", {}, nullptr, nullptr);
            style.drawPopupMenuItem (g, { 0, 26, w, 24 }, false, true, true, false, false, "Highlighted", {}, nullptr, nullptr);
            style.drawPopupMenuItem (g, { 0, 50, w, 24 }, false, true, false, true, false, "Ticked", {}, nullptr, nullptr);
            style.drawPopupMenuItem (g, { 0, 74, w, 24 }, false, false, false, false, false, "Inactive", {}, nullptr, nullptr);
            style.drawPopupMenuItem (g, { 0, 98, w, 10 }, true, false, false, false, false, {}, {}, nullptr, nullptr);
            style.drawPopupMenuItem (g, { 0, 108, w, 24 }, false, true, true, false, true, "Own colour", {}, nullptr, &salmon);
        }

        ComboBoxLookAndFeel& style;
    };

    struct AssetSample : juce::Component
    {
        // Each picture is scaled to fit its rectangle and centred; a resource that fails to parse
        // is skipped, leaving the background.
        void paint (juce::Graphics& g) override
        {
            auto draw = [&] (const char* data, int size, juce::Rectangle<float> area)
            {
                if (auto d = drawable (data, size))
                    d->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
            };

            // The title sits at local 0,0 to 500,100, which the test samples for white at gallery
            // 10,500.
            draw (BinaryData::title_svg, BinaryData::title_svgSize, { 0, 0, 500, 100 });
            draw (BinaryData::title_right_svg, BinaryData::title_right_svgSize, { 520, 0, 500, 100 });
            draw (BinaryData::filter_divider_svg, BinaryData::filter_divider_svgSize, { 0, 110, 500, 25 });
            draw (BinaryData::light_svg, BinaryData::light_svgSize, { 520, 110, 25, 25 });
            draw (BinaryData::sync_svg, BinaryData::sync_svgSize, { 560, 110, 25, 25 });
            draw (BinaryData::settings_svg, BinaryData::settings_svgSize, { 600, 110, 25, 25 });
            draw (BinaryData::reset_arrow_svg, BinaryData::reset_arrow_svgSize, { 640, 110, 25, 25 });
        }
    };

    class Gallery : public juce::Component
    {
    public:
        Gallery()
        {
            // arcs and colours are parallel to knob index i, so knob i has colours[i] and arcs[i];
            // the test relies on knobs 3, 5 and 7 having the lilac, teal and salmon colours.
            const KnobLookAndFeel::ValueArc arcs[] = { KnobLookAndFeel::fromCentre, KnobLookAndFeel::fromEnd,
                                                       KnobLookAndFeel::fromStart, KnobLookAndFeel::noArc,
                                                       KnobLookAndFeel::fromCentre, KnobLookAndFeel::noArc,
                                                       KnobLookAndFeel::fromCentre, KnobLookAndFeel::noArc,
                                                       KnobLookAndFeel::fromCentre };
            const juce::uint32 colours[] = { 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFD3B8D9, 0xFFD3B8D9,
                                             0xFF5CC0B1, 0xFF5CC0B1, 0xFFF3818F, 0xFFF3818F };

            // The bound 9 must match both array lengths.
            for (int i = 0; i < 9; ++i)
            {
                // Holding the styles through unique_ptr keeps each one at a fixed address while
                // the vector grows, since the sliders keep a pointer to it.
                knobStyles.push_back (std::make_unique<KnobLookAndFeel> (juce::Colour (colours[i]), arcs[i]));
                // The first row steps 110 pixels, so knob 8 ends at x 990; positions run 0.3 to
                // 0.7, i.e. -4 dB to 4 dB.
                addKnob (*knobStyles.back(), { 10 + i * 110, 10, 100, 120 }, 0.3 + 0.05 * i, true);
            }

            // The white bipolar style across its travel, then disabled knobs and a 75 x 55 one.
            addKnob (*knobStyles[0], { 10, 140, 100, 120 }, 0.0, true);
            addKnob (*knobStyles[0], { 120, 140, 100, 120 }, 0.5, true);
            addKnob (*knobStyles[0], { 230, 140, 100, 120 }, 1.0, true);
            addKnob (*knobStyles[8], { 340, 140, 100, 120 }, 0.8, false);
            addKnob (*knobStyles[2], { 450, 140, 100, 120 }, 0.6, false);
            // The 75 x 55 knob has its text box removed after addKnob set one.
            auto& small = addKnob (*knobStyles[6], { 560, 140, 75, 55 }, 0.25, true);
            small.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);

            // Text buttons: off, on, disabled on, and the preset bar with its connected ends.
            addTextButton ("IN", { 10, 280, 50, 50 }, false);
            // addTextButton returns the button so a call can go on to disable it.
            addTextButton ("INS", { 70, 280, 50, 50 }, true);
            addTextButton ("IN", { 130, 280, 50, 50 }, true).setEnabled (false);
            addTextButton ("OFF", { 190, 280, 50, 50 }, false).setEnabled (false);

            addImageButton (textButtonStyle, BinaryData::reset_arrow_svg, BinaryData::reset_arrow_svgSize, { 260, 280, 25, 25 }, 0);
            addImageButton (textButtonStyle, BinaryData::dropdown_button_left_svg, BinaryData::dropdown_button_left_svgSize,
                            { 285, 280, 25, 25 }, juce::Button::ConnectedOnRight);
            // The preset box fills 310 to 510, between the left button ending at 310 (connected on
            // its right) and the right button starting at 510 (connected on its left).
            auto& presets = add (std::make_unique<juce::ComboBox> ("preset"), { 310, 280, 200, 25 }, &comboStyle);
            presets.setJustificationType (juce::Justification::centred);
            // Item ids start at 1; nothing is selected, so the box shows "Preset".
            presets.addItemList ({ "Warm Vocal", "Drum Bus" }, 1);
            presets.setTextWhenNothingSelected ("Preset");
            addImageButton (textButtonStyle, BinaryData::dropdown_button_right_svg, BinaryData::dropdown_button_right_svgSize,
                            { 510, 280, 25, 25 }, juce::Button::ConnectedOnLeft);
            addImageButton (textButtonStyle, BinaryData::save_arrow_svg, BinaryData::save_arrow_svgSize, { 535, 280, 25, 25 }, 0);

            auto& scaling = add (std::make_unique<juce::ComboBox> ("scaling"), { 610, 280, 60, 25 }, &comboStyle);
            scaling.setJustificationType (juce::Justification::centred);
            scaling.addItemList ({ "90%", "100%" }, 1);
            // Id 2 is "100%", since "90%" took id 1.
            scaling.setSelectedId (2, juce::dontSendNotification);
            // The settings button ends at x 610 where the scaling box begins, hence the connected
            // right edge.
            addImageButton (textButtonStyle, BinaryData::settings_svg, BinaryData::settings_svgSize, { 585, 280, 25, 25 },
                            juce::Button::ConnectedOnRight);

            // Link-mode buttons, the middle one on.
            const Bytes modes[] = { TQ7_BYTES (dual_mono_button_svg), TQ7_BYTES (stereo_button_svg), TQ7_BYTES (mid_button_svg) };

            for (int i = 0; i < 3; ++i)
            {
                auto& mode = add (std::make_unique<juce::DrawableButton> ("mode", juce::DrawableButton::ImageOnButtonBackground),
                                  { 700 + i * 50, 280, 50, 50 }, &textButtonStyle);
                auto image = drawable (modes[i].data, modes[i].size);
                // The local drawable ends with this iteration; JUCE's DrawableButton keeps its own
                // copies of the images it is given.
                mode.setImages (image.get());
                // Only the middle button, at x 750, is on.
                mode.setToggleState (i == 1, juce::dontSendNotification);
            }

            // Switches of the four families, off and on, and one pressed.
            const Bytes switchImages[][4] = {
                { TQ7_BYTES (switch_deact_svg), TQ7_BYTES (switch_deact_over_svg), TQ7_BYTES (switch_act_svg), TQ7_BYTES (switch_act_over_svg) },
                { TQ7_BYTES (switch_deact_magenta_svg), TQ7_BYTES (switch_deact_magenta_over_svg),
                  TQ7_BYTES (switch_act_magenta_svg), TQ7_BYTES (switch_act_magenta_over_svg) },
                { TQ7_BYTES (switch_deact_green_svg), TQ7_BYTES (switch_deact_green_over_svg),
                  TQ7_BYTES (switch_act_green_svg), TQ7_BYTES (switch_act_green_over_svg) },
                { TQ7_BYTES (switch_deact_red_svg), TQ7_BYTES (switch_deact_red_over_svg),
                  TQ7_BYTES (switch_act_red_svg), TQ7_BYTES (switch_act_red_over_svg) },
            };

            // Families take rows 30 pixels apart from y 350, and the three columns are 55 pixels
            // apart.
            for (int family = 0; family < 4; ++family)
            {
                for (int column = 0; column < 3; ++column)
                {
                    auto& button = add (std::make_unique<juce::DrawableButton> ("switch", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize),
                                        { 10 + column * 55, 350 + family * 30, 50, 25 }, &switchStyle);
                    std::unique_ptr<juce::Drawable> images[4];

                    for (int k = 0; k < 4; ++k)
                        images[k] = drawable (switchImages[family][k].data, switchImages[family][k].size);

                    button.setClickingTogglesState (true);
                    // Each row's images are ordered off, off-over, on, on-over, matching JUCE's
                    // normal, over, normal-on and over-on slots.
                    button.setImages (images[0].get(), images[1].get(), nullptr, nullptr, images[2].get(), images[3].get(), nullptr, nullptr);
                    // Column 0 is off and columns 1 and 2 are on.
                    button.setToggleState (column > 0, juce::dontSendNotification);

                    if (column == 2)
                        button.setState (juce::Button::buttonDown);   // shows the over image
                }
            }

            add (std::make_unique<MenuSample> (comboStyle), { 200, 350, 160, 134 }, nullptr);
            add (std::make_unique<LabeledSlider> ("Brightness", nullptr), { 380, 350, 250, 30 }, nullptr);

            // 1030 x 140 holds the title pair up to x 1020 and the icons from y 110 to 135 local.
            add (std::make_unique<AssetSample>(), { 10, 500, 1030, 140 }, nullptr);

            // The test checks the files against this 1050 x 650 size.
            setSize (1050, 650);
        }

        ~Gallery() override
        {
            // Every child came through add(), so this clears the look-and-feel of each one.
            for (auto& c : owned)
                c->setLookAndFeel (nullptr);
        }

        void paint (juce::Graphics& g) override
        {
            // The test samples this colour at 1045,645, a spot outside every child: the asset
            // strip ends at y 640.
            g.fillAll (juce::Colour (0xFF2B2B2B));
        }

    private:
        template <typename ComponentType>
        ComponentType& add (std::unique_ptr<ComponentType> component, juce::Rectangle<int> bounds, juce::LookAndFeel* style)
        {
            auto& c = *component;
            c.setLookAndFeel (style);
            c.setBounds (bounds);
            addAndMakeVisible (c);
            owned.push_back (std::move (component));
            return c;
        }

        // position runs 0 to 1 over the -10 to 10 dB range, e.g. 0.25 gives -5 dB.
        juce::Slider& addKnob (KnobLookAndFeel& style, juce::Rectangle<int> bounds, double position, bool enabled)
        {
            auto& knob = add (std::make_unique<juce::Slider> (juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow),
                              bounds, &style);
            knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, 20);
            // An interval of 0 leaves the value continuous.
            knob.setRange (-10.0, 10.0, 0.0);
            knob.setNumDecimalPlacesToDisplay (0);
            knob.setTextValueSuffix (" dB");
            knob.setValue (-10.0 + 20.0 * position, juce::dontSendNotification);
            knob.setEnabled (enabled);
            return knob;
        }

        juce::TextButton& addTextButton (const juce::String& text, juce::Rectangle<int> bounds, bool on)
        {
            auto& button = add (std::make_unique<juce::TextButton> (text), bounds, &textButtonStyle);
            // Buttons toggle on click; the initial state is set without a notification.
            button.setClickingTogglesState (true);
            button.setToggleState (on, juce::dontSendNotification);
            return button;
        }

        // edges is a mask of JUCE's Button connected-edge flags, 0 for none; the same image is
        // given for the off and on states.
        void addImageButton (juce::LookAndFeel& style, const char* data, int size, juce::Rectangle<int> bounds, int edges)
        {
            auto& button = add (std::make_unique<juce::DrawableButton> ("image", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize),
                                bounds, &style);
            auto image = drawable (data, size);
            button.setImages (image.get(), nullptr, nullptr, nullptr, image.get());
            button.setConnectedEdges (edges);
        }

        // Styles are declared before owned, so owned and its children are destroyed first.
        std::vector<std::unique_ptr<KnobLookAndFeel>> knobStyles;
        TextButtonLookAndFeel textButtonStyle;
        ButtonLookAndFeel switchStyle;
        ComboBoxLookAndFeel comboStyle;
        std::vector<std::unique_ptr<juce::Component>> owned;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Gallery)
    };
}

#undef TQ7_BYTES

TEST (RenderGallery, WritesPngPicturesOfTheControls)
{
    const auto requested = juce::SystemStats::getEnvironmentVariable ("TQ7_RENDER_DIR", {});
    // An empty or unset TQ7_RENDER_DIR falls back to a temporary folder.
    const auto folder = requested.isNotEmpty() ? juce::File (requested) : testhelpers::makeTempFolder ("renders");
    ASSERT_TRUE (folder.createDirectory());

    Gallery gallery;

    for (auto scale : { 1.0f, 2.0f })
    {
        // At scale 2 the snapshot is 2100 x 1300, as checked below.
        const auto image = gallery.createComponentSnapshot (gallery.getLocalBounds(), true, scale);
        const auto file = folder.getChildFile (scale > 1.0f ? "controls@2x.png" : "controls.png");
        ASSERT_TRUE (testhelpers::writePng (image, file));

        const auto reread = juce::ImageFileFormat::loadFrom (file);
        EXPECT_EQ (reread.getWidth(), juce::roundToInt (1050 * scale));
        EXPECT_EQ (reread.getHeight(), juce::roundToInt (650 * scale));

        // The file shows the controls: the background where nothing is, each knob's own colour
        // on its knob, the white title among the pictures.
        auto scaled = [scale] (juce::Rectangle<int> area) { return (area.toFloat() * scale).toNearestInt(); };
        // At scale 2 the sampled point is 2090,1290.
        EXPECT_TRUE (pixels::near (reread, juce::roundToInt (1045 * scale), juce::roundToInt (645 * scale),
                                   juce::Colour (0xFF2B2B2B), 1));

        const std::pair<int, juce::uint32> knobColours[] { { 3, 0xFFD3B8D9 }, { 5, 0xFF5CC0B1 }, { 7, 0xFFF3818F } };

        // Each region is the top 100 pixels of the knob's 100 x 120 box, above its text box; at
        // scale 2 knob 3 becomes 680,20 with size 200 x 200.
        for (const auto& [knob, colour] : knobColours)
            EXPECT_TRUE (pixels::contains (reread, scaled ({ 10 + knob * 110, 10, 100, 100 }), juce::Colour (colour), 0x10))
                << "knob " << knob << " at scale " << scale;

        EXPECT_TRUE (pixels::contains (reread, scaled ({ 10, 500, 500, 100 }), juce::Colours::white, 0x10));
    }
}
