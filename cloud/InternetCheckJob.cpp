#include "cloud/InternetCheckJob.h"
#include "cloud/ServiceAddresses.h"
#include "cloud/SharedApiRequest.h"
#include "core/KelvoryAudioProcessor.h"

InternetCheckJob::InternetCheckJob (const juce::String& name, KelvoryAudioProcessor* owner)
    : juce::ThreadPoolJob (name), processor (owner)
{
}

InternetCheckJob::~InternetCheckJob() = default;

juce::ThreadPoolJob::JobStatus InternetCheckJob::runJob()
{
    const auto answer = copyApiRequest (*processor).get (webAddress ("/")).execute();

    // The processor is being destroyed: leave it alone.
    if (shouldExit())
        return jobHasFinished;

    const juce::ScopedLock sl (processor->getCallbackLock());
    processor->status["status"]["internet"] = (answer.status == 200);
    processor->triggerChange();
    return jobHasFinished;
}
