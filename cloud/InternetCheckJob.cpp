/*
 * Runs on a pool thread. It GETs the service root with a copy of the processor's shared request,
 * then records whether status 200 came back in the processor's status tree under the callback
 * lock, and announces the change.
 */
#include "cloud/InternetCheckJob.h"
#include "cloud/ServiceAddresses.h"
#include "cloud/SharedApiRequest.h"
#include "core/KelvoryAudioProcessor.h"

InternetCheckJob::InternetCheckJob (const juce::String& name, KelvoryAudioProcessor* processor)
    : juce::ThreadPoolJob (name), weakProcessor (processor)
{
}

InternetCheckJob::~InternetCheckJob() = default;

juce::ThreadPoolJob::JobStatus InternetCheckJob::runJob()
{
    auto* processor = weakProcessor.get();

    if (processor == nullptr)
        return jobHasFinished;

    const auto answer = copyApiRequest (*processor).get (webAddress ("/")).execute();

    // The processor is being destroyed: leave it alone.
    processor = weakProcessor.get();

    if (shouldExit() || processor == nullptr)
        return jobHasFinished;

    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        // Any status other than 200 records false.
        processor->status["status"]["internet"] = (answer.status == 200);
    }

    processor->triggerChange();
    return jobHasFinished;
}
