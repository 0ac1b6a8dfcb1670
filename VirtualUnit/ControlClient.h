#pragma once

#include <ostream>
#include <string>
#include <vector>

// The client side of the control socket: what the tq7-virtual tool does.

namespace virtualunit
{
    /** Sends one command line to the control socket at `path` and collects the whole answer.
        Keeps trying to connect for `connectTimeoutMs` (the program may not have opened its socket
        yet); false with a reason in `error` when nothing answers. */
    bool sendCommand (const std::string& path, const std::string& line, int connectTimeoutMs,
                      std::string& answer, std::string& error);

    /** The tq7-virtual tool: `arguments` are its command-line arguments without the program name.
        The answer goes to `out`, an error answer or a usage error to `err`. Returns the exit code:
        0 done, 1 the command failed, 2 bad usage or no program to talk to. */
    int runCli (const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
}
