#pragma once

#include <chrono>
#include <functional>

#include <sys/types.h>

/*  Programs this module starts (the window's browser program, the desktop's opener) are reaped by
    one thread of the module's own as they end, so that no caller (the host's message thread
    above all) waits for a program to end and no zombie stays behind. Each is watched through a
    process descriptor taken while it was still an unreaped child of ours: a process id that the
    host reaped and the system handed to another process is never waited for or signalled. */
namespace ChildProcessReaper
{
    /** A process descriptor of a child not yet waited for (so its id is still its own), for
        watch; -1 when none can be had (no descriptor left, say). */
    int descriptorOf (pid_t child);

    /** How a watched program ended, as waitpid reports it; -1 when the host reaped it first. */
    using Ended = std::function<void (int status)>;

    /** Takes over pidfd (from descriptorOf) and calls onEnded on the reaper's thread once the
        program has ended and been reaped. A program given a kill delay is killed when it has not
        ended by then, and when the module is unloaded; one without is left to run on its own. */
    void watch (int pidfd, Ended onEnded, std::chrono::milliseconds killAfter = std::chrono::milliseconds::zero());
}
