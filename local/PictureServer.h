#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

/** The LAN picture server: HTTP/1.1 on all local addresses, with one resource, POST "/picture".

    start binds the port, calls back with the bound port on the calling thread and then serves
    requests on that thread, one at a time, until stop is called; a port that cannot be bound makes
    start throw. Requests to anything but the resource are answered 404 without reaching the
    handler. The headers of a request must arrive within the request time-out, its body within the
    content time-out; bodies above the body limit are answered 413. A body takes memory as its
    bytes arrive, not as its Content-Length announces. A failure while serving one connection
    ends that connection only.

    Clients on the network cannot make the server hold memory or connections for long: a body
    that arrives slower than the minimum rate over one rate window is dropped (time spent in the
    handler, when no body can arrive, does not count); bytes that would take the unfinished
    bodies of all connections past their budget, or those of one address past its share of it,
    are answered 503. A connection reaches the server once its first bytes have come, or about a
    second (at least the grace period) after it opened without them. Connections that wait for a
    request cannot keep others out: a newcomer that finds the server full takes the place of the
    connection that has waited longest, once that one has waited out the grace period. One
    address holds no more than its share of the connections, busy or waiting: its newcomer takes
    the place of one of its waiting connections, or is closed (see ConnectionRoster). While every
    place is taken otherwise, new connections wait, unaccepted. */
class PictureServer
{
public:
    /** Gets the body of one POST "/picture", which it may change as it reads it in place, and
        writes the whole reply, status line and headers included, into reply. */
    using Handler = std::function<void (std::string& body, std::string& reply)>;

    static constexpr std::chrono::milliseconds defaultRequestTimeout { std::chrono::seconds (5) };
    static constexpr std::chrono::milliseconds defaultContentTimeout { std::chrono::seconds (300) };

    /** Far above any phone photograph as a data URL; a larger body from the network would only
        exhaust the host's memory. */
    static constexpr std::uint64_t defaultBodyLimit = std::uint64_t { 256 } << 20;

    /** A phone on a poor network still sends far faster; a client that sends slower would only
        hold its connection and its body's memory. */
    static constexpr std::uint64_t defaultMinimumBodyRate = 64 * 1024;
    static constexpr std::chrono::milliseconds defaultBodyRateWindow { std::chrono::seconds (10) };

    /** One body at the body limit fits; several senders together cannot hold more. */
    static constexpr std::uint64_t defaultUnfinishedBodyBudget = defaultBodyLimit;

    static constexpr int defaultMaximumConnections = 32;

    /** A phone posting several pictures at once needs a few; one address cannot take them all. */
    static constexpr int defaultMaximumConnectionsPerPeer = 8;

    /** One address holds the same share of the budget for unfinished bodies as of the
        connections: still far above a phone's photographs posted at once, and the others keep
        the rest. */
    static constexpr std::uint64_t defaultUnfinishedBodyBudgetPerPeer
        = defaultUnfinishedBodyBudget / defaultMaximumConnections * defaultMaximumConnectionsPerPeer;

    /** A phone sends its request as soon as it is connected, far within this; a connection that
        has waited this long for its request may make room for a newcomer. */
    static constexpr std::chrono::milliseconds defaultWaitingGrace { 100 };

    struct Limits
    {
        std::chrono::milliseconds requestTimeout, contentTimeout;
        std::uint64_t bodyLimit;
        std::uint64_t minimumBodyRate;              ///< bytes per second, over each rate window
        std::chrono::milliseconds bodyRateWindow;
        std::uint64_t unfinishedBodyBudget;         ///< bytes of all bodies not yet handled
        int maximumConnections;
        int maximumConnectionsPerPeer;
        std::chrono::milliseconds waitingGrace;
        std::uint64_t unfinishedBodyBudgetPerPeer;  ///< bytes of one address's bodies not yet handled
    };

    static constexpr Limits defaultLimits { defaultRequestTimeout, defaultContentTimeout, defaultBodyLimit,
                                            defaultMinimumBodyRate, defaultBodyRateWindow,
                                            defaultUnfinishedBodyBudget, defaultMaximumConnections,
                                            defaultMaximumConnectionsPerPeer, defaultWaitingGrace,
                                            defaultUnfinishedBodyBudgetPerPeer };

    explicit PictureServer (Handler handler, const Limits& limits = defaultLimits);
    ~PictureServer();

    /** Binds, calls onStarted with the bound port, then serves until stop; throws when the port
        cannot be bound. */
    void start (const std::function<void (std::uint16_t)>& onStarted);

    /** Makes a running start return; callable from any thread, and harmless when not running. */
    void stop();

    /** The port the next start binds. */
    std::uint16_t port = 80;

    struct Settings
    {
        Handler handler;
        Limits limits;
    };

private:
    struct Run;

    const Settings settings;
    std::mutex runLock;
    Run* run = nullptr;
};
