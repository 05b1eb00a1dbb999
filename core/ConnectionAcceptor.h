#pragma once

#include "core/ConnectionRoster.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <optional>

/*  Accepts connections on a listening socket while its roster has room for them, and leaves
    them in the listening socket's queue while it has none, until a connection ends or becomes
    droppable. A newcomer takes the place of a waiting connection (see ConnectionRoster). Used on
    the server's thread only. */
class ConnectionAcceptor
{
public:
    /** Starts the session of an accepted connection, which adds itself to the roster and starts
        waiting for its request; returns its roster id. */
    using TakeOn = std::function<ConnectionRoster::Id (boost::asio::ip::tcp::socket)>;

    ConnectionAcceptor (boost::asio::ip::tcp::acceptor& acceptor, ConnectionRoster& roster, TakeOn takeOn);

    /** Sessions that outlive it no longer resume accepting. */
    ~ConnectionAcceptor();

    /** Starts accepting unless it is under way or there is no room; call once to begin, and again
        after a failure thrown out of a session. */
    void acceptIfRoom();

    ConnectionAcceptor (const ConnectionAcceptor&) = delete;
    ConnectionAcceptor& operator= (const ConnectionAcceptor&) = delete;

private:
    void accept();
    void restAfterFailure();
    void waitUntilDroppable();
    void rosterChanged();

    boost::asio::ip::tcp::acceptor& acceptor;
    ConnectionRoster& roster;
    const TakeOn takeOn;
    boost::asio::steady_timer retryTimer, droppableTimer;
    std::optional<ConnectionRoster::Clock::time_point> droppableTimerDue;
    bool accepting = false, resting = false, makingRoom = false;
};

/** The roster's drop for a session on socket: closes it through close and returns true, unless the
    first bytes of a request wait unread on it, which make it busy rather than idle. */
inline bool closeUnlessRequestArrives (boost::asio::ip::tcp::socket& socket, const std::function<void()>& close)
{
    boost::system::error_code error;

    if (socket.available (error) > 0)
        return false;

    close();
    return true;
}
