/*
 * Shrinks a picture by averaging source blocks as rows arrive. blockStarts divides the source
 * columns and rows among the result pixels. addRow adds each pixel into the sums of its block; in
 * order, only one result row of sums is held and written out when the next result row begins,
 * otherwise every row's sums wait for finish. writeRow divides each sum by its block's pixel
 * count. finish writes what remains, frees the sums and, when the sums were made at a larger size,
 * rescales to the final size.
 */
#include "core/RowDownscaler.h"
#include "core/ImageHelpers.h"

#include <algorithm>

namespace
{
    /** 32-bit sums of 8-bit values hold blocks of up to 2^24 pixels. Only a result of a few pixels
        has larger blocks: its sums are made at a size that keeps them within that, and the result
        shrunk from there. */
    juce::Rectangle<int> sizeToSum (int width, int height, juce::Rectangle<int> finalSize)
    {
        // Rounds up: a width of 4000 summed into 3 gives blocks of 1334.
        const auto blockWidth = (juce::int64) (width + finalSize.getWidth() - 1) / finalSize.getWidth();
        const auto blockHeight = (juce::int64) (height + finalSize.getHeight() - 1) / finalSize.getHeight();

        // 255 × 2^24 = 4278190080 still fits in 32 bits, so such blocks cannot overflow a sum.
        if (blockWidth * blockHeight <= ((juce::int64) 1 << 24))
            return finalSize;

        // Sums at the size sizeWithinMaxDimension gives for 64; finish then rescales that to
        // finalSize.
        return sizeWithinMaxDimension (width, height, 64);
    }
}

RowDownscaler::RowDownscaler (int width, int height, juce::Rectangle<int> size, bool hasAlpha, bool inOrder)
    : sourceWidth (width), sourceHeight (height), channels (hasAlpha ? 4 : 3),
      finalSize (size), summedSize (sizeToSum (width, height, size)), rowsArriveInOrder (inOrder),
      columnStarts (blockStarts (width, summedSize.getWidth())),
      rowStarts (blockStarts (height, summedSize.getHeight())),
      sums ((size_t) summedSize.getWidth() * (size_t) channels * (size_t) (inOrder ? 1 : summedSize.getHeight())),
      result (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, summedSize.getWidth(), summedSize.getHeight(), false)
{
}

std::vector<int> RowDownscaler::blockStarts (int sourceLength, int resultLength)
{
    // Source position p falls on result position p * resultLength / sourceLength; block i starts
    // at the first position that falls on it.
    std::vector<int> starts ((size_t) resultLength + 1);

    for (int i = 0; i <= resultLength; ++i)
        starts[(size_t) i] = (int) (((juce::int64) i * sourceLength + resultLength - 1) / resultLength);

    return starts;
}

void RowDownscaler::addRow (int y, const uint8_t* pixels, int firstColumn, int columnStep)
{
    // The same mapping that blockStarts inverts, so row y lands in the block that rowStarts gives
    // it.
    const auto resultRow = (int) ((juce::int64) y * summedSize.getHeight() / sourceHeight);

    // In order, each result row's source rows arrive together, so a new result row means the
    // pending one is complete; it is written, and the sums are cleared for reuse.
    if (rowsArriveInOrder && resultRow != pendingRow)
    {
        if (pendingRow >= 0)
            writeRow (pendingRow);

        std::fill (sums.begin(), sums.end(), 0u);
        pendingRow = resultRow;
    }

    auto* rowSums = sums.data() + (rowsArriveInOrder ? 0 : (size_t) resultRow * (size_t) summedSize.getWidth() * (size_t) channels);
    int column = 0;

    for (int x = firstColumn; x < sourceWidth; x += columnStep, pixels += channels)
    {
        // x only grows, strided or not, so the block column only moves forward.
        while (x >= columnStarts[(size_t) column + 1])
            ++column;

        auto* target = rowSums + (size_t) column * (size_t) channels;

        if (channels == 3)
        {
            target[0] += pixels[0];
            target[1] += pixels[1];
            target[2] += pixels[2];
        }
        else
        {
            // Averaged as premultiplied colours, so that transparent pixels lend no colour.
            const uint32_t alpha = pixels[3];
            // Colour is weighted by alpha with rounding, making the sums premultiplied like JUCE's
            // ARGB.
            target[0] += (pixels[0] * alpha + 127) / 255;
            target[1] += (pixels[1] * alpha + 127) / 255;
            target[2] += (pixels[2] * alpha + 127) / 255;
            target[3] += alpha;
        }
    }
}

void RowDownscaler::writeRow (int resultRow)
{
    const juce::Image::BitmapData lines (result, 0, resultRow, summedSize.getWidth(), 1, juce::Image::BitmapData::writeOnly);
    const auto* rowSums = sums.data() + (rowsArriveInOrder ? 0 : (size_t) resultRow * (size_t) summedSize.getWidth() * (size_t) channels);
    // Each block's pixel count is its height times its width; every source pixel was added to
    // exactly one block.
    const auto blockHeight = (uint32_t) (rowStarts[(size_t) resultRow + 1] - rowStarts[(size_t) resultRow]);

    for (int column = 0; column < summedSize.getWidth(); ++column)
    {
        const auto count = blockHeight * (uint32_t) (columnStarts[(size_t) column + 1] - columnStarts[(size_t) column]);
        auto* pixel = lines.getPixelPointer (column, 0);

        for (int c = 0; c < channels; ++c)
            pixel[c] = (uint8_t) ((rowSums[(size_t) (column * channels + c)] + count / 2) / count);
    }
}

juce::Image RowDownscaler::finish()
{
    if (rowsArriveInOrder)
    {
        if (pendingRow >= 0)
            writeRow (pendingRow);
    }
    else
    {
        for (int row = 0; row < summedSize.getHeight(); ++row)
            writeRow (row);
    }

    // The sums are released once the result is written.
    sums = {};

    // Only when the sums were made at a larger intermediate size.
    if (summedSize != finalSize)
        return result.rescaled (finalSize.getWidth(), finalSize.getHeight(), juce::Graphics::highResamplingQuality);

    return result;
}
