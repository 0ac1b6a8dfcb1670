#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** An exchangeable extension of the main editor: it hears of every layout pass and of every
    button click the editor receives. */
class FactoryPanel
{
public:
    virtual ~FactoryPanel();

    virtual void editorResized() = 0;
    virtual void editorButtonClicked (juce::Button* button) = 0;
};
