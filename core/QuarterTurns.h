#pragma once

#include <juce_core/juce_core.h>

/** How far a kept picture has been turned by the user, in clockwise quarter turns (0 to 3) from
    the picture as it was received (turned upright). A turned picture carries the count inside its
    own encoded bytes: a comment segment in a JPEG file, a text chunk in a PNG file. The saved
    files, the saved session's displayed pictures and the full-size pictures each say by
    themselves how they are turned, so that a turn left half done by a close is finished when the
    pictures are read again, whichever of them got it first. Bytes without the count are
    unturned. */
namespace QuarterTurns
{
    /** The count carried by JPEG or PNG bytes; 0 when they carry none. */
    int read (const void* data, size_t size);

    /** The count carried by the JPEG bytes of a data URL; 0 when it carries none. */
    int readDataUrl (const juce::String& dataUrl);

    /** Puts the count into freshly encoded JPEG or PNG bytes that carry none yet; nothing for 0. */
    void mark (juce::MemoryBlock& encoded, int turns);

    /** The count (0 to 3) after turning a picture of count from by quarter turns (negative
        counter-clockwise). */
    int add (int from, int quarterTurns);

    /** The EXIF orientation that turns a picture of count from into one of count to (1 when
        they are the same). */
    int orientationBetween (int from, int to);
}
