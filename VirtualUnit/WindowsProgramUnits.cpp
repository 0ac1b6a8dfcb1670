// The virtual units of the Windows program's virtual flavour, which links them in place of hidapi
// (Windows has no LD_PRELOAD). At start it adds the units named in TQ7_VIRTUAL_UNITS (as the
// preload library does on Linux) and, when TQ7_VIRTUAL_CONTROL names a port, serves the same text
// commands as the control socket on 127.0.0.1 at that port: one command line per connection, the
// answer, then ".\n". Unix sockets are not there under every Windows (nor under Wine), TCP is.

#include "ControlCommands.h"
#include "VirtualUnit.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{
    constexpr size_t maxCommandLength = 4096;
    constexpr DWORD ioTimeoutMs = 2000;   // a client that neither writes nor reads is dropped

    void report (const std::string& text)
    {
        std::fprintf (stderr, "tq7-virtual: %s\n", text.c_str());
    }

    void sendAll (SOCKET client, const std::string& text)
    {
        size_t sent = 0;

        while (sent < text.size())
        {
            const auto n = ::send (client, text.data() + sent, (int) (text.size() - sent), 0);

            if (n <= 0)
                return;

            sent += (size_t) n;
        }
    }

    std::string answerOneCommand (SOCKET client)
    {
        std::string line;
        char buffer[512];

        while (line.find ('\n') == std::string::npos)
        {
            const auto n = ::recv (client, buffer, sizeof (buffer), 0);

            if (n <= 0)
                break;

            line.append (buffer, (size_t) n);

            if (line.size() > maxCommandLength)
                return "error: command longer than " + std::to_string (maxCommandLength) + " bytes\n";
        }

        if (line.empty())
            return "error: no command line received\n";

        return virtualunit::runCommand (line.substr (0, line.find ('\n')));
    }

    void serve (SOCKET listener)
    {
        for (;;)
        {
            const auto client = ::accept (listener, nullptr, nullptr);

            if (client == INVALID_SOCKET)
                return;

            ::setsockopt (client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*> (&ioTimeoutMs), sizeof (ioTimeoutMs));
            ::setsockopt (client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*> (&ioTimeoutMs), sizeof (ioTimeoutMs));

            // A "wait" may take seconds; the other commands must not queue behind it.
            std::thread ([client]
            {
                sendAll (client, answerOneCommand (client) + ".\n");
                ::shutdown (client, SD_SEND);
                ::closesocket (client);
            }).detach();
        }
    }

    bool startServer (const std::string& portText, std::string& error)
    {
        char* end = nullptr;
        const auto port = std::strtol (portText.c_str(), &end, 10);

        if (end == portText.c_str() || *end != 0 || port <= 0 || port > 65535)
        {
            error = "TQ7_VIRTUAL_CONTROL must be a port number, not \"" + portText + "\"";
            return false;
        }

        WSADATA data;
        if (::WSAStartup (MAKEWORD (2, 2), &data) != 0)
        {
            error = "cannot start Windows sockets";
            return false;
        }

        const auto listener = ::socket (AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (listener == INVALID_SOCKET)
        {
            error = "cannot make a socket";
            return false;
        }

        // Only this computer may drive the units, and no other program may take the port over.
        BOOL exclusive = TRUE;
        ::setsockopt (listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*> (&exclusive), sizeof (exclusive));

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((u_short) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        if (::bind (listener, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
            || ::listen (listener, 8) != 0)
        {
            error = "cannot listen on 127.0.0.1:" + portText;
            ::closesocket (listener);
            return false;
        }

        // The server lives as long as the program; the system closes the socket at exit.
        std::thread (serve, listener).detach();
        return true;
    }

    struct ProgramUnits
    {
        ProgramUnits()
        {
            virtualunit::Registry::instance();

            const char* list = std::getenv ("TQ7_VIRTUAL_UNITS");
            std::vector<std::string> errors;
            const auto configs = virtualunit::parseUnitList (list != nullptr ? list : "TQ7-0001", errors);

            for (const auto& error : errors)
                report ("TQ7_VIRTUAL_UNITS: " + error);

            for (const auto& config : configs)
                virtualunit::Registry::instance().add (config);

            const char* control = std::getenv ("TQ7_VIRTUAL_CONTROL");
            std::string error;

            if (control == nullptr || *control == 0)
                report (std::to_string (configs.size()) + " virtual unit(s), no control port");
            else if (startServer (control, error))
                report (std::to_string (configs.size()) + " virtual unit(s), control port 127.0.0.1:" + control);
            else
                report ("no control port: " + error);
        }
    };

    const ProgramUnits programUnits;
}
