/*
 * Gives the factory panel hooks empty bodies, so the editor may call them freely.
 */
#include "Editor/NullPanel.h"

void NullPanel::editorResized() {}
void NullPanel::editorButtonClicked (juce::Button*) {}
