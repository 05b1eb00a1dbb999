#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/*  The connections of one server, kept within a limit without shutting newcomers out.

    A connection that waits for a request costs its client nothing to hold, so a client that opens
    many and reopens each one that ends could keep every place taken. Here a newcomer that finds
    the server full takes the place of the connection that has waited longest for a request; a
    connection that is receiving or being served is never dropped.

    A peer (one address) never holds more than its share of the places, busy or waiting, so that
    it cannot keep other peers out with connections it keeps busy (slow uploads) either. Its
    newcomer makes room from the peer's own waiting connections, the longest waiting first, in
    their grace period or not; only when all of them are busy is the newcomer refused. A share as
    large as the maximum leaves a peer only the maximum as its limit.

    A connection is droppable only after a grace period of waiting: a client's request follows
    its connection at once, and must not be pushed out in that moment by a flood of others. While
    busy and not yet droppable connections take every place, the server stops accepting until one
    ends or becomes droppable.

    Used on the server's thread only. */
class ConnectionRoster
{
public:
    using Id = std::uint64_t;
    using Clock = std::chrono::steady_clock;

    /** Closes a connection that has to make room, and returns true; its session then ends as
        after any close. Returns false, closing nothing, when the first bytes of its request have
        arrived but are not read yet: it then counts as busy. */
    using Drop = std::function<bool()>;

    /** Closes a newcomer whatever has arrived on it; its session then ends as after any close. */
    using Refuse = std::function<void()>;

    /** The clock tells the time of the waits; the server's is the steady clock. */
    ConnectionRoster (int maximumConnections, int maximumPerPeer, std::chrono::milliseconds grace,
                      std::function<Clock::time_point()> clock = Clock::now);

    /** A new connection, busy until setWaiting says otherwise. A roster whose share is below its
        maximum refuses newcomers through refuse; without one, such a newcomer stays. */
    Id add (std::string peer, Drop drop, Refuse refuse = {});

    /** Ends a connection's entry; nothing happens when it was dropped already. */
    void remove (Id connection);

    /** Marks whether a connection is waiting for a request (and may make room for others). */
    void setWaiting (Id connection, bool waiting);

    /** Whether another connection can be taken on: fewer than the maximum are busy or in their
        grace period. */
    bool canAccept() const;

    /** When the next waiting connection becomes droppable; nothing when none is in its grace period. */
    std::optional<Clock::time_point> nextDroppable() const;

    /** Keeps the newcomer's peer within its share: drops the peer's other connection that has
        waited longest for a request (one whose request has arrived meanwhile counts as busy), or
        refuses the newcomer when all the peer's other connections are busy. Then drops
        droppable connections other than the newcomer until it fits. A newcomer accepted just as
        the last place was taken stays, over the maximum by one, until one ends. */
    void makeRoomFor (Id newcomer);

    /** Called whenever canAccept may have changed: a connection came, ended, started or stopped
        waiting. */
    std::function<void()> onChange;

private:
    struct Entry
    {
        Id id;
        std::string peer;
        Drop drop;
        Refuse refuse;
        std::optional<Clock::time_point> waitingSince;
    };

    enum class Waited { pastGrace, any };

    bool isDroppable (const Entry& entry, Clock::time_point time) const;
    std::vector<Entry>::iterator find (Id connection);
    std::vector<Entry>::iterator longestWaiting (const std::string* peer, Id spared, Waited waited);
    bool dropOneWaiting (const std::string* peer, Id spared, Waited waited = Waited::pastGrace);
    void keepWithinShare (Id newcomer);
    int countOf (const std::string& peer) const;
    void notifyChange();

    const int maximumConnections, maximumPerPeer;
    const std::chrono::milliseconds grace;
    const std::function<Clock::time_point()> now;
    std::vector<Entry> entries;
    Id nextId = 1;
};
