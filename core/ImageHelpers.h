#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cstddef>

/** The EXIF orientation (1 to 8) of JPEG file bytes: the tag of IFD0 in the first APP1 EXIF
    segment. Anything unreadable counts as 1 (upright). */
int readJpegOrientation (const void* data, size_t size);

/** The orientation tag (1 to 8) of IFD0 in a TIFF block; 1 when absent or unreadable. */
int readTiffOrientation (const void* data, size_t size);

/** The image turned upright for an EXIF orientation of 2 to 8; any other orientation, or a null
    image, returns the input itself. */
juce::Image applyOrientation (const juce::Image& image, int orientation);

/** Rows of a picture turned at a time: a quarter turn writes each column of them as one run of
    the upright picture's row, so more rows mean fewer scattered writes; few enough that a
    12-megapixel photo's band (under 1 MB) stays within the cache. */
constexpr int uprightBandRows = 64;

/** Copies rowCount rows of a picture (its rows from firstRow on, held in band, whose width is the
    picture's) to where applyOrientation puts them in the upright picture of the same pixel
    format (RGB, ARGB or SingleChannel); sourceHeight is the picture's height and orientation 2
    to 8. Without a quarter turn a band of any height copies along the rows; with one, the band
    is read a column at a time, so it should hold few rows. */
void copyBandUpright (const juce::Image::BitmapData& band, int firstRow, int rowCount, int sourceHeight,
                      const juce::Image::BitmapData& upright, int orientation);

/** The image shrunk, keeping its proportions, so that neither side exceeds the limit; the input
    itself when it already fits or when the limit is below 1 (no limit). Pictures are never
    enlarged and never lose their last row or column. */
juce::Image downscaleToMaxDimension (const juce::Image& image, int maxDimension);

/** The size downscaleToMaxDimension gives a picture of the given size. */
juce::Rectangle<int> sizeWithinMaxDimension (int width, int height, int maxDimension);
