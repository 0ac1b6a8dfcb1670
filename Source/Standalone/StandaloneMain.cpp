// The program's entry point: the framework creates the application object.

#include "StandaloneApp.h"

JUCE_CREATE_APPLICATION_DEFINE (TonewellEqStandaloneApp)
