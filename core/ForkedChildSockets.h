#pragma once

/*  Sockets of the plug-in that a child forked from the host must not keep. JUCE's web browser on
    Linux forks the host and runs the browser in the child without exec, so close-on-exec does not
    help there: a listener inherited that way stays bound after the plug-in closes it, and an open
    connection stays open. A fork handler closes every socket registered here in each child.

    Registration is lock-free (the handler runs in the child, where locks held by other threads of
    the parent stay locked); a bounded table, so registering beyond it is refused quietly. */
namespace forkedChildSockets
{
    /** Closes the descriptor in every child forked from now until it is removed. */
    void add (int descriptor);

    /** Call before closing the descriptor. */
    void remove (int descriptor);

    /** Registers a socket for its own lifetime and marks it close-on-exec; declare it after the
        socket, so that it is removed before the socket closes. */
    class Guard
    {
    public:
        explicit Guard (int descriptor);
        ~Guard();

        Guard (const Guard&) = delete;
        Guard& operator= (const Guard&) = delete;

    private:
        int descriptor;
    };
}
