#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace lan_testing
{
    /** A client that opens many connections to 127.0.0.1:port from a given local address and
        never sends a byte on them; when reopening, it opens a new one at once for each that the
        server closes. Runs on a thread of its own until destroyed; needs a descriptor for each
        connection. */
    class IdleConnectionFlood
    {
    public:
        enum class Dropped { reopened, left };

        IdleConnectionFlood (std::uint16_t port, int connections, const std::string& fromAddress,
                             Dropped whenDropped = Dropped::reopened);
        ~IdleConnectionFlood();

        /** How many of the connections have been established at least once. */
        int numEstablished() const { return established; }

        bool isHoldingAll() const { return established == (int) sockets.size(); }

        /** How many connections the server has closed so far. */
        int closedByServer() const { return closed; }

        IdleConnectionFlood (const IdleConnectionFlood&) = delete;
        IdleConnectionFlood& operator= (const IdleConnectionFlood&) = delete;

    private:
        void run();

        const std::uint16_t port;
        const std::string from;
        const Dropped whenDropped;
        std::vector<int> sockets;
        std::atomic<bool> stopping { false };
        std::atomic<int> established { 0 }, closed { 0 };
        std::thread thread;
    };
}
