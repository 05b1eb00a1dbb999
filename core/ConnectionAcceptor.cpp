#include "core/ConnectionAcceptor.h"

#include <boost/asio/post.hpp>

namespace
{
    /** How long accepting rests after a failure such as running out of file handles, which would
        otherwise repeat at once and spin. */
    constexpr std::chrono::milliseconds acceptRetryDelay { 100 };
}

ConnectionAcceptor::ConnectionAcceptor (boost::asio::ip::tcp::acceptor& a, ConnectionRoster& r, TakeOn t)
    : acceptor (a), roster (r), takeOn (std::move (t)), retryTimer (a.get_executor()), droppableTimer (a.get_executor())
{
    roster.onChange = [this] { rosterChanged(); };
}

ConnectionAcceptor::~ConnectionAcceptor()
{
    roster.onChange = nullptr;
}

void ConnectionAcceptor::acceptIfRoom()
{
    if (accepting || resting || makingRoom)
        return;

    if (roster.canAccept())
        return accept();

    waitUntilDroppable();
}

void ConnectionAcceptor::waitUntilDroppable()
{
    const auto due = roster.nextDroppable();

    if (! due.has_value() || (droppableTimerDue.has_value() && *droppableTimerDue <= *due))
        return;

    droppableTimerDue = due;
    droppableTimer.expires_at (*due);
    droppableTimer.async_wait ([this] (boost::system::error_code error)
    {
        // Aborted when a sooner time replaced this one.
        if (error == boost::asio::error::operation_aborted)
            return;

        droppableTimerDue.reset();
        acceptIfRoom();
    });
}

void ConnectionAcceptor::accept()
{
    accepting = true;
    acceptor.async_accept ([this] (boost::system::error_code error, boost::asio::ip::tcp::socket socket)
    {
        accepting = false;

        // Cancelled because every place became busy; room may have come back since.
        if (error == boost::asio::error::operation_aborted)
            return acceptIfRoom();

        if (error)
            return restAfterFailure();

        const auto newcomer = takeOn (std::move (socket));

        // Room is made once the completions queued by now have run: a connection whose request
        // has arrived meanwhile is busy by then, not waiting to be dropped.
        makingRoom = true;
        boost::asio::post (acceptor.get_executor(), [this, newcomer]
        {
            makingRoom = false;
            roster.makeRoomFor (newcomer);
            acceptIfRoom();
        });
    });
}

void ConnectionAcceptor::restAfterFailure()
{
    resting = true;
    retryTimer.expires_after (acceptRetryDelay);
    retryTimer.async_wait ([this] (boost::system::error_code error)
    {
        resting = false;

        if (error != boost::asio::error::operation_aborted)
            acceptIfRoom();
    });
}

void ConnectionAcceptor::rosterChanged()
{
    // A connection that arrives now stays queued: accepting it would take a place over the
    // limit. The cancelled accept starts again once there is room.
    if (accepting && ! roster.canAccept())
    {
        boost::system::error_code ignored;
        acceptor.cancel (ignored);
        return;
    }

    acceptIfRoom();
}
