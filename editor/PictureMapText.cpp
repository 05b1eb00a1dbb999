/*
 * Builds a picture map's event frame: the event id, a newline, then the map's compact JSON written
 * as an escaped JSON string. Each picture's escaped piece is cached in pieces by id and moved into
 * the next cache while its data URL is the identical shared string; otherwise it is rebuilt. The
 * size of all pieces is totalled first so the frame is reserved once.
 */
#include "editor/PictureMapText.h"
#include "editor/webview/BridgeProtocol.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace
{
    /** A text as compact JSON writes it, quotes included. */
    std::string compactString (const juce::String& text)
    {
        // Non-ASCII stays as UTF-8 (ensure_ascii false), and invalid bytes become replacement
        // characters instead of throwing.
        return nlohmann::json (text.toStdString()).dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    /** The string's bytes as they are; the string's own byte count decodes every character. */
    std::string_view utf8View (const juce::String& text)
    {
        // sizeInBytes counts the terminating zero, hence the minus one.
        return { text.toRawUTF8(), text.getCharPointer().sizeInBytes() - 1 };
    }
}

bool PictureMapText::isSameText (const juce::String& a, const juce::String& b) noexcept
{
    // Identity, not content: equal texts in separate buffers count as different, which only costs
    // a rebuild.
    return a.getCharPointer().getAddress() == b.getCharPointer().getAddress();
}

PictureMapText::Piece PictureMapText::makePiece (const juce::String& id, const juce::String& dataUrl) const
{
    Piece piece { dataUrl, utf8View (dataUrl), {}, {} };
    webview::protocol::appendEscaped (piece.escapedId, compactString (id));

    // A URL the frame can carry raw keeps just its view; any other gets its JSON string escaped
    // once here.
    if (! webview::protocol::needsNoEscaping (piece.url))
    {
        piece.escapedUrl.emplace();
        webview::protocol::appendEscaped (*piece.escapedUrl, compactString (dataUrl));
    }

    return piece;
}

bool PictureMapText::isSameMap (const PictureMap& a, const PictureMap& b) noexcept
{
    return a.size() == b.size()
        && std::equal (a.begin(), a.end(), b.begin(), [] (const auto& x, const auto& y)
           {
               return x.first == y.first && isSameText (x.second, y.second);
           });
}

std::optional<std::string> PictureMapText::frame (const juce::String& eventId, const PictureMap& pictures,
                                                  const std::function<bool()>& shouldStop)
{
    if (! webview::protocol::isValidEventId (eventId))
        return std::nullopt;

    std::map<juce::String, Piece> next;
    size_t size = 0;

    for (const auto& [id, dataUrl] : pictures)
    {
        // Checked before each picture, so stopping discards the moved-from cache.
        if (shouldStop != nullptr && shouldStop())
        {
            // Some pieces may have moved on already: the next frame starts afresh.
            pieces.clear();
            return std::nullopt;
        }

        const auto known = pieces.find (id);
        // Moving the cached piece out leaves pieces partly emptied until it is replaced below.
        auto piece = known != pieces.end() && isSameText (known->second.dataUrl, dataUrl)
                   ? std::move (known->second)
                   : makePiece (id, dataUrl);

        // The id, the URL (a raw one plus two 2-byte escaped quotes), then a colon and a comma: id
        // 6, raw URL 100 gives 6 + 104 + 2 = 112.
        size += piece.escapedId.size() + (piece.escapedUrl ? piece.escapedUrl->size() : piece.url.size() + 4) + 2;
        next.emplace (id, std::move (piece));
    }

    pieces = std::move (next);

    // Everything between the braces: "id":"url" pairs, whose quotes the frame escapes.
    auto frame = eventId.toStdString();
    frame.reserve (frame.size() + size + 8);
    // The JSON object opens inside an outer quote, so inner quotes must be escaped.
    frame += "\n\"{";

    auto first = true;

    for (const auto& [id, piece] : pieces)
    {
        // exchange returns the old flag, so every piece but the first gets a leading comma.
        if (! std::exchange (first, false))
            frame += ',';

        frame += piece.escapedId;
        frame += ':';

        if (piece.escapedUrl)
        {
            frame += *piece.escapedUrl;
        }
        else
        {
            // A raw URL lacks quotes of its own; these add them already escaped.
            frame += "\\\"";
            frame += piece.url;
            frame += "\\\"";
        }
    }

    frame += "}\"";
    return frame;
}
