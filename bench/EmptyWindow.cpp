// A window of the framework with nothing in it, the size of the front panel: what any program
// of this framework costs when it shows a window and does nothing, for tq7_idle_window_bench.

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    class EmptyWindowApp : public juce::JUCEApplication
    {
    public:
        const juce::String getApplicationName() override { return "tq7 empty window"; }
        const juce::String getApplicationVersion() override { return "1"; }

        void initialise (const juce::String&) override
        {
            window = std::make_unique<juce::DocumentWindow> ("empty", juce::Colours::darkgrey,
                                                             juce::DocumentWindow::closeButton);
            window->setContentOwned (new juce::Component(), false);
            window->setContentComponentSize (1110, 660);
            window->setUsingNativeTitleBar (false);
            window->centreWithSize (window->getWidth(), window->getHeight());
            window->setVisible (true);
        }

        void shutdown() override { window = nullptr; }

    private:
        std::unique_ptr<juce::DocumentWindow> window;
    };
}

// Spelled out: the shared code's settings would leave the entry point to the plug-in's wrapper.
JUCE_CREATE_APPLICATION_DEFINE (EmptyWindowApp)
JUCE_MAIN_FUNCTION_DEFINITION
