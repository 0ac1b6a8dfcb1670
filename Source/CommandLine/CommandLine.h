#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

// kelvara-tq7: the unit from a terminal and from scripts. The program's main() only wires this
// to the console and to Ctrl-C, so that the tests run every command in-process.

namespace commandline
{
    enum ExitCode
    {
        done = 0,
        unitFailed = 1,     // the unit refused, did not answer or went away
        badUsage = 2,       // bad arguments, an unknown control or a bad value
        unitUnavailable = 3 // no such unit, or a window or another command holds it
    };

    /** Where the program's text goes, one complete line per call (without its line end), and
        where `-` reads from and writes to: standard input, and standard output byte for byte. */
    struct Console
    {
        std::function<void (const juce::String&)> out;
        std::function<void (const juce::String&)> err;
        std::function<void (const juce::MemoryBlock&)> outBytes = {};
        std::function<juce::MemoryBlock()> readInput = {};
    };

    /** Runs one command, given the arguments after the program's name, and returns its exit
        code. Call it on the message thread. `watch` runs until `stop` becomes true. */
    int run (const juce::StringArray& args, const Console& console, const std::atomic<bool>& stop);

    /** The --help text. */
    juce::String usage();
}
