/*
 * Keeps the pixels of recently decoded held pictures in a vector, oldest first, so that a repeat
 * request returns them without decoding again. A hit is moved to the back. A miss is decoded
 * outside the lock; entries are then dropped from the front until both the byte limit and the
 * count limit leave room, and the new entry is appended. Dropped entries are moved into a local
 * vector, so their pixels are freed after the lock is left.
 */
#include "core/DecodedPictureCache.h"

juce::Image DecodedPictureCache::getPixels (const HeldImage& held)
{
    // Held pixels need no decoding and are not counted here.
    if (held.holdsPixels())
        return held.decode();

    {
        const juce::ScopedLock sl (lock);

        for (auto entry = entries.begin(); entry != entries.end(); ++entry)
        {
            if (entry->held == held)
            {
                // A hit is moved to the end, which marks it newest; the returned juce::Image
                // shares the stored image's pixel data.
                auto found = std::move (*entry);
                entries.erase (entry);
                entries.push_back (found);
                return found.pixels;
            }
        }
    }

    auto pixels = held.decode();
    const auto size = bytesOf (pixels);

    // Null pixels are never stored. A picture larger than the whole byte limit is returned
    // uncached rather than emptying the cache for it.
    if (pixels.isNull() || size > maximumBytes)
        return pixels;

    // What is let go is released after the lock.
    std::vector<Entry> released;

    {
        const juce::ScopedLock sl (lock);
        auto total = size;

        for (const auto& entry : entries)
            total += bytesOf (entry.pixels);

        auto oldest = entries.begin();

        // Drops entries from the front while the total, including the new picture, is over the
        // byte limit, or while the remaining entries leave no room for the new one under
        // maximumPictures. For example, with four entries and a limit of four, one is dropped even
        // when the bytes fit.
        while (oldest != entries.end() && (total > maximumBytes || (size_t) (entries.end() - oldest) >= maximumPictures))
        {
            total -= bytesOf (oldest->pixels);
            ++oldest;
        }

        released.assign (std::make_move_iterator (entries.begin()), std::make_move_iterator (oldest));
        entries.erase (entries.begin(), oldest);
        entries.push_back ({ held, pixels });
    }

    return pixels;
}

void DecodedPictureCache::clear()
{
    std::vector<Entry> released;

    const juce::ScopedLock sl (lock);
    // The swap moves the entries into the local vector. The lock, declared later, is released
    // first, so the pixels are freed outside it.
    std::swap (entries, released);
}

size_t DecodedPictureCache::bytesOf (const juce::Image& image)
{
    if (image.isNull())
        return 0;

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    // Counts whole rows by their stride, so any row padding is included in the total.
    return (size_t) data.lineStride * (size_t) data.height;
}
