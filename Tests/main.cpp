#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "SkipOrFail.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    // Nothing a test does may reach the real home folder: settings, documents and presets all
    // resolve below a private temporary home.
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("tq7-tests-" + juce::String (juce::Time::currentTimeMillis())
                                         + "-" + juce::String (juce::Random::getSystemRandom().nextInt()));
    base.createDirectory();
    setenv ("HOME", base.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", base.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DOCUMENTS_DIR", base.getChildFile ("Documents").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_RUNTIME_DIR", base.getChildFile ("run").getFullPathName().toRawUTF8(), 1);
    base.getChildFile ("run").createDirectory();

    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    // A skip that did not go through TQ7_SKIP still must not pass in CI.
    if (testhelpers::skipsAreFailures() && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0)
    {
        std::fprintf (stderr, "%d test(s) skipped, which fails when CI is set\n",
                      ::testing::UnitTest::GetInstance()->skipped_test_count());
        result = 1;
    }

    base.deleteRecursively();
    return result;
}
