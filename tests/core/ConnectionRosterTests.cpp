#include "core/ConnectionRoster.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace
{
    enum class State { waitingInGrace, waitingPastGrace, requestUnread, busy };

    const char* nameOf (State state)
    {
        switch (state)
        {
            case State::waitingInGrace:   return "waiting, in its grace period";
            case State::waitingPastGrace: return "waiting, past its grace period";
            case State::requestUnread:    return "waiting, its request arrived but unread";
            case State::busy:             return "busy";
        }

        return "";
    }

    /** One connection as the server's session would be: closed by a drop unless its request has
        arrived, closed by a refusal whatever it has. */
    struct Connection
    {
        bool requestArrived = false, closed = false, refused = false;
        ConnectionRoster::Id id = 0;

        void join (ConnectionRoster& roster, const std::string& peer)
        {
            id = roster.add (peer,
                             [this] { return closed = ! requestArrived; },
                             [this] { closed = refused = true; });
            roster.setWaiting (id, true);
        }
    };
}

// One place per address, two in all; the newcomer comes from address A.
TEST (ConnectionRoster, ANewcomerTakesThePlaceOfItsAddresssIdleConnectionAndIsRefusedOnlyBesideBusyOnes)
{
    const struct
    {
        State existing;
        const char* existingPeer;
        bool existingClosed, newcomerClosed;
    } cases[] = {
        // The same address: its connection waiting longest goes, grace or not, before the newcomer.
        { State::waitingInGrace,   "A", true,  false },
        { State::waitingPastGrace, "A", true,  false },
        { State::requestUnread,    "A", false, true },
        { State::busy,             "A", false, true },

        // Another address (beside a busy third, so the roster is full): only a connection past its
        // grace period makes room; otherwise the newcomer stays, one over the maximum.
        { State::waitingInGrace,   "B", false, false },
        { State::waitingPastGrace, "B", true,  false },
        { State::requestUnread,    "B", false, false },
        { State::busy,             "B", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("existing connection from ") + c.existingPeer + ", " + nameOf (c.existing));

        auto time = ConnectionRoster::Clock::time_point() + 1h;
        ConnectionRoster roster (2, 1, 100ms, [&time] { return time; });
        Connection existing, third, newcomer;

        existing.join (roster, c.existingPeer);
        existing.requestArrived = c.existing == State::requestUnread;

        if (c.existing == State::busy)
            roster.setWaiting (existing.id, false);

        if (std::string (c.existingPeer) != "A")
        {
            third.join (roster, "C");
            roster.setWaiting (third.id, false);
        }

        time += c.existing == State::waitingPastGrace ? 100ms : 99ms;
        newcomer.join (roster, "A");
        roster.makeRoomFor (newcomer.id);

        EXPECT_EQ (existing.closed, c.existingClosed);
        EXPECT_EQ (newcomer.closed, c.newcomerClosed);
        EXPECT_FALSE (third.closed);
    }
}

TEST (ConnectionRoster, AnAddresssLongestWaitingConnectionGoesFirst)
{
    auto time = ConnectionRoster::Clock::time_point() + 1h;
    ConnectionRoster roster (8, 3, 100ms, [&time] { return time; });
    Connection oldest, middle, youngest, newcomer;

    for (auto* connection : { &oldest, &middle, &youngest })
    {
        connection->join (roster, "A");
        time += 10ms;
    }

    // The oldest has sent its request: it is busy, and the next in line goes.
    oldest.requestArrived = true;
    newcomer.join (roster, "A");
    roster.makeRoomFor (newcomer.id);

    EXPECT_FALSE (oldest.closed);
    EXPECT_TRUE (middle.closed);
    EXPECT_FALSE (youngest.closed);
    EXPECT_FALSE (newcomer.closed);
}
