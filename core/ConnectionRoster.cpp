/*
 * Keeps the server's connections in a vector in arrival order, each with an id, a peer, its drop
 * and refuse callables and, while it waits, the time its wait began. Every change that can alter
 * canAccept goes through notifyChange. makeRoomFor first holds the newcomer's peer to its share,
 * then drops droppable connections until the roster fits, always choosing the longest-waiting
 * connection through longestWaiting and dropOneWaiting.
 */
#include "core/ConnectionRoster.h"

#include <algorithm>

ConnectionRoster::ConnectionRoster (int maximum, int perPeer, std::chrono::milliseconds g,
                                    std::function<Clock::time_point()> clock)
    : maximumConnections (maximum), maximumPerPeer (perPeer), grace (g), now (std::move (clock))
{
}

ConnectionRoster::Id ConnectionRoster::add (std::string peer, Drop dropConnection, Refuse refuseConnection)
{
    // Ids start at 1 and only grow, so a dropped id is never reused by a later connection.
    const auto id = nextId++;
    entries.push_back ({ id, std::move (peer), std::move (dropConnection), std::move (refuseConnection), std::nullopt });
    notifyChange();
    return id;
}

void ConnectionRoster::remove (Id connection)
{
    // An unknown id, such as one already dropped, changes nothing and notifies no one.
    if (const auto entry = find (connection); entry != entries.end())
    {
        entries.erase (entry);
        notifyChange();
    }
}

void ConnectionRoster::setWaiting (Id connection, bool waiting)
{
    if (const auto entry = find (connection); entry != entries.end())
    {
        // Calling it again with true restarts the grace period from now.
        entry->waitingSince = waiting ? std::optional (now()) : std::nullopt;
        notifyChange();
    }
}

bool ConnectionRoster::canAccept() const
{
    const auto time = now();
    // For example, with a maximum of 2 and a grace of 500 ms: one busy entry, one waiting for 1 ms
    // and one waiting for 600 ms count as 2, so the result is false.
    return std::count_if (entries.begin(), entries.end(), [&] (const Entry& e) { return ! isDroppable (e, time); }) < maximumConnections;
}

std::optional<ConnectionRoster::Clock::time_point> ConnectionRoster::nextDroppable() const
{
    const auto time = now();
    std::optional<Clock::time_point> next;

    // Only waiting connections still in their grace are considered, and the earliest end of grace
    // wins.
    for (const auto& e : entries)
        if (e.waitingSince.has_value() && ! isDroppable (e, time) && (! next.has_value() || *e.waitingSince + grace < *next))
            next = *e.waitingSince + grace;

    return next;
}

void ConnectionRoster::makeRoomFor (Id newcomer)
{
    const auto entry = find (newcomer);

    if (entry == entries.end())
        return;

    // The peer is copied because the calls below may erase entries, which makes entry invalid. The
    // count includes the newcomer: with a share of 2, a third connection of the peer is over it.
    if (const auto peer = entry->peer; countOf (peer) > maximumPerPeer)
    {
        // With a share as large as the maximum, only a droppable connection of the peer goes, and
        // the newcomer is never refused.
        if (maximumPerPeer < maximumConnections)
            keepWithinShare (newcomer);
        else
            dropOneWaiting (&peer, newcomer);
    }

    // Stops once the roster fits or nothing more is droppable, and then the newcomer may stay over
    // the maximum.
    while ((int) entries.size() > maximumConnections && dropOneWaiting (nullptr, newcomer)) {}
}

bool ConnectionRoster::isDroppable (const Entry& entry, Clock::time_point time) const
{
    // A wait of exactly the grace already counts as droppable.
    return entry.waitingSince.has_value() && time - *entry.waitingSince >= grace;
}

std::vector<ConnectionRoster::Entry>::iterator ConnectionRoster::find (Id connection)
{
    return std::find_if (entries.begin(), entries.end(), [connection] (const Entry& e) { return e.id == connection; });
}

void ConnectionRoster::keepWithinShare (Id newcomer)
{
    // The peer's connection that has waited longest for a request makes room, in its grace period
    // or not: the newcomer's own request may be on its way (a phone behind the same address as a
    // flood of idle connections), while the other has shown none yet in a longer wait.
    const auto peer = find (newcomer)->peer;

    if (dropOneWaiting (&peer, newcomer, Waited::any))
        return;

    // Every other connection of the peer is busy: the newcomer goes, whatever it has sent.
    const auto entry = find (newcomer);

    // Without a refuse callable the newcomer stays, over its peer's share.
    if (entry->refuse == nullptr)
        return;

    // The callable is moved out before the erase so it survives it, and no iterator into entries
    // is used after it runs.
    const auto refuse = std::move (entry->refuse);
    entries.erase (entry);
    refuse();
    notifyChange();
}

std::vector<ConnectionRoster::Entry>::iterator ConnectionRoster::longestWaiting (const std::string* peer, Id spared, Waited waited)
{
    const auto time = now();
    auto longest = entries.end();

    // The strict comparison means that, among equal wait times, the entry earliest in the vector
    // is chosen.
    for (auto e = entries.begin(); e != entries.end(); ++e)
        if (e->waitingSince.has_value() && (waited == Waited::any || isDroppable (*e, time))
            && e->id != spared && (peer == nullptr || e->peer == *peer)
            && (longest == entries.end() || *e->waitingSince < *longest->waitingSince))
            longest = e;

    return longest;
}

bool ConnectionRoster::dropOneWaiting (const std::string* peer, Id spared, Waited waited)
{
    // The search repeats after each refusal. A refused victim loses its wait and is skipped, so
    // each pass either returns or takes one entry out of the search.
    for (auto victim = longestWaiting (peer, spared, waited); victim != entries.end(); victim = longestWaiting (peer, spared, waited))
    {
        if (victim->drop())
        {
            // The connection's own remove, when it ends, finds nothing.
            entries.erase (victim);
            return true;
        }

        // A connection whose request has arrived now counts as busy.
        victim->waitingSince.reset();
    }

    return false;
}

int ConnectionRoster::countOf (const std::string& peer) const
{
    // The count includes the newcomer itself.
    return (int) std::count_if (entries.begin(), entries.end(), [&peer] (const Entry& e) { return e.peer == peer; });
}

void ConnectionRoster::notifyChange()
{
    // No listener is needed; a null onChange makes notifying do nothing.
    if (onChange != nullptr)
        onChange();
}
