#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "SkipOrFail.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace
{
    void setVariable (const char* name, const juce::File& value)
    {
       #if JUCE_WINDOWS
        _putenv_s (name, value.getFullPathName().toRawUTF8());
       #else
        setenv (name, value.getFullPathName().toRawUTF8(), 1);
       #endif
    }
}

int main (int argc, char** argv)
{
    // Nothing a test does may reach the real home folder: settings, documents and presets all
    // resolve below a private temporary home.
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("tq7-tests-" + juce::String (juce::Time::currentTimeMillis())
                                         + "-" + juce::String (juce::Random::getSystemRandom().nextInt()));
    base.createDirectory();
    setVariable ("HOME", base);
    setVariable ("XDG_CONFIG_HOME", base.getChildFile (".config"));
    setVariable ("XDG_DOCUMENTS_DIR", base.getChildFile ("Documents"));
    setVariable ("XDG_RUNTIME_DIR", base.getChildFile ("run"));
    base.getChildFile ("run").createDirectory();

    // The unit locks are machine-wide: this run's are kept apart from any other's.
    setVariable ("TQ7_LOCK_SCOPE", base);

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
