#include "cloud/ProjectsSyncJob.h"
#include "cloud/ProjectsAddPatch.h"
#include "cloud/ServiceAddresses.h"
#include "cloud/ServiceJson.h"
#include "cloud/SharedApiRequest.h"
#include "core/KelvoryAudioProcessor.h"

namespace
{
    /** The readers of the cache rely on an object root whose "projects", when present, is an
        object; a list of another shape is treated like one that is not JSON. */
    bool hasProjectsListShape (const nlohmann::json& list)
    {
        return list.is_object() && (! list.contains ("projects") || list["projects"].is_object());
    }
}

ProjectsSyncJob::ProjectsSyncJob (const juce::String& name, KelvoryAudioProcessor* processor)
    : juce::ThreadPoolJob (name), weakProcessor (processor)
{
}

ProjectsSyncJob::~ProjectsSyncJob() = default;

juce::ThreadPoolJob::JobStatus ProjectsSyncJob::runJob()
{
    auto* processor = weakProcessor.get();

    if (processor == nullptr || processor->isHostPlaying())
        return jobHasFinished;

    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        const auto& status = processor->status["status"];

        if (status["logged"] != true || status["fromAnotherAccount"] == true)
            return jobHasFinished;
    }

    const auto setSelectedProjectNotFound = [&processor] (bool notFound)
    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        processor->status["status"]["selectedProjectNotFound"] = notFound;
    };

    const auto answer = copyApiRequest (*processor).get (apiAddress ("/projects")).execute();

    // Status 0 also when the processor is being destroyed and the request was cancelled.
    processor = weakProcessor.get();

    if (shouldExit() || processor == nullptr || answer.status != 200)
        return jobHasFinished;

    auto list = parseServiceJson (answer.bodyAsString);

    if (! list.has_value() || ! hasProjectsListShape (*list))
    {
        setSelectedProjectNotFound (true);
        processor->triggerChange ("projects");
        return jobHasFinished;
    }

    const auto selectedProjectId = processor->getStateProperty ("selectedProjectId").toString();
    const auto selectedId = selectedProjectId.toStdString();
    auto selectedIsListed = true;

    if (selectedProjectId.isNotEmpty())
    {
        if (! list->contains ("projects"))
            (*list)["projects"] = nlohmann::json::object();

        selectedIsListed = (*list)["projects"].contains (selectedId);
    }

    if (selectedIsListed)
    {
        // Copied before the lock and swapped in under it; the cache it replaces is freed after it.
        auto cache = *list;

        const juce::ScopedLock sl (processor->getCallbackLock());
        processor->status["status"]["selectedProjectNotFound"] = false;
        std::swap (processor->projects, cache);
    }
    else
    {
        const auto project = copyApiRequest (*processor).get (apiAddress ("/projects/" + pathSegment (selectedProjectId))).execute();

        processor = weakProcessor.get();

        if (shouldExit() || processor == nullptr)
            return jobHasFinished;

        if (project.status == 200)
        {
            const auto body = project.bodyAsString.toStdString();

            // A project answer that is not one JSON object, or that cannot be patched in under
            // the selected id, leaves the list without it, like an answer that is not JSON.
            try
            {
                const auto parsed = parseServiceJson (body);

                if (! parsed.has_value() || ! parsed->is_object())
                    throw std::invalid_argument ("project answer is not a JSON object");

                ProjectsAddPatch ({ "projects", selectedId }, body, 24).applyTo (*list);
                processor->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
            }
            catch (const std::exception&)
            {
                setSelectedProjectNotFound (true);
            }
        }
    }

    juce::MessageManager::callAsync ([weak = juce::WeakReference<KelvoryAudioProcessor> (processor),
                                      fetched = std::move (*list)]() mutable
    {
        if (auto* owner = weak.get())
            owner->setProjects (std::move (fetched));
    });

    processor->triggerChange ("projects");
    return jobHasFinished;
}
