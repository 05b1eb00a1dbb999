/*
 * Reads a picture upload body in place and turns it into JSON, with the text at
 * "picture"."dataUrl" left in the body's own bytes. readPictureUpload first refuses a body holding
 * a 0 byte or nested too deeply, then parses it in situ with rapidjson, validating its encoding.
 * UploadConverter then copies the parsed tree into nlohmann::json, except that one string, which
 * stays a view into the body. Any refusal throws through refuse, which quotes at most 32 printable
 * bytes from where reading stopped. The returned dataUrl views the body, so the body must outlive
 * the upload and stay unchanged.
 */
#include "local/PictureUpload.h"
#include "core/JsonNesting.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstring>
#include <stdexcept>

namespace
{
    // Caps the excerpt in an error message, so a huge body never ends up copied into an exception.
    constexpr size_t shownBytes = 32;

    [[noreturn]] void refuse (const std::string& body, size_t offset, const char* reason)
    {
        // The bytes from the stop on are still as received; only printable ASCII is shown.
        std::string shown;

        // An offset at or past the end gives an empty excerpt. A byte of 0x80 or above fails the
        // test whether char is signed or not, so it shows as '?'.
        for (auto i = offset; i < body.size() && shown.size() < shownBytes; ++i)
            shown += body[i] >= 0x20 && body[i] < 0x7f ? body[i] : '?';

        throw std::invalid_argument ("JSON parse error at byte " + std::to_string (offset) + ": " + reason
                                     + "; from there: '" + shown + "'");
    }

    /** Converts the parsed document, keeping "picture"."dataUrl" text where it lies. Where a key
        repeats, the last member counts, as with the JSON library's own parser. */
    class UploadConverter
    {
    public:
        PictureUpload convert (const rapidjson::Value& document)
        {
            PictureUpload upload;

            if (document.IsObject())
            {
                // Set explicitly so that "{}" converts to an empty object rather than staying
                // null, as a default nlohmann::json would.
                upload.json = nlohmann::json::object();

                for (const auto& member : document.GetObject())
                {
                    const auto name = nameOf (member);
                    // A repeated "picture" calls convertPicture again, which resets dataUrl first,
                    // so only the last one's data URL survives.
                    upload.json[name] = name == "picture" ? convertPicture (member.value, upload.dataUrl)
                                                          : toJson (member.value);
                }
            }
            else
            {
                // A top-level value that is not an object is converted whole and leaves dataUrl
                // empty.
                upload.json = toJson (document);
            }

            return upload;
        }

    private:
        static std::string nameOf (const rapidjson::Value::Member& member)
        {
            return { member.name.GetString(), member.name.GetStringLength() };
        }

        static nlohmann::json convertPicture (const rapidjson::Value& picture, std::optional<std::string_view>& dataUrl)
        {
            // Clears any data URL from an earlier "picture" member; a picture that is not an
            // object then yields none.
            dataUrl.reset();

            if (! picture.IsObject())
                return toJson (picture);

            auto result = nlohmann::json::object();

            for (const auto& member : picture.GetObject())
            {
                const auto name = nameOf (member);

                if (name == "dataUrl" && member.value.IsString())
                {
                    // The view points at the unescaped text that ParseInsitu left inside the body;
                    // the JSON keeps an empty string in its place.
                    dataUrl.emplace (member.value.GetString(), member.value.GetStringLength());
                    result[name] = "";
                }
                else
                {
                    // A later "dataUrl" that is not text cancels an earlier textual one, so the
                    // last member counts here too.
                    if (name == "dataUrl")
                        dataUrl.reset();

                    result[name] = toJson (member.value);
                }
            }

            return result;
        }

        static nlohmann::json toJson (const rapidjson::Value& value)
        {
            switch (value.GetType())
            {
                case rapidjson::kNullType:   return nullptr;
                case rapidjson::kFalseType:  return false;
                case rapidjson::kTrueType:   return true;
                case rapidjson::kStringType: return std::string (value.GetString(), value.GetStringLength());

                case rapidjson::kNumberType:
                    // Tried in this order so that 42 stays unsigned, -1 becomes int64 and 1.5 or
                    // 1e300 falls through to double.
                    if (value.IsUint64()) return value.GetUint64();
                    if (value.IsInt64())  return value.GetInt64();
                    return value.GetDouble();

                case rapidjson::kArrayType:
                {
                    auto array = nlohmann::json::array();

                    for (const auto& element : value.GetArray())
                        array.push_back (toJson (element));

                    return array;
                }

                case rapidjson::kObjectType:
                {
                    auto object = nlohmann::json::object();

                    for (const auto& member : value.GetObject())
                        object[nameOf (member)] = toJson (member.value);

                    return object;
                }
            }

            // Reached only for a type the switch does not list.
            return nullptr;
        }
    };
}

PictureUpload readPictureUpload (std::string& body)
{
    // The in-place reader ends the text at a 0 byte, which is no JSON anywhere in a body.
    if (const auto* nul = static_cast<const char*> (std::memchr (body.data(), 0, body.size())))
        refuse (body, (size_t) (nul - body.data()), "a 0 byte");

    // The conversion below recurses once per level.
    if (! isJsonNestingWithin (body.data(), body.size()))
        refuse (body, 0, "nested too deeply");

    rapidjson::Document document;
    // ParseInsitu reads up to the terminating 0 that std::string keeps after its data. This is why
    // a 0 byte inside the body is refused beforehand.
    document.ParseInsitu<rapidjson::kParseValidateEncodingFlag> (body.data());

    if (document.HasParseError())
        refuse (body, document.GetErrorOffset(), rapidjson::GetParseError_En (document.GetParseError()));

    return UploadConverter().convert (document);
}
