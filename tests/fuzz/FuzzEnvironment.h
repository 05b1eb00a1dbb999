#pragma once

#include <juce_core/juce_core.h>

namespace fuzzing
{
    /** Points HOME at a scratch folder for its lifetime, so that settings never touch the user's. */
    class ScratchHome
    {
    public:
        ScratchHome();
        ~ScratchHome();

    private:
        juce::File folder = juce::File::createTempFile ("kelvory-fuzz-home");
    };

    /** Runs the messages posted so far, so that nothing piles up between inputs. */
    void dispatchPendingMessages();
}
