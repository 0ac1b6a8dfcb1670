/*
 * Gives the panel interface's virtual destructor its single out-of-line definition.
 */
#include "Editor/FactoryPanel.h"

FactoryPanel::~FactoryPanel() = default;
