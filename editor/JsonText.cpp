/*
 * Writes juce::var values as indented JSON through the mutually recursive writeValue, writeObject
 * and writeArray. Each nesting level adds indentSize spaces, and lines end with CR LF. Value trees
 * and string pairs are first turned into DynamicObjects and then written the same way. Compact
 * text is produced separately, by the JSON library's own dump.
 */
#include "editor/JsonText.h"
#include "core/TextHelpers.h"

namespace
{
    constexpr int indentSize = 2;
    constexpr int maximumDecimalPlaces = 15;

    void writeEscaped (juce::MemoryOutputStream& out, uint32_t codeUnit)
    {
        out << "\\u" << juce::String::toHexString ((int) codeUnit).paddedLeft ('0', 4);
    }

    void writeString (juce::MemoryOutputStream& out, const juce::String& text)
    {
        out << '"';

        for (auto t = text.getCharPointer(); ! t.isEmpty();)
        {
            const auto c = t.getAndAdvance();

            switch (c)
            {
                case '"':  out << "\\\""; break;
                case '\\': out << "\\\\"; break;
                case '\b': out << "\\b";  break;
                case '\f': out << "\\f";  break;
                case '\t': out << "\\t";  break;
                case '\r': out << "\\r";  break;
                case '\n': out << "\\n";  break;

                default:
                    if (c >= 32 && c < 127)
                    {
                        out << (char) c;
                    }
                    else if (c > 0xffff)
                    {
                        juce::CharPointer_UTF16::CharType units[2] = {};
                        juce::CharPointer_UTF16 utf16 (units);
                        utf16.write (c);
                        writeEscaped (out, (uint16_t) units[0]);
                        writeEscaped (out, (uint16_t) units[1]);
                    }
                    else
                    {
                        writeEscaped (out, (uint32_t) c);
                    }
                    break;
            }
        }

        out << '"';
    }

    void writeValue (juce::MemoryOutputStream& out, const juce::var& value, int indent);

    void writeObject (juce::MemoryOutputStream& out, juce::DynamicObject& object, int indent)
    {
        const auto& properties = object.getProperties();
        // The line break comes first even when there are no members, so an empty object is written
        // as { CR LF followed by the indentation and }, unlike an empty array.
        out << '{' << "\r\n";

        for (int i = 0; i < properties.size(); ++i)
        {
            out.writeRepeatedByte (' ', (size_t) (indent + indentSize));
            writeString (out, properties.getName (i).toString());
            out << ": ";
            writeValue (out, properties.getValueAt (i), indent + indentSize);
            // Only the last member omits the comma. Members keep the object's property order.
            out << (i < properties.size() - 1 ? ",\r\n" : "\r\n");
        }

        out.writeRepeatedByte (' ', (size_t) indent);
        out << '}';
    }

    void writeArray (juce::MemoryOutputStream& out, const juce::Array<juce::var>& array, int indent)
    {
        out << '[';

        // An empty array stays on one line as [].
        if (! array.isEmpty())
        {
            out << "\r\n";

            for (int i = 0; i < array.size(); ++i)
            {
                out.writeRepeatedByte (' ', (size_t) (indent + indentSize));
                writeValue (out, array.getReference (i), indent + indentSize);
                out << (i < array.size() - 1 ? ",\r\n" : "\r\n");
            }

            out.writeRepeatedByte (' ', (size_t) indent);
        }

        out << ']';
    }

    void writeValue (juce::MemoryOutputStream& out, const juce::var& value, int indent)
    {
        // isDouble is tested before the integer cases, and NaN or infinity is written as null
        // because JSON has no form for them. Arrays are checked before objects. Anything else,
        // such as a method or binary data, also becomes null.
        if (value.isString())
            writeString (out, value.toString());
        else if (value.isVoid())
            out << "null";
        else if (value.isUndefined())
            out << "undefined";
        else if (value.isBool())
            out << ((bool) value ? "true" : "false");
        else if (value.isDouble())
            out << (std::isfinite ((double) value) ? juce::JSON::toString (value, true, maximumDecimalPlaces) : juce::String ("null"));
        else if (auto* array = value.getArray())
            writeArray (out, *array, indent);
        else if (auto* object = value.getDynamicObject())
            writeObject (out, *object, indent);
        else if (value.isInt() || value.isInt64())
            out << value.toString();
        else
            out << "null";
    }
}

juce::DynamicObject::Ptr valueTreeToDynamicObject (const juce::ValueTree& tree)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        // Properties go in first, so a child whose type equals a property name replaces that
        // property's value.
        object->setProperty (name, tree.getProperty (name));
    }

    for (const auto& child : tree)
        object->setProperty (child.getType(), juce::var (valueTreeToDynamicObject (child).get()));

    return object;
}

juce::String toMultiLineJson (const juce::var& value)
{
    juce::MemoryOutputStream out;
    writeValue (out, value, 0);
    return out.toUTF8();
}

juce::String valueTreeToJson (const juce::ValueTree& tree)
{
    return toMultiLineJson (juce::var (valueTreeToDynamicObject (tree).get()));
}

juce::String stringPairArrayToJson (const juce::StringPairArray& pairs)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());

    for (int i = 0; i < pairs.size(); ++i)
        object->setProperty (pairs.getAllKeys()[i], pairs.getAllValues()[i]);

    return toMultiLineJson (juce::var (object.get()));
}

juce::String toCompactJson (const nlohmann::json& value)
{
    // The framework's JSON reader keeps a lone surrogate escape as invalid UTF-8; such text is
    // written with replacement characters rather than stopping the event.
    return fromUtf8 (value.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
