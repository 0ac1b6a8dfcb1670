/*
 * Client side of the control socket. runCli reads the leading options and joins the remaining
 * words into one command line. It then picks a socket path: the --socket option, else
 * TQ7_VIRTUAL_CONTROL, else the single live socket found under /tmp. sendCommand connects to that
 * path, retrying while the socket is missing or refusing, sends the line with a newline,
 * half-closes its write side and reads until the server closes. An answer counts only if it ends
 * in a line holding a single dot, which is stripped before the answer is returned. Answers that
 * start with "error:" give exit status 1, while usage and connection problems give status 2.
 */
#include "ControlClient.h"
#include "SocketAddress.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace virtualunit
{
    namespace
    {
        // Printed unchanged for --help or -h, which exit with status 0 before any socket is looked
        // for.
        const char* const usageText =
R"(Usage: tq7-virtual [--socket PATH] [--connect-timeout MS] COMMAND [ARGUMENTS]

Drives the virtual TQ7 units of a program started with the virtual-unit library
(tools/with-virtual-unit.sh PROGRAM). The control socket is PATH, else the
environment variable TQ7_VIRTUAL_CONTROL, else the only live /tmp/tq7-virtual-*.sock.
--connect-timeout MS keeps trying to connect for that long (default 0).

Commands and their answers (numbers are decimal unless said otherwise):
  list                          one line per unit:
                                SERIAL plugged|unplugged FIRMWARE|silent OPEN_HANDLES REPLY_DELAY_MS WRITE_TIME_MS
  add SERIAL [--firmware X.Y.Z|silent] [--delay MS] [--write-time MS]
                                adds a plugged unit (default firmware 0.4.6)           -> ok
  plug SERIAL / unplug SERIAL   connects or pulls the unit's cable                     -> ok
  firmware SERIAL X.Y.Z|silent  version it reports; silent never answers version requests -> ok
  delay SERIAL MS               delay of its replies to version and state requests     -> ok
  writetime SERIAL MS           how long it takes to accept each report (a real unit about 1);
                                the program's write waits that long, and the report is
                                logged when it has been accepted                       -> ok
  turn SERIAL INDEX VALUE [REPORT_ID]
                                as if a control were turned on the unit: updates its
                                state and sends REPORT_ID (default 2), INDEX, VALUE
                                -> the time the notification was sent, in microseconds
  state SERIAL                  the 37 state bytes, on one line separated by blanks
  reports SERIAL [--since N]    every report the unit received since it was last cleared,
                                from number N on, one per line:
                                NUMBER TIME_US BYTE BYTE ...   (bytes in two-digit hex)
  setvalues SERIAL [--since N]  the set-value reports among them:
                                NUMBER TIME_US INDEX VALUE
  clear SERIAL                  empties both logs; numbering starts again at 0         -> ok
  wait SERIAL COUNT TIMEOUT_MS  waits until the log holds at least COUNT reports
                                -> ok COUNT_NOW, or an error when the time-out passes
  now                           the current time in microseconds

Times are microseconds of the system's monotonic clock (CLOCK_MONOTONIC).
A command that fails prints "error: REASON" on standard error.
Exit status: 0 done, 1 the command failed, 2 bad usage or no program to talk to.
)";

        // Opens a close-on-exec stream socket and connects it. On failure it closes the socket but
        // puts back the errno of the failing call, so callers can still tell ENOENT or
        // ECONNREFUSED from other errors.
        int connectTo (const sockaddr_un& address)
        {
            const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

            if (fd >= 0 && ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
                return fd;

            // close may overwrite errno, so the reason is saved before it runs.
            const auto reason = errno;
            if (fd >= 0)
                ::close (fd);
            errno = reason;
            return -1;
        }

        /** The control sockets under /tmp that a program is serving. */
        std::vector<std::string> liveSockets()
        {
            std::vector<std::string> live;
            glob_t found {};

            // When nothing matches, glob returns nonzero, and an absence of sockets simply gives
            // an empty list; globfree runs on either path.
            if (::glob ("/tmp/tq7-virtual-*.sock", 0, nullptr, &found) == 0)
            {
                for (size_t i = 0; i < found.gl_pathc; ++i)
                {
                    sockaddr_un address;
                    // A path too long for sun_path is skipped without a message.
                    if (! makeSocketAddress (found.gl_pathv[i], address))
                        continue;

                    // A socket file counts only if a connection succeeds, so a file left behind by
                    // a program that is no longer serving is not listed.
                    const int fd = connectTo (address);
                    if (fd >= 0)
                    {
                        // A connection without a command costs the server one "error" answer.
                        ::shutdown (fd, SHUT_WR);
                        ::close (fd);
                        live.push_back (found.gl_pathv[i]);
                    }
                }
            }

            ::globfree (&found);
            return live;
        }
    }

    bool sendCommand (const std::string& path, const std::string& line, int connectTimeoutMs,
                      std::string& answer, std::string& error)
    {
        sockaddr_un address;
        if (! makeSocketAddress (path, address))
        {
            error = "socket path must be 1 to " + std::to_string (sizeof (address.sun_path) - 1) + " characters";
            return false;
        }

        // A negative time-out is treated as 0, which means a single connect attempt with no retry.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (0, connectTimeoutMs));
        int fd = -1;

        for (;;)
        {
            fd = connectTo (address);
            if (fd >= 0)
                break;

            const auto reason = errno;
            // Only a missing socket file or a refused connection can clear up while the program
            // starts. Any other error fails at once, without waiting out the deadline.
            const bool mayAppear = reason == ENOENT || reason == ECONNREFUSED;

            if (! mayAppear || std::chrono::steady_clock::now() >= deadline)
            {
                error = "cannot connect to " + path + ": " + std::strerror (reason);
                return false;
            }

            // Retries every 50 ms until the deadline. For example, a 200 ms time-out gives about
            // five attempts.
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        const auto request = line + "\n";
        size_t sent = 0;

        while (sent < request.size())
        {
            // MSG_NOSIGNAL makes a peer that has closed show up as an EPIPE error instead of a
            // SIGPIPE that would end the tool.
            const auto n = ::send (fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);

            if (n < 0 && errno == EINTR)
                continue;

            // A zero return also counts as failure, so the loop cannot spin without making
            // progress.
            if (n <= 0)
            {
                error = std::string ("cannot send the command: ") + std::strerror (errno);
                ::close (fd);
                return false;
            }

            sent += (size_t) n;
        }

        ::shutdown (fd, SHUT_WR);
        // After the half-close the server sees the end of the request. The answer is everything
        // that arrives until the server closes its side.
        answer.clear();
        char buffer[4096];

        for (;;)
        {
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0)
            {
                error = std::string ("cannot read the answer: ") + std::strerror (errno);
                ::close (fd);
                return false;
            }

            if (n == 0)
                break;

            answer.append (buffer, (size_t) n);
        }

        ::close (fd);

        // Every answer ends with a line holding a single dot.
        const std::string endOfAnswer = ".\n";
        // The answer must end in ".\n", and that dot must stand on its own line: it is either the
        // whole answer or follows a newline. For example, "ok\n.\n" passes, while "ok.\n" fails
        // because the character before ".\n" is 'k'.
        const bool complete = answer.size() >= endOfAnswer.size()
                           && answer.compare (answer.size() - endOfAnswer.size(), endOfAnswer.size(), endOfAnswer) == 0
                           && (answer.size() == endOfAnswer.size() || answer[answer.size() - endOfAnswer.size() - 1] == '\n');

        if (! complete)
        {
            error = "the program closed the connection before the answer was complete";
            return false;
        }

        // Removes only the terminator: "ok\n.\n" becomes "ok\n".
        answer.resize (answer.size() - endOfAnswer.size());

        return true;
    }

    int runCli (const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
    {
        std::string socketPath;
        int connectTimeoutMs = 0;
        size_t i = 0;

        auto usageError = [&err] (const std::string& text)
        {
            err << "tq7-virtual: " << text << "\n(tq7-virtual --help lists the commands)\n";
            return 2;
        };

        // Options are read only while a word starts with "-". The first other word starts the
        // command, so later words such as "--since" go to the command unchanged.
        for (; i < arguments.size() && arguments[i].rfind ("-", 0) == 0; ++i)
        {
            const auto& option = arguments[i];

            if (option == "--help" || option == "-h")
            {
                out << usageText;
                return 0;
            }

            if (option == "--socket" || option == "--connect-timeout")
            {
                // An option given last, without a value, is a usage error.
                if (i + 1 >= arguments.size())
                    return usageError (option + " needs a value");

                const auto& value = arguments[++i];

                if (option == "--socket")
                {
                    socketPath = value;
                }
                else
                {
                    char* end = nullptr;
                    const auto ms = std::strtol (value.c_str(), &end, 10);

                    // strtol stops at the first non-digit, so checking *end ensures the whole word
                    // was a number: "10x" and "" are refused. The upper bound is one hour.
                    if (value.empty() || *end != 0 || ms < 0 || ms > 3600000)
                        return usageError ("--connect-timeout takes 0 to 3600000 milliseconds");

                    connectTimeoutMs = (int) ms;
                }

                continue;
            }

            return usageError ("unknown option " + option);
        }

        if (i >= arguments.size())
            return usageError ("no command given");

        std::string line;
        for (; i < arguments.size(); ++i)
        {
            const auto& word = arguments[i];

            // The words are joined with single blanks, and the server splits them again on
            // whitespace. A blank inside a word would therefore change the argument count, so such
            // words are refused, as are empty ones, which would vanish.
            if (word.empty() || word.find_first_of (" \t\r\n") != std::string::npos)
                return usageError ("arguments may not be empty or contain blanks: \"" + word + "\"");

            line += (line.empty() ? "" : " ") + word;
        }

        // The environment is consulted only when --socket was not given.
        if (socketPath.empty())
            if (const char* fromEnvironment = std::getenv ("TQ7_VIRTUAL_CONTROL"))
                socketPath = fromEnvironment;

        if (socketPath.empty())
        {
            const auto live = liveSockets();

            // No live socket, or more than one, cannot be resolved automatically; the message
            // lists every candidate that was found.
            if (live.size() != 1)
            {
                std::string text = live.empty() ? "no program with virtual units found under /tmp"
                                                : "several programs with virtual units run:";
                for (const auto& path : live)
                    text += " " + path;
                return usageError (text + "; give --socket PATH or set TQ7_VIRTUAL_CONTROL");
            }

            socketPath = live.front();
        }

        std::string answer, error;
        if (! sendCommand (socketPath, line, connectTimeoutMs, answer, error))
        {
            err << "tq7-virtual: " << error << "\n";
            // Connection and transport failures share exit status 2 with usage errors.
            return 2;
        }

        // A failed command arrives as an answer that starts with "error:". It is passed on to err
        // unchanged, with status 1.
        if (answer.rfind ("error:", 0) == 0)
        {
            err << answer;
            return 1;
        }

        out << answer;
        return 0;
    }
}
