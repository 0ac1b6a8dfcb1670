// Writes the settings file over and over, as the program does, until it is killed; the test
// that kills it checks that the file is whole every time.
//   tq7_settings_writer FILE

#include "Helpers/SettingsPayload.h"
#include "Standalone/StandaloneApp.h"
#include "Standalone/StateSaver.h"

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    juce::PropertiesFile settings (juce::File (juce::CharPointer_UTF8 (argv[1])),
                                   TonewellEqStandaloneApp::makeSettingsOptions ("Kelvara TQ7 Control"));

    // Goes on from the round the file holds, so that each run leaves newer values.
    for (auto round = juce::jmax (0, settingspayload::roundOf (settings.getValue (settingspayload::key))) + 1;; ++round)
        juce::TonewellEqStateSaver::writeToSettings (settings, settingspayload::key, settingspayload::valueFor (round));
}
