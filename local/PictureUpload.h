#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

/** The body of a picture upload, read without copying it: a photograph's data URL is most of it. */
struct PictureUpload
{
    /** The body as JSON, except that a data URL given as text ("picture"."dataUrl") is left empty. */
    nlohmann::json json;

    /** That data URL's text, unescaped within the body's own bytes. */
    std::optional<std::string_view> dataUrl;
};

/** Parses the body in place (its bytes change). Text that is not JSON, or that is nested more deeply
    than any upload, throws std::invalid_argument whose message names the byte where reading stopped
    and shows a few bytes from there: never a copy of the body. */
PictureUpload readPictureUpload (std::string& body);
