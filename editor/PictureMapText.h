#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

/*  The event frame of a picture map (picture id to data URL) as the page receives it: the map's
    compact JSON text written once as a JSON string. Each picture's piece of that text is kept and
    reused while its data URL is the same text (the same shared string, so no comparison of
    megabytes), and a data URL that needs no escaping is copied straight from the map's string, so
    the pieces hold no second copy of the pictures.

    A frame is built from a copy of the map, on any one thread at a time: the frames of many
    megabytes are built away from the message thread. */
class PictureMapText
{
public:
    using PictureMap = std::map<juce::String, juce::String>;

    /** The frame of eventId carrying the map; nothing for an id the frame cannot carry, or when
        shouldStop (checked between pictures) says so. */
    std::optional<std::string> frame (const juce::String& eventId, const PictureMap& pictures,
                                      const std::function<bool()>& shouldStop = {});

    /** Whether two maps hold the same ids with the same shared texts: a picture that changed has
        a new data URL, so no text needs comparing. */
    static bool isSameMap (const PictureMap& a, const PictureMap& b) noexcept;

private:
    struct Piece
    {
        juce::String dataUrl;                  // keeps the text alive, so its address stays its own
        std::string_view url;                  // dataUrl's bytes
        std::string escapedId;                 // the id as it stands in the frame
        std::optional<std::string> escapedUrl; // only for a data URL that needs escaping
    };

    static bool isSameText (const juce::String& a, const juce::String& b) noexcept;
    Piece makePiece (const juce::String& id, const juce::String& dataUrl) const;

    std::map<juce::String, Piece> pieces;
};
