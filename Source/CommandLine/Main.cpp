#include "CommandLine/CommandLine.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>

#if JUCE_WINDOWS
 #include <fcntl.h>
 #include <io.h>
#endif

namespace
{
    std::atomic<bool> stopRequested { false };

    extern "C" void requestStop (int) { stopRequested = true; }
}

int main (int argc, char* argv[])
{
    // Ctrl-C ends watch with success; the command itself notices and closes the unit.
   #if JUCE_WINDOWS
    std::signal (SIGINT, requestStop);
    std::signal (SIGTERM, requestStop);
   #else
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
   #endif

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // The parameter set needs the message manager; no window is ever opened.
    juce::ScopedJuceInitialiser_GUI juce;

   #if JUCE_WINDOWS
    // A preset read from or written to "-" keeps its bytes, CR LF included.
    _setmode (_fileno (stdin), _O_BINARY);
   #endif

    const commandline::Console console {
        [] (const juce::String& line) { std::cout << line << std::endl; },
        [] (const juce::String& line) { std::cerr << line << std::endl; },
        [] (const juce::MemoryBlock& bytes)
        {
           #if JUCE_WINDOWS
            std::cout.flush();
            _setmode (_fileno (stdout), _O_BINARY);
           #endif
            std::cout.write (static_cast<const char*> (bytes.getData()), (std::streamsize) bytes.getSize());
            std::cout.flush();
        },
        []
        {
            const std::string all { std::istreambuf_iterator<char> (std::cin), std::istreambuf_iterator<char>() };
            return juce::MemoryBlock (all.data(), all.size());
        }
    };

    return commandline::run (args, console, stopRequested);
}
