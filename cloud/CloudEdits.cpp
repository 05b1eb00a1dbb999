/*
 * Creates projects and tracks and updates picture descriptions on the service, then patches each
 * answer into the cached projects. Each public edit first checks the login and account through
 * mayEditCloud and its own inputs, builds a request from copyApiRequest, and hands it to
 * runCloudEdit. runCloudEdit runs the request on the edit pool and applies the answer on the
 * message thread. There, applyEditAnswer turns a 201 answer into a ProjectsAddPatch, applies it
 * under the callback lock, and may change the selection. onDone receives false for a refused edit
 * or a failed answer, and true once the cache was amended.
 */
#include "core/KelvoryAudioProcessor.h"
#include "core/QueuedJobs.h"
#include "cloud/ProjectsAddPatch.h"
#include "cloud/ProjectsCacheLookup.h"
#include "cloud/ServiceAddresses.h"
#include "cloud/SharedApiRequest.h"
#include "core/JsonNesting.h"

namespace
{
    /** Spaces before the patch operation of an edit. */
    constexpr int editPatchIndentation = 16;

    // This is one shared notice, added for any failed answer and for any answer that cannot be
    // parsed.
    const nlohmann::json errorToast { { "type", "error" }, { "message", "An error occured" } };

    nlohmann::json successToast (const char* message)
    {
        return { { "type", "success" }, { "message", message } };
    }

    /** Edits need a login and a selection of the logged-in account. A refused edit says why in
        the words of the page's notices, so that the user does not take it for done. */
    bool mayEditCloud (KelvoryAudioProcessor& processor)
    {
        // The refusal is chosen under the lock, but the toast is added only after the lock is
        // released.
        const char* refusal = nullptr;

        {
            const juce::ScopedLock sl (processor.getCallbackLock());
            auto& status = processor.status["status"];

            // A logged-out instance blames the connection when status says internet is not true,
            // and blames the login otherwise. A logged-in instance is refused only when the
            // selection belongs to another account.
            if (status["logged"] != true)
                refusal = status["internet"] != true ? "Can't connect to Kelvory. Please check your Internet connection."
                                                     : "You are not logged in. This instance is in read-only mode.";
            else if (status["fromAnotherAccount"] == true)
                refusal = "This track was created by another user. This instance is in read-only mode.";
        }

        if (refusal == nullptr)
            return true;

        processor.addToast ({ { "type", "error" }, { "message", refusal } });
        processor.triggerChange ("toasts");
        return false;
    }

    juce::var objectWith (const juce::Identifier& name, const juce::var& value)
    {
        // The var takes over the DynamicObject, which is reference-counted, so the pointer is
        // released rather than deleted.
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty (name, value);
        return juce::var (object.release());
    }

    /** The "id" of a created or updated item, read from the raw answer that becomes the patch's
        value. Throws the JSON library's errors for an answer that is no JSON or has no text id. */
    std::string createdId (const std::string& body)
    {
        // The nesting is checked before parsing, so an answer nested too deeply throws here and is
        // caught in applyEditAnswer like any other parse error.
        if (! isJsonNestingWithin (body.data(), body.size()))
            throw std::invalid_argument ("JSON nested too deeply");

        // at throws when the id is missing and get throws when the id is not a string; both errors
        // derive from std::exception.
        return nlohmann::json::parse (body).at ("id").get<std::string>();
    }

    /** Takes the service's answer to a create or update request: on 201, patches it into the
        cache with the patch that makePatch builds from the answer's id and raw text, queues the
        success toast and calls onEdited with the id. Raises the signals "toasts" and "projects" in
        every case; true when the cache was amended. */
    template <typename MakePatch, typename OnEdited>
    bool applyEditAnswer (KelvoryAudioProcessor& processor, const RestResponse& answer, const char* errorLine,
                          const char* successMessage, MakePatch makePatch, OnEdited onEdited)
    {
        auto edited = false;

        // Only 201 counts as success. A 200, or any other status, gets the error toast and leaves
        // the cache unchanged.
        if (answer.status == 201)
        {
            try
            {
                const auto body = answer.bodyAsString.toStdString();
                const auto id = createdId (body);
                const ProjectsAddPatch patch = makePatch (id, body);

                {
                    // The projects cache is read on other threads under this same lock, so the
                    // patch is applied while the lock is held.
                    const juce::ScopedLock sl (processor.getCallbackLock());
                    patch.applyTo (processor.projects);
                }

                processor.addToast (successToast (successMessage));
                // This runs after the patch, so a selection made here, such as
                // setSelectedProjectId looking up versions, already finds the new id in the cache.
                onEdited (juce::String::fromUTF8 (id.c_str()));
                edited = true;
            }
            catch (const std::exception& e)
            {
                // The raw answer is not logged; only the prefix and the exception's text are
                // written.
                juce::Logger::writeToLog (errorLine + juce::String::fromUTF8 (e.what()));
                processor.addToast (errorToast);
            }
        }
        else
        {
            processor.addToast (errorToast);
        }

        // Both signals are raised on success and on failure alike, so the page always refreshes
        // its notices and projects.
        processor.triggerChange ("toasts");
        processor.triggerChange ("projects");
        return edited;
    }
}

void KelvoryAudioProcessor::runCloudEdit (RestRequest request, std::function<bool (const RestResponse&)> applyAnswer,
                                          CloudEditCompletion onDone)
{
    // The request waits for the network on the edit thread, one edit after the other in the
    // order asked; the answer is applied on the message thread, which owns the selection.
    editPool.addJob ([weak = juce::WeakReference<KelvoryAudioProcessor> (this), request = std::move (request),
                      applyAnswer = std::move (applyAnswer), onDone = std::move (onDone)]() mutable
    {
        // The request blocks this pool thread until the service answers.
        auto answer = request.execute();

        // The weak reference is tested on the message thread. If the processor is gone by then,
        // neither applyAnswer nor onDone runs.
        juce::MessageManager::callAsync ([weak, answer = std::move (answer), applyAnswer = std::move (applyAnswer),
                                          onDone = std::move (onDone)]
        {
            if (weak.get() != nullptr)
                onDone (applyAnswer (answer));
        });
    });
}

bool KelvoryAudioProcessor::waitForCloudEdits (int timeoutMilliseconds)
{
    // Waits at most the given time for the queued edits and returns the helper's verdict.
    return waitForQueuedJobs (editPool, timeoutMilliseconds);
}

void KelvoryAudioProcessor::createProject (const juce::String& title, CloudEditCompletion onDone)
{
    // onDone is called at once with false. An empty title is refused without any toast.
    if (! mayEditCloud (*this) || title.isEmpty())
        return onDone (false);

    auto request = copyApiRequest (*this).post (apiAddress ("/projects/"))
                                         .field ("project", objectWith ("title", title));

    runCloudEdit (std::move (request), [this] (const RestResponse& answer)
    {
        return applyEditAnswer (*this, answer, "Error creating project: ", "A new project has been created",
                                [] (const std::string& id, const std::string& body)
                                {
                                    // The answer's raw text becomes the value at projects/<new
                                    // id>.
                                    return ProjectsAddPatch ({ "projects", id }, body, editPatchIndentation);
                                },
                                [this] (const juce::String& id) { setSelectedProjectId (id); });
    }, std::move (onDone));
}

void KelvoryAudioProcessor::createTrack (const juce::String& title, CloudEditCompletion onDone)
{
    if (! mayEditCloud (*this) || title.isEmpty())
        return onDone (false);

    // The ids are read now and captured by value, so the answer is patched under the version that
    // was selected when the request was made, even if the selection changes in the meantime.
    const auto projectId = getStateProperty ("selectedProjectId").toString();
    const auto versionId = getStateProperty ("selectedVersionId").toString();

    if (projectId.isEmpty() || versionId.isEmpty())
        return onDone (false);

    auto request = copyApiRequest (*this).post (apiAddress ("/tracks/"))
                                         .field ("version_id", versionId)
                                         .field ("track", objectWith ("title", title));

    runCloudEdit (std::move (request), [this, projectId, versionId] (const RestResponse& answer)
    {
        return applyEditAnswer (*this, answer, "Error creating track: ", "A new track has been created.",
                                [&] (const std::string& id, const std::string& body)
                                {
                                    return ProjectsAddPatch ({ "projects", projectId.toStdString(),
                                                               "versions", versionId.toStdString(),
                                                               "tracks", id },
                                                             body, editPatchIndentation);
                                },
                                [this] (const juce::String& id) { setSelectedTrackId (id); });
    }, std::move (onDone));
}

void KelvoryAudioProcessor::editPictureDescription (const juce::String& pictureId, const juce::String& description,
                                                    CloudEditCompletion onDone)
{
    if (! mayEditCloud (*this) || description.isEmpty())
        return onDone (false);

    // A description edit needs a complete selection, because its patch path goes through the
    // project, version and track.
    const auto selection = readCloudSelection (*this);

    if (! selection.isComplete())
        return onDone (false);

    auto request = copyApiRequest (*this).put (apiAddress ("/pictures/" + pathSegment (pictureId)))
                                         .field ("project_id", selection.projectId)
                                         .field ("track_id", selection.trackId)
                                         .field ("picture", objectWith ("description", description));

    runCloudEdit (std::move (request), [this, selection] (const RestResponse& answer)
    {
        // No selection follows an updated description, so onEdited does nothing.
        return applyEditAnswer (*this, answer, "Error updating description: ", "Picture description has been updated",
                                [&] (const std::string& id, const std::string& body)
                                {
                                    // The id read from the answer names the item under the
                                    // selected track's items.
                                    return ProjectsAddPatch ({ "projects", selection.projectId.toStdString(),
                                                               "versions", selection.versionId.toStdString(),
                                                               "tracks", selection.trackId.toStdString(),
                                                               "items", id },
                                                             body, editPatchIndentation);
                                },
                                [] (const juce::String&) {});
    }, std::move (onDone));
}
