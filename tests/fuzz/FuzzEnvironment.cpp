/*
 * Gives fuzzing binaries a throwaway home folder and a bounded drain of the JUCE message queue.
 */
#include "tests/fuzz/FuzzEnvironment.h"

#include <cstdlib>

namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace fuzzing
{
    ScratchHome::ScratchHome()
    {
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        setenv ("AVAHI_COMPAT_NOWARN", "1", 1);
    }

    ScratchHome::~ScratchHome()
    {
        folder.deleteRecursively();
    }

    void dispatchPendingMessages()
    {
        // At most 1000 messages run per call, so messages that keep posting more cannot stall the
        // run.
        for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
    }
}
