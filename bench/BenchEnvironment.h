#pragma once

#include "tests/support/TestEnvironment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <functional>

/** What a benchmark of a whole instance runs in, as a host would run the plug-in. */
namespace bench_environment
{
    /** The command line's argument at index as a number, or fallback when it is not given. */
    inline int argument (int argc, char** argv, int index, int fallback)
    {
        return argc > index ? std::atoi (argv[index]) : fallback;
    }

    /** Runs the benchmark with the framework started and a temporary home folder of its own, so
        that its settings and pictures leave the user's alone. The framework ends before the
        folder is removed. */
    inline int runInTemporaryHome (const std::function<int()>& run)
    {
        testing_support::ScopedTemporaryHome home;
        juce::ScopedJuceInitialiser_GUI juce;
        return run();
    }
}
