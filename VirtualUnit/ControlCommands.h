#pragma once

#include "VirtualUnit.h"

#include <atomic>
#include <string>
#include <vector>

// The text commands that drive the virtual units of a process from outside it (through the
// control socket and the tq7-virtual tool). Every answer is lines of text; a command that cannot
// be carried out answers one line starting with "error: ".

namespace virtualunit
{
    /** Runs one command line ("list", "turn TQ7-0001 3 24", ...) against the registry. A "wait"
        gives up early when `cancel` becomes true. */
    std::string runCommand (const std::string& line, const std::atomic<bool>* cancel = nullptr);

    /** Reads a unit list such as "ABC:0.4.6,XYZ:silent,OLD:0.5.0": serial numbers, each optionally
        followed by ':' and a firmware version or "silent" (no answer to version requests).
        Entries that cannot be used are left out and described in `errors`. */
    std::vector<UnitConfig> parseUnitList (const std::string& text, std::vector<std::string>& errors);
}
