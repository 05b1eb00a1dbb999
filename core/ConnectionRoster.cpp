#include "core/ConnectionRoster.h"

#include <algorithm>

ConnectionRoster::ConnectionRoster (int maximum, int perPeer, std::chrono::milliseconds g)
    : maximumConnections (maximum), maximumPerPeer (perPeer), grace (g)
{
}

ConnectionRoster::Id ConnectionRoster::add (std::string peer, Drop dropConnection)
{
    const auto id = nextId++;
    entries.push_back ({ id, std::move (peer), std::move (dropConnection), std::nullopt });
    notifyChange();
    return id;
}

void ConnectionRoster::remove (Id connection)
{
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
        entry->waitingSince = waiting ? std::optional (Clock::now()) : std::nullopt;
        notifyChange();
    }
}

bool ConnectionRoster::canAccept() const
{
    const auto now = Clock::now();
    return std::count_if (entries.begin(), entries.end(), [&] (const Entry& e) { return ! isDroppable (e, now); }) < maximumConnections;
}

std::optional<ConnectionRoster::Clock::time_point> ConnectionRoster::nextDroppable() const
{
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;

    for (const auto& e : entries)
        if (e.waitingSince.has_value() && ! isDroppable (e, now) && (! next.has_value() || *e.waitingSince + grace < *next))
            next = *e.waitingSince + grace;

    return next;
}

void ConnectionRoster::makeRoomFor (Id newcomer)
{
    const auto entry = find (newcomer);

    if (entry == entries.end())
        return;

    // The newcomer is not refused for busy connections.
    if (const auto peer = entry->peer; countOf (peer) > maximumPerPeer)
        dropOneWaiting (&peer, newcomer);

    while ((int) entries.size() > maximumConnections && dropOneWaiting (nullptr, newcomer)) {}
}

bool ConnectionRoster::isDroppable (const Entry& entry, Clock::time_point now) const
{
    return entry.waitingSince.has_value() && now - *entry.waitingSince >= grace;
}

std::vector<ConnectionRoster::Entry>::iterator ConnectionRoster::find (Id connection)
{
    return std::find_if (entries.begin(), entries.end(), [connection] (const Entry& e) { return e.id == connection; });
}

std::vector<ConnectionRoster::Entry>::iterator ConnectionRoster::longestWaiting (const std::string* peer, Id spared)
{
    const auto now = Clock::now();
    auto longest = entries.end();

    for (auto e = entries.begin(); e != entries.end(); ++e)
        if (isDroppable (*e, now) && e->id != spared && (peer == nullptr || e->peer == *peer)
            && (longest == entries.end() || *e->waitingSince < *longest->waitingSince))
            longest = e;

    return longest;
}

bool ConnectionRoster::dropOneWaiting (const std::string* peer, Id spared)
{
    for (auto victim = longestWaiting (peer, spared); victim != entries.end(); victim = longestWaiting (peer, spared))
    {
        if (victim->drop())
        {
            // The connection's own remove, when it ends, finds nothing.
            entries.erase (victim);
            return true;
        }

        victim->waitingSince.reset();
    }

    return false;
}

int ConnectionRoster::countOf (const std::string& peer) const
{
    return (int) std::count_if (entries.begin(), entries.end(), [&peer] (const Entry& e) { return e.peer == peer; });
}

void ConnectionRoster::notifyChange()
{
    if (onChange != nullptr)
        onChange();
}
