/*
 * Process-level helpers for the tests. The message loop is pumped against the millisecond counter.
 * The thread count is read from /proc/self/task. A watchdog thread ends the whole process when its
 * scope outlives a bound. A temporary HOME is made with mkdtemp and swapped into the environment
 * for the scope's lifetime.
 */
#include "tests/support/TestEnvironment.h"

#include <cstdio>
#include <cstdlib>

namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace testing_support
{
    void pumpMessages (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

        // Pending messages are dispatched one at a time, and the loop sleeps 1 ms when the queue
        // is empty instead of spinning.
        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

        // The condition is checked before any dispatch, so one that already holds returns true at
        // once; after that it is checked again after each message or sleep.
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return false;

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }

        return true;
    }

    int countThreads()
    {
        // Each thread of the process appears as one subdirectory of /proc/self/task.
        return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
    }

    bool threadCountReturnsTo (int expected)
    {
        return pumpUntil ([expected] { return countThreads() == expected; });
    }

    Watchdog::Watchdog (std::chrono::seconds bound, std::string what)
        : thread ([this, bound, what = std::move (what)]
          {
              std::unique_lock guard (lock);

              // wait_for with a predicate returns false only when the bound passed while over was
              // still false; the predicate absorbs spurious wake-ups.
              if (! finished.wait_for (guard, bound, [this] { return over; }))
              {
                  std::fprintf (stderr, "FAILED: %s did not finish within %lld s (deadlocked?)\n",
                                what.c_str(), (long long) bound.count());
                  std::fflush (stderr);
                  // _Exit ends the process at once, so no destructor or exit handler runs that
                  // could wait on the stuck scope.
                  std::_Exit (1);
              }
          })
    {
    }

    Watchdog::~Watchdog()
    {
        {
            // over is set under the lock, so the waiting thread cannot miss it between testing the
            // predicate and going to sleep.
            const std::lock_guard guard (lock);
            over = true;
        }

        finished.notify_one();
        thread.join();
    }

    namespace
    {
        /** A new folder that no other process can have picked: test programs run side by side,
            and a name merely unused when looked at may be taken by another program at once. */
        juce::File makeUniqueTemporaryFolder (const juce::String& prefix)
        {
            auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();

            // mkdtemp creates the folder and overwrites the XXXXXX in the pattern, so the pattern
            // then holds the real path.
            if (::mkdtemp (pattern.data()) == nullptr)
            {
                std::perror ("mkdtemp");
                std::abort();
            }

            return juce::File (pattern);
        }
    }

    ScopedTemporaryHome::ScopedTemporaryHome()
        : home (makeUniqueTemporaryFolder ("kelvory-home")),
          previousHome (juce::SystemStats::getEnvironmentVariable ("HOME", juce::String()))
    {
        // HOME is changed for the whole process; the destructor restores it, and a HOME that was
        // unset comes back as an empty value.
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ScopedTemporaryHome::~ScopedTemporaryHome()
    {
        setenv ("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }
}
