#pragma once

#include "local/PictureServer.h"

#include <juce_core/juce_core.h>

/** No picture taken in is larger than the bytes of a data URL within the LAN server's body limit
    (three bytes to four characters); a saved file larger than that was not saved from one. */
constexpr juce::int64 largestSavedPictureBytes = (juce::int64) (PictureServer::defaultBodyLimit / 4 * 3);

enum class SavedFileRead
{
    read,
    missing,         ///< gone, or not to be opened
    notRegularFile,  ///< a fifo, a device, a folder, a socket (or a symbolic link to one)
    tooLarge,
    failed           ///< a read error, or the file changed size while read
};

/** Reads a saved picture file whole into the first size bytes of bytes (which keep their memory
    for the next file) when it is a regular file, reached directly or through symbolic links, of
    at most maximumBytes. Anything else is refused before a byte of it is read, and the open itself
    never waits for a fifo's writer or a device. */
SavedFileRead readSavedPictureFile (const juce::File& file, juce::int64 maximumBytes, juce::MemoryBlock& bytes, size_t& size);

/** How the reload names what it skipped in its log line. */
juce::String describeSkippedFile (SavedFileRead outcome);
