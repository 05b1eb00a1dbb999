#include "tests/support/TestEnvironment.h"

#include <cstdlib>

namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace testing_support
{
    void pumpMessages (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return false;

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }

        return true;
    }

    ScopedTemporaryHome::ScopedTemporaryHome()
        : home (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kelvory-home", {})),
          previousHome (juce::SystemStats::getEnvironmentVariable ("HOME", juce::String()))
    {
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ScopedTemporaryHome::~ScopedTemporaryHome()
    {
        setenv ("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }
}
