/*
 * Restores a series of blobs into a prepared processor. After each one, mode is an integer: only
 * "2" stays 2, and a missing, empty or other value becomes 1. The LAN server follows the mode: its
 * port turns 0 in mode 1 and non-zero in mode 2. Each case sets marker back to "old", so the next
 * restore's "new" proves the tree was replaced.
 */
#include "tests/support/ProcessorFixture.h"
#include "tests/support/SessionBlobs.h"
#include "tests/support/ProcessorTestAccess.h"

using namespace testing_support;
using namespace session_blobs;

using SessionStateLocalMode = ProcessorTest;

TEST_F (SessionStateLocalMode, RestoredModeIsAnIntegerAndLocalModeFollowsIt)
{
    // A prepared instance in mode 2 runs the LAN server.
    processor->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (pumpUntil ([this] { return ProcessorTestAccess::localPort (*processor) != 0; }, 10000));

    // Mode 2 alternates with other values so that the server is stopped and started several times
    // in a row.
    const std::vector<std::pair<std::string, int>> cases = {
        { "", 1 }, { "mode=\"2\"", 2 }, { "mode=\"\"", 1 }, { "mode=\"2\"", 2 }, { "mode=\"0\"", 1 },
        { "mode=\"1\"", 1 }, { "mode=\"2\"", 2 }, { "mode=\"3\"", 1 }, { "mode=\"abc\"", 1 },
    };

    for (const auto& [attributes, expected] : cases)
    {
        SCOPED_TRACE (attributes);
        restore (*processor, BlobBuilder().xml (stateXml (attributes + " marker=\"new\"")).block());

        EXPECT_EQ (processor->getStateProperty ("marker").toString(), "new");
        EXPECT_TRUE (processor->getStateProperty ("mode").isInt());
        EXPECT_EQ ((int) processor->getStateProperty ("mode"), expected);

        // Local mode stops or starts after the restore has returned, on its own thread.
        if (expected == 1)
            EXPECT_TRUE (pumpUntil ([this] { return ProcessorTestAccess::localPort (*processor) == 0; }, 10000));
        else
            EXPECT_TRUE (pumpUntil ([this] { return ProcessorTestAccess::localPort (*processor) != 0; }, 10000));

        processor->setStateProperty ("marker", "old");
    }
}
