#include "core/AbandonableCall.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

namespace
{
    /** Opening a fifo for reading blocks in the kernel until a writer comes: the stand-in for a
        share that stopped answering. */
    class BlockingFifo
    {
    public:
        explicit BlockingFifo (const juce::File& file) : path (file.getFullPathName().toStdString())
        {
            if (mkfifo (path.c_str(), 0600) != 0)
                throw std::runtime_error ("no fifo");
        }

        /** Work that blocks until release, then reports that it ended. */
        std::function<bool()> work (std::shared_ptr<std::atomic<int>> ended) const
        {
            return [fifo = path, ended]
            {
                const auto descriptor = ::open (fifo.c_str(), O_RDONLY);
                ::close (descriptor);
                ++*ended;
                return true;
            };
        }

        /** Lets the blocked opens through, and those still to come: a writer that stays. */
        void release()
        {
            writer = ::open (path.c_str(), O_RDWR | O_CLOEXEC);
        }

        ~BlockingFifo()
        {
            if (writer >= 0)
                ::close (writer);
        }

    private:
        std::string path;
        int writer = -1;
    };
}

TEST (AbandonableCall, GivesTheResultOrTheExceptionOfTheWork)
{
    EXPECT_EQ (abandonableCall::callUnlessStopped<int> ([] { return 42; }, {}), 42);
    EXPECT_EQ (abandonableCall::callUnlessStopped<int> ([] { return 7; }, [] { return false; }), 7);
    EXPECT_THROW (abandonableCall::callUnlessStopped<int> ([]() -> int { throw std::runtime_error ("no disk"); }, {}),
                  std::runtime_error);
}

TEST (AbandonableCall, AStoppedCallerReturnsWhileTheCallIsStuckAndFewCallsAreLeftBehind)
{
    const ScopedTemporaryHome home;
    BlockingFifo fifo (home.getHome().getChildFile ("share"));
    auto ended = std::make_shared<std::atomic<int>> (0);

    {
        const Watchdog watchdog (std::chrono::seconds (60), "a stopped caller of a call stuck in the kernel");

        for (int i = 0; i < abandonableCall::maximumLeftBehind; ++i)
            EXPECT_FALSE (abandonableCall::callUnlessStopped<bool> (fifo.work (ended), [] { return true; }).has_value());
    }

    // With that many stuck, a new call is refused before it starts, not left to pile up.
    auto ran = std::make_shared<std::atomic<bool>> (false);
    EXPECT_FALSE (abandonableCall::callUnlessStopped<bool> ([ran] { return *ran = true; }, {}).has_value());
    EXPECT_FALSE (ran->load());
    EXPECT_EQ (ended->load(), 0);

    // Once the share answers again, the calls left behind end by themselves and new ones run.
    fifo.release();
    ASSERT_TRUE (pumpUntil ([&] { return ended->load() == abandonableCall::maximumLeftBehind; }, 30000));
    ASSERT_TRUE (pumpUntil ([&] { return abandonableCall::callUnlessStopped<bool> ([] { return true; }, {}).has_value(); }, 30000));
}
