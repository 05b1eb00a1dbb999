#pragma once

#include "core/HeldImage.h"

/** What only the tests need of a held picture's inside; the plug-in itself has none of it. */
struct HeldImageTestAccess
{
    /** The file bytes; null when the pixels themselves or a data URL are held. */
    static const juce::MemoryBlock* fileBytes (const HeldImage& held) noexcept { return held.fileBytes.get(); }
};
