/*
 * Checks readSavedPictureFile against each kind of entry a picture folder may hold. A regular
 * file, whether named directly or reached through links, is read only when its size is from 1 byte
 * up to the given bound. Fifos, devices and folders, even when reached through a link, are
 * reported as not regular files, an empty file as failed, anything over the bound as too large,
 * and absent or dangling paths as missing. On any result other than read, the size comes back as
 * 0.
 */
#include "core/SavedPictureFile.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

TEST (SavedPictureFile, OnlyRegularFilesWithinTheBoundAreRead)
{
    const ScopedTemporaryHome home;
    const auto folder = home.getHome();
    const auto at = [&] (const char* name) { return folder.getChildFile (name); };
    const auto path = [&] (const char* name) { return at (name).getFullPathName().toRawUTF8(); };

    ASSERT_TRUE (at ("photo.jpeg").replaceWithText ("twelve bytes"));
    ASSERT_TRUE (at ("photo.jpeg").createSymbolicLink (at ("link-to-photo.jpeg"), false));
    ASSERT_TRUE (at ("link-to-photo.jpeg").createSymbolicLink (at ("link-to-link.jpeg"), false));
    // The named pipe has no writer here, so opening it to read would wait forever; the case
    // expects notRegularFile instead.
    ASSERT_EQ (mkfifo (path ("fifo.jpeg"), 0600), 0);
    ASSERT_TRUE (at ("fifo.jpeg").createSymbolicLink (at ("link-to-fifo.jpeg"), false));
    // /dev/zero is a character device that never runs out of data, reached here through a link.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (at ("link-to-device.jpeg"), false));
    ASSERT_TRUE (at ("folder.jpeg").createDirectory());
    ASSERT_TRUE (at ("empty.jpeg").create());
    // Thirteen bytes against a bound of 12 is one byte over, while the twelve-byte photo is read,
    // which shows the bound is inclusive.
    ASSERT_TRUE (at ("just-over.jpeg").replaceWithText ("thirteen byte"));
    ASSERT_TRUE (at ("gone.jpeg").createSymbolicLink (at ("dangling.jpeg"), false));
    const auto sparse = at ("sparse.jpeg");
    ASSERT_TRUE (sparse.create());
    // truncate extends the file to 2,000,000,000 bytes without writing any data, so its size is
    // over largestSavedPictureBytes while it takes almost no disk space.
    ASSERT_EQ (truncate (sparse.getFullPathName().toRawUTF8(), 2000000000), 0);

    const struct { const char* name; juce::int64 bound; SavedFileRead expected; } cases[] = {
        { "photo.jpeg",          12,                       SavedFileRead::read },
        { "link-to-photo.jpeg",  12,                       SavedFileRead::read },
        { "link-to-link.jpeg",   12,                       SavedFileRead::read },
        { "fifo.jpeg",           12,                       SavedFileRead::notRegularFile },
        { "link-to-fifo.jpeg",   12,                       SavedFileRead::notRegularFile },
        { "link-to-device.jpeg", 12,                       SavedFileRead::notRegularFile },
        { "folder.jpeg",         12,                       SavedFileRead::notRegularFile },
        { "empty.jpeg",          12,                       SavedFileRead::failed },
        { "just-over.jpeg",      12,                       SavedFileRead::tooLarge },
        { "sparse.jpeg",         largestSavedPictureBytes, SavedFileRead::tooLarge },
        { "dangling.jpeg",       12,                       SavedFileRead::missing },
        { "absent.jpeg",         12,                       SavedFileRead::missing },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock bytes;
        // Starting at 99 means the check for 0 proves that every result other than read resets
        // size.
        size_t size = 99;
        EXPECT_EQ (readSavedPictureFile (at (c.name), c.bound, bytes, size), c.expected);

        if (c.expected == SavedFileRead::read)
            EXPECT_EQ (std::string (static_cast<const char*> (bytes.getData()), size), "twelve bytes");
        else
            EXPECT_EQ (size, 0u);
    }
}
