#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cstdint>
#include <vector>

/** Shrinks a picture that a decoder hands over row by row, or pass by pass for an interlaced file,
    into its final size while it arrives, so that the full-size picture is never held: each pixel
    of the result is the average of the block of source pixels that falls on it.

    Rows hold 3 bytes per pixel (RGB) or 4 (colour and straight alpha, alpha last), in the byte
    order of JUCE's pixels; the result is RGB, or premultiplied ARGB as JUCE keeps it. When the
    rows arrive in order, only one row of sums is held; otherwise sums for the whole result. */
class RowDownscaler
{
public:
    RowDownscaler (int sourceWidth, int sourceHeight, juce::Rectangle<int> finalSize, bool hasAlpha, bool rowsArriveInOrder);

    /** Adds the pixels of source row y that lie at columns firstColumn, firstColumn + columnStep
        and so on, one after another in the given bytes. */
    void addRow (int y, const uint8_t* pixels, int firstColumn, int columnStep);

    /** The result, once every source pixel was added. */
    juce::Image finish();

private:
    static std::vector<int> blockStarts (int sourceLength, int resultLength);
    void writeRow (int resultRow);

    const int sourceWidth, sourceHeight, channels;
    const juce::Rectangle<int> finalSize, summedSize;
    const bool rowsArriveInOrder;
    const std::vector<int> columnStarts, rowStarts;
    std::vector<uint32_t> sums;
    juce::Image result;
    int pendingRow = -1;
};
