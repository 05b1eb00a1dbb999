#pragma once

#include "core/HeldImage.h"

#include <vector>

/** The pixels of the few pictures decoded last (the viewer's picture, one being turned), so that
    asking again for the same held picture does not decode it again. Bounded by count and by
    pixel bytes; the oldest go first. Thread-safe; decoding happens outside its lock. */
class DecodedPictureCache
{
public:
    static constexpr size_t maximumPictures = 4;
    static constexpr size_t maximumBytes = (size_t) 96 << 20;

    /** The pixels of the held picture, decoded now or earlier. */
    juce::Image getPixels (const HeldImage& held);

    /** Lets go of every decoded picture. */
    void clear();

private:
    struct Entry
    {
        HeldImage held;
        juce::Image pixels;
    };

    static size_t bytesOf (const juce::Image& image);

    juce::CriticalSection lock;
    std::vector<Entry> entries;   // newest last
};
