// What the whole standalone program costs with its window open and nothing happening, against a
// window of the framework with nothing in it on the same display (tq7_empty_window). Each runs
// as a process of its own with a temporary home folder; the CPU time of all its threads is read
// from /proc over the measured span, after a settling time.
//   tq7_idle_window_bench [SECONDS]     (needs a display; under xvfb-run on a machine without one)

#include "Hardware/UnitLock.h"
#include "Plugin/PluginProcessor.h"
#include "Standalone/PluginHolder.h"
#include "Standalone/StandaloneApp.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    /** Nanoseconds on a CPU of every thread of a process so far. */
    double cpuSecondsOf (pid_t pid)
    {
        double total = 0.0;
        std::error_code error;

        for (const auto& task : fs::directory_iterator ("/proc/" + std::to_string (pid) + "/task", error))
        {
            std::ifstream schedstat (task.path() / "schedstat");
            unsigned long long runNanoseconds = 0;

            if (schedstat >> runNanoseconds)
                total += (double) runNanoseconds / 1.0e9;
        }

        return total;
    }

    struct Program
    {
        const char* label;
        std::string path;
        std::vector<std::pair<std::string, std::string>> environment;
        std::string connectTo;   // a unit the program connects to at start, as it does after a restart
    };

    /** The settings a program leaves behind when it quits connected to `displayName`: at its next
        start it opens that unit again. */
    void writeSettingsConnectedTo (const fs::path& home, const std::string& displayName)
    {
        juce::XmlElement state (storedStateTag);
        auto* device = state.createNewChildElement (AudioPluginAudioProcessor::deviceNodeType);
        device->setAttribute (AudioPluginAudioProcessor::deviceNameProperty, juce::String (displayName));
        device->setAttribute (AudioPluginAudioProcessor::autoConnectProperty, "on");

        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (state, block);

        // Where and how the program keeps its settings, under the program's own home folder.
        const juce::String name ("Kelvara TQ7 Control");
        const auto options = TonewellEqStandaloneApp::makeSettingsOptions (name);
        const auto file = juce::File (juce::String (home.string())).getChildFile ("." + name).getChildFile (name + options.filenameSuffix);
        file.getParentDirectory().createDirectory();
        juce::PropertiesFile settings (file, options);
        settings.setValue (juce::TonewellEqPluginHolder::stateKey, block.toBase64Encoding());
        settings.saveIfNeeded();
    }

    /** Percent of one core the program uses over `seconds`, after `settleSeconds`; -1 when it
        could not be started or ended early. */
    double idlePercent (const Program& program, const fs::path& home, int settleSeconds, int seconds)
    {
        fs::create_directories (home);

        if (! program.connectTo.empty())
            writeSettingsConnectedTo (home, program.connectTo);

        const auto pid = fork();

        if (pid < 0)
            return -1.0;

        if (pid == 0)
        {
            setenv ("HOME", home.c_str(), 1);
            setenv ("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
            setenv ("XDG_DOCUMENTS_DIR", (home / "Documents").c_str(), 1);
            setenv ("TQ7_LOCK_SCOPE", (home / "locks").c_str(), 1);

            for (const auto& [name, value] : program.environment)
                setenv (name.c_str(), value.c_str(), 1);

            execl (program.path.c_str(), program.path.c_str(), (char*) nullptr);
            _exit (127);
        }

        std::this_thread::sleep_for (std::chrono::seconds (settleSeconds));

        int status = 0;
        auto ended = waitpid (pid, &status, WNOHANG) == pid;
        double percent = -1.0;

        // A program that should hold a unit by now holds its lock (in the scope of its own home).
        if (! ended && ! program.connectTo.empty())
        {
            setenv ("TQ7_LOCK_SCOPE", (home / "locks").c_str(), 1);
            const auto serial = juce::String (program.connectTo).fromLastOccurrenceOf (" ", false, false);

            if (! UnitLock::isHeldByAnyone (serial))
            {
                std::fprintf (stderr, "  %s: the unit was not opened\n", program.label);
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
                return -1.0;
            }
        }

        if (! ended)
        {
            const auto start = std::chrono::steady_clock::now();
            const auto cpuStart = cpuSecondsOf (pid);
            std::this_thread::sleep_for (std::chrono::seconds (seconds));
            const auto cpu = cpuSecondsOf (pid) - cpuStart;
            const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            ended = waitpid (pid, &status, WNOHANG) == pid;

            if (! ended)
                percent = 100.0 * cpu / wall;
        }

        if (! ended)
        {
            kill (pid, SIGTERM);

            // A program that does not quit within 10 s is ended.
            for (int i = 0; i < 100 && waitpid (pid, &status, WNOHANG) != pid; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (100));

            if (kill (pid, 0) == 0)
            {
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
            }
        }

        return percent;
    }
} // namespace

int main (int argc, char** argv)
{
    const auto seconds = argc > 1 ? std::atoi (argv[1]) : 20;

    if (argc > 2 || seconds <= 0)
    {
        std::fprintf (stderr, "usage: tq7_idle_window_bench [SECONDS]\n");
        return 2;
    }

    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::fprintf (stderr, "tq7_idle_window_bench needs a display: run it under xvfb-run -a\n");
        return 2;
    }

    const auto home = fs::temp_directory_path() / ("tq7-idle-bench-" + std::to_string (getpid()));
    constexpr int settleSeconds = 5;

    const Program empty { "framework window with nothing in it", TQ7_EMPTY_WINDOW_PATH, {}, {} };
    const Program alone { "the program, no unit present", TQ7_STANDALONE_PATH, {}, {} };
    const Program withUnit { "the program, a virtual unit present (not chosen)", TQ7_STANDALONE_PATH,
                             { { "LD_PRELOAD", TQ7_VIRTUAL_PRELOAD_PATH }, { "TQ7_VIRTUAL_UNITS", "IDLE-1" },
                               { "TQ7_VIRTUAL_QUIET", "1" } }, {} };
    const Program connected { "the program, connected to a virtual unit", TQ7_STANDALONE_PATH,
                              { { "LD_PRELOAD", TQ7_VIRTUAL_PRELOAD_PATH }, { "TQ7_VIRTUAL_UNITS", "IDLE-2" },
                                { "TQ7_VIRTUAL_QUIET", "1" } },
                              "Kelvara_TQ7 IDLE-2" };

    std::printf ("idle with the window open, %d s each after %d s to settle, on DISPLAY %s:\n", seconds,
                 settleSeconds, std::getenv ("DISPLAY"));

    const auto base = idlePercent (empty, home / "empty", settleSeconds, seconds);
    std::printf ("  %-52s %.3f %% of one core\n", empty.label, base);

    auto ok = base >= 0.0;

    for (const auto* program : { &alone, &withUnit, &connected })
    {
        const auto percent = idlePercent (*program, home / program->label, settleSeconds, seconds);
        ok = ok && percent >= 0.0;

        if (percent < 0.0 || base <= 0.0)
            std::printf ("  %-52s could not be measured\n", program->label);
        else
            std::printf ("  %-52s %.3f %% of one core, %.2f times the empty window (target <= 1.1)\n",
                         program->label, percent, percent / base);
    }

    std::error_code error;
    fs::remove_all (home, error);
    return ok ? 0 : 1;
}
