#pragma once

#include <juce_events/juce_events.h>
#include <functional>

namespace testing_support
{
    /** Runs the message loop on the calling (message) thread for the given time. */
    void pumpMessages (int milliseconds);

    /** Runs the message loop until the condition holds or the time-out passes; returns the condition. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 5000);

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
