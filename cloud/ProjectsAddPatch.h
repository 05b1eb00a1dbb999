#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>

/** A JSON Patch of one "add" operation whose value is a raw answer of the cloud service, the one
    way the projects cache is amended piecewise. The document is built as text with the answer
    inserted verbatim (the answer must already have been checked to be one JSON value), then
    parsed and applied. */
class ProjectsAddPatch
{
public:
    /** Builds the document for the path "/" + the segments joined by "/", indenting the operation
        by the given number of spaces. Throws std::invalid_argument for a segment that a path
        cannot carry unchanged ("/", "~", a quote or a backslash would address another member
        or break the document). */
    ProjectsAddPatch (std::initializer_list<std::string> pathSegments, const std::string& rawValue, int indentation);

    /** Parses the document and applies it in place. Throws the JSON library's exceptions: a
        document that does not parse, or a path whose parent is missing or not an object. */
    void applyTo (nlohmann::json& target) const;

    const std::string& getText() const noexcept { return text; }

private:
    std::string text;
};
