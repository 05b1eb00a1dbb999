#include "core/KelvoryAudioProcessor.h"
#include "core/PoolThreads.h"
#include "core/SettingsFile.h"
#include "editor/KelvoryAudioProcessorEditor.h"
#include "editor/PageUnavailableEditor.h"
#include "local/BonjourService.h"
#include "local/PictureServer.h"

namespace
{
    /** How long a closing instance lets queued rewrites of saved pictures run. */
    constexpr int fileWriteGraceMilliseconds = 1000;

    nlohmann::json initialStatus()
    {
        return { { "status", { { "internet", true },
                               { "logged", false },
                               { "userAccountId", nullptr },
                               { "userId", nullptr },
                               { "userEmail", nullptr },
                               { "fromAnotherAccount", false },
                               { "selectedProjectNotFound", false },
                               { "selectedVersionNotFound", false },
                               { "selectedTrackNotFound", false },
                               { "lastSync", nullptr },
                               { "localLanConnected", false } } } };
    }
}

KelvoryAudioProcessor::KelvoryAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr)
{
    // Create the weak-reference holder now, so that threads taking references later only read it.
    masterReference.getSharedPointer (this);

    openSettings();
    apiRequest.headers.set ("Content-Type", "application/json");

    {
        const juce::ScopedLock sl (stateLock);
        parameters.state = juce::ValueTree ("savedParams");
    }

    status = initialStatus();
    startTimer (30000);
    setStateProperty ("mode", 2);

    const auto token = getSetting ("userToken");

    if (token.isNotEmpty())
    {
        loginWithToken (token);
    }
    else
    {
        const juce::ScopedLock sl (apiRequestLock);
        apiRequest.headers.set ("Authorization", "");
    }

    writeSettingsDefaults();
}

KelvoryAudioProcessor::~KelvoryAudioProcessor()
{
    const auto started = juce::Time::getMillisecondCounter();
    closing = true;

    stopTimer();
    settingsWatcher.removeListener (this);
    commitSettingDrafts();

    // Every pool is told to stop before any is waited for: queued jobs are dropped and running
    // ones told to end, so that the waits below overlap instead of adding up. The cloud edits
    // are let run within the file writer's grace, below.
    for (auto* pool : { &syncPool, &downloadPool, &localModePool, &reloadPool })
        pool->removeAllJobs (true, 0);

    endLocalMode();

    // Rotations the user made reach the disk while the close allows; the rewrites not begun by
    // then are dropped, and the one running finishes. A file is replaced whole, never written in
    // place, so it holds either the old picture or the new one.
    const auto spent = (int) (juce::Time::getMillisecondCounter() - started);
    waitForFileWrites (juce::jmax (0, fileWriteGraceMilliseconds - spent));
    fileWriterPool.removeAllJobs (false, 0);

    // A description the user typed just before the window closed is sent within the same grace;
    // the edits not sent by then are dropped.
    waitForCloudEdits (juce::jmax (0, fileWriteGraceMilliseconds - (int) (juce::Time::getMillisecondCounter() - started)));
    editPool.removeAllJobs (true, 0);

    for (auto* pool : { &syncPool, &downloadPool, &editPool, &localModePool, &reloadPool, &fileWriterPool })
        endPoolThreads (*pool);

    masterReference.clear();
}

//==============================================================================
const juce::String KelvoryAudioProcessor::getName() const    { return JucePlugin_Name; }
double KelvoryAudioProcessor::getTailLengthSeconds() const   { return 0.0; }
bool KelvoryAudioProcessor::acceptsMidi() const              { return false; }
bool KelvoryAudioProcessor::producesMidi() const             { return false; }
bool KelvoryAudioProcessor::isMidiEffect() const             { return false; }
bool KelvoryAudioProcessor::hasEditor() const                { return true; }
int KelvoryAudioProcessor::getNumPrograms()                  { return 1; }
int KelvoryAudioProcessor::getCurrentProgram()               { return 0; }
void KelvoryAudioProcessor::setCurrentProgram (int)          {}
const juce::String KelvoryAudioProcessor::getProgramName (int) { return {}; }
void KelvoryAudioProcessor::changeProgramName (int, const juce::String&) {}
void KelvoryAudioProcessor::releaseResources()               {}

void KelvoryAudioProcessor::prepareToPlay (double, int)
{
    const auto candidate = 10000 + juce::Random::getSystemRandom().nextInt (40000);
    int32_t expected = 0;

    if (! uniqueId.compare_exchange_strong (expected, candidate))
        return;

    setStateProperty ("uniqueId", candidate);

    if ((int) getStateProperty ("mode", 0) == 2)
        queueEnableLocal();

    triggerChange();
    triggerChange ("toasts");
    triggerChange ("pictures");
    syncProjects();
}

void KelvoryAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // A host without a play head, or one that reports no position, counts as not playing.
    auto playing = false;

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            playing = position->getIsRecording() || position->getIsPlaying();

    hostPlaying.store (playing, std::memory_order_relaxed);

    const auto inputChannels = getTotalNumInputChannels();

    for (auto channel = inputChannels; channel < buffer.getNumChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

bool KelvoryAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

void KelvoryAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    trackProperties = properties;

    const juce::ScopedLock sl (stateLock);

    if (parameters.state.getProperty ("localTrackTitle").toString().isEmpty())
        parameters.state.setProperty ("localTrackTitle",
                                      properties.name.isNotEmpty() ? properties.name : juce::String ("Track"),
                                      nullptr);
}

namespace
{
    /** Nothing may be thrown into the host: when the page cannot start, the window shows why
        and the log says what failed. */
    juce::AudioProcessorEditor* makeEditor (KelvoryAudioProcessor& processor)
    {
        juce::String reason;

        try
        {
            return new KelvoryAudioProcessorEditor (processor);
        }
        catch (const std::exception& e)
        {
            reason = juce::String::fromUTF8 (e.what());
        }
        catch (...)
        {
            reason = "an unknown failure";
        }

        juce::Logger::writeToLog ("The plug-in's page could not start: " + reason);
        return new PageUnavailableEditor (processor);
    }
}

juce::AudioProcessorEditor* KelvoryAudioProcessor::createEditor()
{
    auto* messageManager = juce::MessageManager::getInstance();

    // A thread that holds the message manager lock (JUCE's VST3 client does while it creates
    // the view) may build components itself; posting to the blocked message thread would deadlock.
    if (messageManager->isThisTheMessageThread() || messageManager->currentThreadHasLockedMessageManager())
        return makeEditor (*this);

    auto* result = messageManager->callFunctionOnMessageThread (
        [] (void* processor) -> void*
        {
            return makeEditor (*static_cast<KelvoryAudioProcessor*> (processor));
        },
        this);

    return static_cast<juce::AudioProcessorEditor*> (result);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KelvoryAudioProcessor();
}
