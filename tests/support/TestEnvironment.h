#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support
{
    /** Runs the message loop on the calling (message) thread for the given time. */
    void pumpMessages (int milliseconds);

    /** Runs the message loop until the condition holds or the time-out passes; returns the condition. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 5000);

    /** The number of threads of this process. */
    int countThreads();

    /** Runs the message loop until the process has the given number of threads, for at most five
        seconds. A juce::Thread is detached: it leaves the process a moment after it was waited for. */
    bool threadCountReturnsTo (int expected);

    /** Ends the test binary with a message when its scope is still running after the bound, so
        that a test of a deadlock fails within its own time rather than at ctest's time-out. */
    class Watchdog
    {
    public:
        Watchdog (std::chrono::seconds bound, std::string what);
        ~Watchdog();

    private:
        std::mutex lock;
        std::condition_variable finished;
        bool over = false;
        std::thread thread;
    };

    /** A fresh home folder for one test: the settings file and the documents folder live in it. */
    class ScopedTemporaryHome
    {
    public:
        ScopedTemporaryHome();
        ~ScopedTemporaryHome();

        juce::File getHome() const { return home; }

    private:
        juce::File home;
        juce::String previousHome;
    };
}
