#pragma once

#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace lan_testing
{
    /** A phone-like client: one TCP connection to 127.0.0.1 that sends raw bytes and reads
        replies, from the given local address (any of 127.0.0.0/8) or the system's choice. */
    class Client
    {
    public:
        explicit Client (uint16_t port, const std::string& fromAddress = {});
        ~Client();

        bool isConnected() const { return socket >= 0; }

        /** Sends everything; false when the peer has closed or reset the connection. */
        bool send (const std::string& bytes);

        /** Reads one reply (headers, then as many body bytes as its Content-Length says); empty
            when the connection closes first or nothing arrives within the time-out. */
        std::string readReply (std::chrono::milliseconds timeout = std::chrono::seconds (30));

        /** Waits until the server closes the connection; false when it is still open after the time-out. */
        bool waitForClose (std::chrono::milliseconds timeout);

        Client (const Client&) = delete;
        Client& operator= (const Client&) = delete;

    private:
        int socket = -1;
        std::string pending;
    };

    /** A POST request with the body and a Content-Length. */
    std::string postRequest (const std::string& path, const std::string& body);

    /** POSTs on a new connection and returns the raw reply. */
    std::string post (uint16_t port, const std::string& path, const std::string& body);

    /** Whether anything accepts a connection on 127.0.0.1 at the port. */
    bool isListening (uint16_t port);

    /** Listening sockets on 0.0.0.0 at the given ports, so that nothing else can bind them. */
    class HeldPorts
    {
    public:
        HeldPorts (uint16_t first, uint16_t last);
        ~HeldPorts();

        size_t size() const { return sockets.size(); }

    private:
        std::vector<int> sockets;
    };

    /** Raises the soft limit of open files to the hard limit. */
    void raiseOpenFileLimit();

    /** A JPEG of the given size with photo-like detail, and the same as a data URL. */
    juce::MemoryBlock makeJpeg (int width, int height, int seed = 1);
    std::string toDataUrl (const juce::MemoryBlock& jpeg);
}
