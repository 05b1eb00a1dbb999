/*
 * Builds a one-operation JSON Patch as text by joining checked path segments and splicing the raw
 * value in. Each application parses that text again.
 */
#include "cloud/ProjectsAddPatch.h"

#include <stdexcept>

ProjectsAddPatch::ProjectsAddPatch (std::initializer_list<std::string> pathSegments, const std::string& rawValue, int indentation)
{
    std::string path;

    for (const auto& segment : pathSegments)
    {
        if (segment.find_first_of ("/~\"\\") != std::string::npos)
            throw std::invalid_argument ("id not usable in a projects path: " + segment);

        path += "/" + segment;
    }

    // For example, the segments {"projects", "p1"} give the path "/projects/p1".
    text = "[\n" + std::string ((size_t) indentation, ' ')
         + "{\"op\": \"add\", \"path\": \"" + path + "\", \"value\": " + rawValue + " }]";
}

void ProjectsAddPatch::applyTo (nlohmann::json& target) const
{
    target.patch_inplace (nlohmann::json::parse (text));
}
