#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>

// A Unix domain socket that takes one text command per connection, runs it with runCommand and
// answers in text. Each connection is served on its own short-lived thread, so that a client
// waiting for reports does not hold up the others.

namespace virtualunit
{
    class ControlServer
    {
    public:
        ControlServer();
        ~ControlServer();

        /** Listens on `path`. Refuses (with a reason in `error`) a path that another process is
            serving or that holds something other than a socket; a stale socket file is replaced. */
        bool start (const std::string& path, std::string& error);

        /** Stops listening, lets running commands finish (a few seconds at most) and removes the
            socket file. Harmless when not started; does nothing in a forked child. */
        void stop();

        const std::string& path() const { return socketPath; }

    private:
        struct Shared;

        void acceptLoop();

        std::shared_ptr<Shared> shared;
        std::string socketPath;
        int listenFd = -1;
        int wakeFds[2] { -1, -1 };
        pid_t ownerPid = 0;
        std::thread acceptThread;

        ControlServer (const ControlServer&) = delete;
        ControlServer& operator= (const ControlServer&) = delete;
    };
}
