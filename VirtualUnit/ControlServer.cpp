/*
 * Serves a Unix stream socket on a background accept thread, one text command per connection.
 * start checks and prepares the path, binds it, limits access to the owner, opens a wake pipe and
 * launches acceptLoop. acceptLoop polls the listening socket and the pipe, caps the number of
 * clients served at once through the counter in Shared, and hands each client to a detached
 * thread. That thread reads one line, runs it through runCommand, sends the answer ended by ".\n"
 * and lowers the counter. stop wakes and joins the accept thread, waits a bounded time for
 * connections to drain, then closes the descriptors and unlinks the file; connection threads hold
 * Shared through a shared_ptr, so it outlives the server.
 */
#include "ControlServer.h"
#include "ControlCommands.h"
#include "SocketAddress.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace virtualunit
{
    namespace
    {
        // The check covers every byte buffered so far, the newline and anything after it included,
        // so a chunk holding more than this is refused even if the line itself was short.
        constexpr size_t maxCommandLength = 4096;
        // Connections served at once; a client beyond this gets "error: busy" and is closed.
        constexpr int maxConnections = 16;
        constexpr int ioTimeoutSeconds = 2;   // a client that neither writes nor reads is dropped
        // Upper bound on how long stop() waits for running connections; any still running
        // afterwards carry on in their detached threads.
        constexpr auto stopWait = std::chrono::seconds (4);
        const char* const endOfAnswer = ".\n";   // lets a client tell a whole answer from a cut one

        // A successful connect means a live server holds the path; a refused connect, or failing
        // to make the probe socket, counts as a stale file.
        bool someoneListensOn (const sockaddr_un& address)
        {
            const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return false;

            const bool connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
            ::close (fd);
            return connected;
        }

        // Retries partial sends until all is written; on an error or the send timeout it gives up
        // quietly, since there is nobody left to tell.
        void sendAll (int fd, const std::string& text)
        {
            size_t sent = 0;

            while (sent < text.size())
            {
                // MSG_NOSIGNAL: a client that went away must not kill the host with SIGPIPE.
                const auto n = ::send (fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);

                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return;

                sent += (size_t) n;
            }
        }

        /** Reads one line (or everything up to the client's end of writing); an error answer
            when none arrives. */
        bool receiveLine (int fd, std::string& line, std::string& failure)
        {
            // Preset for the recv error path, which also covers the two-second receive timeout
            // that acceptLoop sets on every client.
            failure = "error: no command line received\n";
            char buffer[512];

            while (line.find ('\n') == std::string::npos)
            {
                const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return false;
                // The client closed its writing side: what arrived so far, even nothing, is taken
                // as the line, so an empty connection runs an empty command.
                if (n == 0)
                    break;

                line.append (buffer, (size_t) n);

                if (line.size() > maxCommandLength)
                {
                    failure = "error: command longer than " + std::to_string (maxCommandLength) + " bytes\n";
                    return false;
                }
            }

            // Keeps the text before the first newline; without a newline find gives npos and
            // substr keeps the whole string.
            line = line.substr (0, line.find ('\n'));
            return true;
        }
    }

    // State shared with the connection threads: `stopping` doubles as the cancel flag for
    // runCommand, the counter is guarded by `lock`, and `idle` is signalled each time a connection
    // ends.
    struct ControlServer::Shared
    {
        std::atomic<bool> stopping { false };
        std::mutex lock;
        std::condition_variable idle;
        int activeConnections = 0;
    };

    ControlServer::ControlServer()
        : shared (std::make_shared<Shared>())
    {
    }

    ControlServer::~ControlServer()
    {
        stop();

        // stop() returns early in a forked child without joining, and destroying a still-joinable
        // std::thread would call std::terminate.
        if (acceptThread.joinable())   // only in a forked child, where the thread does not exist
            acceptThread.detach();
    }

    bool ControlServer::start (const std::string& path, std::string& error)
    {
        // A non-negative listenFd marks a running server.
        if (listenFd >= 0)
        {
            error = "already serving " + socketPath;
            return false;
        }

        sockaddr_un address;
        if (! makeSocketAddress (path, address))
        {
            // One byte of sun_path is kept for the terminating zero.
            error = "socket path must be 1 to " + std::to_string (sizeof (address.sun_path) - 1) + " characters";
            return false;
        }

        struct stat info;
        // lstat does not follow links, so a symlink at the path is refused as not being a socket.
        if (::lstat (path.c_str(), &info) == 0)
        {
            if (! S_ISSOCK (info.st_mode))
            {
                error = path + " exists and is not a socket";
                return false;
            }

            if (someoneListensOn (address))
            {
                error = "another process is serving " + path;
                return false;
            }

            ::unlink (path.c_str());   // left behind by a process that ended without cleaning up
        }

        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
        {
            error = std::string ("cannot make a socket: ") + std::strerror (errno);
            return false;
        }

        // chmod right after bind limits connecting to the owning user; the backlog is 8 pending
        // connections.
        if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
            || ::chmod (path.c_str(), 0600) != 0 || ::listen (fd, 8) != 0)
        {
            error = "cannot listen on " + path + ": " + std::strerror (errno);
            ::close (fd);
            return false;
        }

        // acceptLoop polls the read end; a byte written by stop() makes poll return so the thread
        // can be joined.
        if (::pipe2 (wakeFds, O_CLOEXEC) != 0)
        {
            error = std::string ("cannot make a pipe: ") + std::strerror (errno);
            ::close (fd);
            ::unlink (path.c_str());
            return false;
        }

        // Set before the thread starts, since acceptLoop reads listenFd and wakeFds and stop()
        // acts only when listenFd is set.
        listenFd = fd;
        socketPath = path;
        // A forked child shares these descriptors and the path; comparing pids keeps it from
        // closing them or unlinking the parent's socket.
        ownerPid = ::getpid();
        shared->stopping = false;

        try
        {
            acceptThread = std::thread ([this] { acceptLoop(); });
        }
        catch (const std::system_error& e)
        {
            error = std::string ("cannot start the server thread: ") + e.what();
            // No joinable thread here, so stop() skips the join and only closes and unlinks.
            stop();
            return false;
        }

        return true;
    }

    void ControlServer::stop()
    {
        if (listenFd < 0 || ::getpid() != ownerPid)
            return;

        shared->stopping = true;

        if (acceptThread.joinable())
        {
            const char wake = 1;
            // The write result is ignored; even a missed wake is covered, since acceptLoop also
            // checks `stopping` after each poll.
            [[maybe_unused]] const auto written = ::write (wakeFds[1], &wake, 1);
            acceptThread.join();
        }

        {
            std::unique_lock<std::mutex> sl (shared->lock);
            // The predicate guards against spurious wakeups; after stopWait it gives up with
            // connections still running.
            shared->idle.wait_for (sl, stopWait, [this] { return shared->activeConnections == 0; });
        }

        ::close (listenFd);
        ::close (wakeFds[0]);
        ::close (wakeFds[1]);
        // Reset so that a later stop(), such as the destructor's, returns at once and start() may
        // be called again.
        listenFd = wakeFds[0] = wakeFds[1] = -1;
        ::unlink (socketPath.c_str());
    }

    void ControlServer::acceptLoop()
    {
        for (;;)
        {
            // Rebuilt on each pass because poll writes revents into the array.
            pollfd fds[2] { { listenFd, POLLIN, 0 }, { wakeFds[0], POLLIN, 0 } };

            if (::poll (fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                return;
            }

            // Any event on the pipe, hangup or error included, ends the loop.
            if (fds[1].revents != 0 || shared->stopping)
                return;

            if ((fds[0].revents & POLLIN) == 0)
                continue;

            const int client = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;

            // With these timeouts recv and send fail after two seconds, so a silent client frees
            // its slot.
            const timeval timeout { ioTimeoutSeconds, 0 };
            ::setsockopt (client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
            ::setsockopt (client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));

            {
                std::lock_guard<std::mutex> sl (shared->lock);

                // Checking and raising the counter in one locked block keeps the cap exact when
                // clients arrive together.
                if (shared->activeConnections >= maxConnections)
                {
                    sendAll (client, std::string ("error: busy\n") + endOfAnswer);
                    ::close (client);
                    continue;
                }

                ++shared->activeConnections;
            }

            // The connection thread holds `Shared`, never the server itself.
            auto serve = [state = shared, client]
            {
                std::string line, failure;
                // Passing `stopping` lets a "wait" command end early once stop() begins.
                const auto answer = receiveLine (client, line, failure) ? runCommand (line, &state->stopping) : failure;
                sendAll (client, answer + endOfAnswer);
                ::close (client);

                // Lowered under the lock and notified so that the wait in stop() sees the new
                // count.
                std::lock_guard<std::mutex> sl (state->lock);
                --state->activeConnections;
                state->idle.notify_all();
            };

            try
            {
                std::thread (serve).detach();
            }
            catch (const std::system_error&)
            {
                // With no thread available the client is served on the accept thread, which
                // accepts nobody else until it finishes.
                serve();
            }
        }
    }
}
