#pragma once

#include "Editor/FactoryPanel.h"

/** The factory panel of this program: it ignores everything it is told. */
class NullPanel : public FactoryPanel
{
public:
    NullPanel() = default;

    void editorResized() override;
    void editorButtonClicked (juce::Button* button) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NullPanel)
};
