#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

class KelvoryAudioProcessor;

/** The ids of the cloud selection, read together from the state tree. */
struct CloudSelectionIds
{
    juce::String projectId, versionId, trackId;

    bool isComplete() const;
    bool operator== (const CloudSelectionIds& other) const;
};

CloudSelectionIds readCloudSelection (const KelvoryAudioProcessor& processor);

/** Lookups in the projects cache, which holds whatever the service or a restored session put
    there: a level that is missing, null or of another type gives nullptr. Call them under the
    callback lock and drop the pointers before releasing it. */
const nlohmann::json* findCacheMember (const nlohmann::json& parent, const juce::String& key);

/** The "items" object of the selected track. */
const nlohmann::json* findTrackItems (const nlohmann::json& cache, const CloudSelectionIds& selection);

/** True for an item of type "picture" whose "id" is text without a NUL: the items that are
    downloaded. */
bool isPictureItem (const nlohmann::json& item);
