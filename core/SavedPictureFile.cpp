#include "core/SavedPictureFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    /** Closes the descriptor when it goes out of scope. */
    struct OpenFile
    {
        explicit OpenFile (int d) : descriptor (d) {}
        ~OpenFile() { if (descriptor >= 0) ::close (descriptor); }
        OpenFile (const OpenFile&) = delete;
        OpenFile& operator= (const OpenFile&) = delete;

        const int descriptor;
    };
}

SavedFileRead readSavedPictureFile (const juce::File& file, juce::int64 maximumBytes, juce::MemoryBlock& bytes, size_t& size)
{
    size = 0;
    const auto path = file.getFullPathName().toRawUTF8();

    // Looked at before it is opened, so that a device is never opened at all; a fifo opened
    // without waiting for a writer, and what was opened looked at again, as the name may
    // have been given to something else in between.
    struct stat named {};

    if (::stat (path, &named) != 0)
        return SavedFileRead::missing;

    if (! S_ISREG (named.st_mode))
        return SavedFileRead::notRegularFile;

    const OpenFile opened (::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));

    if (opened.descriptor < 0)
        return SavedFileRead::missing;

    struct stat status {};

    if (::fstat (opened.descriptor, &status) != 0)
        return SavedFileRead::failed;

    if (! S_ISREG (status.st_mode))
        return SavedFileRead::notRegularFile;

    if (status.st_size > maximumBytes)
        return SavedFileRead::tooLarge;

    const auto expected = (size_t) status.st_size;

    if (expected == 0)
        return SavedFileRead::failed;

    // One byte more than the size, so that a file that grew since is noticed rather than cut.
    bytes.ensureSize (expected + 1);
    size_t done = 0;

    while (done < expected + 1)
    {
        const auto count = ::read (opened.descriptor, static_cast<char*> (bytes.getData()) + done, expected + 1 - done);

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
            return SavedFileRead::failed;

        if (count == 0)
            break;

        done += (size_t) count;
    }

    if (done != expected)
        return SavedFileRead::failed;

    size = done;
    return SavedFileRead::read;
}

juce::String describeSkippedFile (SavedFileRead outcome)
{
    switch (outcome)
    {
        case SavedFileRead::notRegularFile: return "not a regular file";
        case SavedFileRead::tooLarge:       return "larger than any picture taken in (" + juce::String (largestSavedPictureBytes) + " bytes)";
        case SavedFileRead::failed:         return "could not be read";
        case SavedFileRead::missing:        return "could not be opened";
        case SavedFileRead::read:           break;
    }

    return {};
}
