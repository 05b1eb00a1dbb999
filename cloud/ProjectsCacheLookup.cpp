/*
 * Reads the three selected cloud ids from the state together and walks the nested projects cache
 * with lookups that tolerate missing levels. The lookups return pointers into the cache, not
 * copies.
 */
#include "cloud/ProjectsCacheLookup.h"
#include "core/KelvoryAudioProcessor.h"
#include "core/TextHelpers.h"

bool CloudSelectionIds::isComplete() const
{
    return projectId.isNotEmpty() && versionId.isNotEmpty() && trackId.isNotEmpty();
}

bool CloudSelectionIds::operator== (const CloudSelectionIds& other) const
{
    return projectId == other.projectId && versionId == other.versionId && trackId == other.trackId;
}

CloudSelectionIds readCloudSelection (const KelvoryAudioProcessor& processor)
{
    // Holding the state lock across all three reads keeps the result from mixing ids of two
    // different selections.
    const juce::ScopedLock sl (processor.getStateLock());
    return { processor.getStateProperty ("selectedProjectId").toString(),
             processor.getStateProperty ("selectedVersionId").toString(),
             processor.getStateProperty ("selectedTrackId").toString() };
}

const nlohmann::json* findCacheMember (const nlohmann::json& parent, const juce::String& key)
{
    if (! parent.is_object())
        return nullptr;

    const auto member = parent.find (key.toStdString());
    // A member set to null counts as missing.
    return member != parent.end() && ! member->is_null() ? &*member : nullptr;
}

const nlohmann::json* findTrackItems (const nlohmann::json& cache, const CloudSelectionIds& selection)
{
    const nlohmann::json* level = &cache;

    // The walk is cache.projects[projectId].versions[versionId].tracks[trackId].items. A missing,
    // null or non-object level stops it with nullptr.
    for (const auto& key : { juce::String ("projects"), selection.projectId,
                             juce::String ("versions"), selection.versionId,
                             juce::String ("tracks"), selection.trackId,
                             juce::String ("items") })
        if ((level = findCacheMember (*level, key)) == nullptr)
            return nullptr;

    // This refuses an "items" member that exists but is, for example, an array.
    return level->is_object() ? level : nullptr;
}

bool isPictureItem (const nlohmann::json& item)
{
    if (! item.is_object())
        return false;

    const auto type = item.find ("type");
    const auto id = item.find ("id");
    // A "type" that is not a string simply compares unequal to "picture".
    return type != item.end() && *type == "picture" && id != item.end() && id->is_string()
           && ! holdsNul (id->get_ref<const std::string&>());
}
