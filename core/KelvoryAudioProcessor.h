#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cloud/RestRequest.h"
#include "core/DecodedPictureCache.h"
#include "core/FileSystemWatcher.h"
#include "core/HeldImage.h"
#include "core/LocalPicture.h"

namespace pondo { class BonjourService; }
class PictureServer;
class SettingsFile;

/** The plug-in instance. The audio passes through untouched; everything else the instance knows
    (state tree, settings, status, pictures, cloud data, the LAN server) lives here.

    Threading:
    - The state tree belongs to the message thread. Every access from any thread, the message
      thread included, goes through stateLock (getStateProperty, setStateProperty, copyState,
      replaceState, or a ScopedLock on stateLock for a compound read-modify-write). stateLock is
      held only for the copy or store itself: never across a wait, a join, a network call or
      decoding. Lock order: stateLock before the audio callback lock, never the other way round.
    - The picture maps, local records, status and projects cache are guarded by the audio
      callback lock (getCallbackLock), held only for short copies and stores.
    - The settings go through settingsLock (getSetting, setSetting, saveSettings), so that
      fileChanged can close and reopen the file without a reader holding the old object.
    - toastLock guards the toast queue only.
    - While any of these locks is held, never call anything that waits for another thread, the
      network or the disk: the thread waited for may need the same lock. In particular not
      disableLocal (it joins the LAN server thread, whose handler takes the audio callback lock),
      the destructor or waitForFileWrites (their pool threads take the state and callback
      locks), a ThreadPool's removeAllJobs with a time-out, a REST request, loading, saving,
      decoding or encoding a picture, or toggleMode and setStateInformation (which stop local
      mode).
    - Work that waits runs on the pools, never on the message thread: the cloud checks and the
      projects sync (syncPool), the cloud picture downloads and relayed pictures (downloadPool),
      the cloud edits' requests, one at a time (editPool, whose answers are applied on the
      message thread), the full-size reload after a restore (reloadPool) and, in the order asked, the
      rewriting and deleting of saved picture files and the turning of held full-size pictures
      (fileWriterPool). Jobs reach the
      processor through a weak reference and check it after each wait: the destructor tells
      running jobs to stop and waits for them a while, then ends every pool thread however long
      that takes (a pool left to end its threads itself kills one still running after 500 ms,
      which crashes the host). */
class KelvoryAudioProcessor : public juce::AudioProcessor,
                              public FileSystemWatcher::Listener,
                              public juce::Timer
{
public:
    KelvoryAudioProcessor();
    ~KelvoryAudioProcessor() override;

    //==============================================================================
    // Host-facing operations
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // State tree, change signal and toasts
    juce::var getStateProperty (const juce::Identifier& name, const juce::var& fallback = {}) const;
    void setStateProperty (const juce::Identifier& name, const juce::var& value);
    void removeStateProperty (const juce::Identifier& name);
    juce::ValueTree copyState() const;
    void replaceState (const juce::ValueTree& newState);
    juce::CriticalSection& getStateLock() const noexcept { return stateLock; }
    /** The live tree, for listeners (the editor) and for compound changes under getStateLock(). */
    juce::ValueTree& getState() noexcept { return parameters.state; }

    void triggerChange();
    void triggerChange (const std::string& value);
    void addToast (nlohmann::json toast);
    std::vector<nlohmann::json> takeToasts();

    void clearSelection (juce::ValueTree& tree);
    void clearSelection();
    void clearPictures();
    void resetPictureProperties (juce::ValueTree& tree);
    void resetPictureProperties();

    //==============================================================================
    // Settings
    static juce::PropertiesFile::Options getSettingsOptions();
    juce::String getSetting (const juce::String& key, const juce::String& fallback = {}) const;
    bool hasSetting (const juce::String& key) const;
    /** Every key of the user settings with its text, opening the file first when needed. */
    juce::StringPairArray getAllSettings() const;
    /** False when the value was refused because the settings file could not be read again with it. */
    bool setSetting (const juce::String& key, const juce::var& value);
    void saveSettings();
    juce::File getSettingsFile() const;
    void editAppProperty (const juce::String& key, const juce::String& value);
    void fileChanged (const juce::File& file, FileSystemWatcher::FileSystemEvent event) override;

    //==============================================================================
    // Mode switch
    bool canToggleMode();
    void toggleMode (int newMode);

    //==============================================================================
    // Local picture store, folders and files
    bool addLocalPicture (const juce::String& id, const juce::String& dataUrl, nlohmann::json extraData);
    bool addLocalPictureFromUi (const juce::String& id, const juce::String& dataUrl);
    void moveLocalPictureToPosition (const juce::String& id, int targetPosition);
    void rotateLocalPicture (const juce::String& id, bool clockwise);
    void deleteLocalPicture (const juce::String& id);
    void editLocalDescription (const juce::String& id, const juce::String& text);
    nlohmann::json getLocalPicturesJson();
    juce::String getLocalFolderName (bool create);
    juce::File getLocalPicturesFolder (bool create);
    /** Reads the full-size pictures of the displayed ones from their saved files, on the calling
        thread. */
    void loadLocalPicturesHD();
    /** The same for the given displayed pictures (a restore's, run in the background): a picture
        whose thumbnail has changed since gets nothing. Stops between two steps once shouldStop
        says so. */
    void loadLocalPicturesHD (const std::map<juce::String, HeldImage>& displayed, const std::function<bool()>& shouldStop);
    /** A copy of the displayed pictures' map (copies share the held bytes). */
    std::map<juce::String, HeldImage> copyDisplayedPictures();
    /** Waits until the saved files queued for rewriting or deletion are written; false when the
        time ran out. */
    bool waitForFileWrites (int timeoutMilliseconds);

    //==============================================================================
    // Pixels of the displayed pictures
    /** The pixels of a displayed picture (its thumbnail, or with highDefinition its full-size
        picture), decoded from what the maps hold and kept in a small cache; a null image when the
        picture is not held. Decodes outside the audio callback lock: call it off the audio thread. */
    juce::Image getDecodedPicture (const juce::String& id, bool highDefinition);

    //==============================================================================
    // Local network link
    void disableLocal();
    void updateLocalTrackTitle (const juce::String& title);
    void addLocalPictureFromWebsocket (const juce::var& message);
    uint16_t getLocalPort() const noexcept { return localPort.load(); }

    //==============================================================================
    // Cloud service client
    void loginWithToken (const juce::String& token);
    void logout();
    void setLoggedOut();
    void clearUserProperties();
    void updateFromAnotherAccount();
    void syncUser (const juce::String& token);
    void timerCallback() override;
    bool isHostPlaying() const noexcept { return hostPlaying.load (std::memory_order_relaxed); }
    void syncProjects();
    void setProjects (nlohmann::json list);
    std::optional<juce::String> getLatestVersionId (const juce::String& projectId);
    void setSelectedTrackId (const juce::String& trackId);
    void setSelectedProjectId (const juce::String& projectId);
    /** Told on the message thread how a cloud edit ended: true when the service made the change
        and the projects cache was amended. */
    using CloudEditCompletion = std::function<void (bool edited)>;
    /** The cloud edits. The request runs off the message thread; onDone is called once, at once
        when the edit is refused, otherwise on the message thread after the answer was applied. */
    void createProject (const juce::String& title, CloudEditCompletion onDone);
    void createTrack (const juce::String& title, CloudEditCompletion onDone);
    void editPictureDescription (const juce::String& pictureId, const juce::String& description, CloudEditCompletion onDone);
    void loadSelectedTrackPictures();
    void downloadPicture (const juce::String& pictureId);

    //==============================================================================
    // Members shared with the jobs, the server handler and the editor. Each is guarded as the
    // class comment says.
    TrackProperties trackProperties;
    RestRequest apiRequest;
    juce::CriticalSection apiRequestLock;
    juce::AudioProcessorValueTreeState parameters;
    /** The user settings file, replaced as a whole when its folder changes (under settingsLock). */
    std::unique_ptr<SettingsFile> appProperties;
    nlohmann::json status;
    std::vector<nlohmann::json> toasts;
    juce::CriticalSection toastLock;
    nlohmann::json user;
    nlohmann::json projects;
    std::map<juce::String, HeldImage> cachedImages;
    std::map<juce::String, HeldImage> cachedImagesHD;
    std::map<juce::String, juce::String> cachedPictures;
    std::map<juce::String, juce::String> cachedPicturesHD;
    std::map<juce::String, LocalPicture> localPictures;
    std::atomic<int32_t> uniqueId { 0 };
    /** The pixels decoded last, for getDecodedPicture; guarded by its own lock. */
    DecodedPictureCache decodedPictures;

private:
    void enableLocal (uint64_t stopsWhenQueued);
    void stopLocal();
    void enableBonjour (uint16_t port);
    void queueEnableLocal();
    void openSettings();
    void writeSettingsDefaults();
    juce::StringArray getHeldPictureIds();
    /** Queues work on a picture's saved files for the file writer, which runs it after the work
        queued before. */
    void queueFileWrite (const juce::String& id, std::function<void()> write);
    void runCloudEdit (RestRequest request, std::function<bool (const RestResponse&)> applyAnswer,
                       CloudEditCompletion onDone);
    /** Whether work on the picture's files is queued; call under the audio callback lock. */
    bool hasPendingFileWrite (const juce::String& id) const;

    mutable juce::CriticalSection stateLock;
    mutable juce::CriticalSection settingsLock;
    std::atomic<bool> hostPlaying { false };

    FileSystemWatcher settingsWatcher;
    juce::ThreadPool syncPool { 1 };
    juce::ThreadPool downloadPool { 2 };
    /** Sends the cloud edits' requests, one at a time in the order asked. */
    juce::ThreadPool editPool { 1 };
    /** Runs the queued starts of local mode, one at a time in the order queued. */
    juce::ThreadPool localModePool { 1 };
    /** Reloads the full-size pictures after a restore; a newer restore stops the running reload. */
    juce::ThreadPool reloadPool { 1 };
    /** Rewrites and deletes saved picture files and turns held full-size pictures, one at a time
        in the order queued. */
    juce::ThreadPool fileWriterPool { 1 };
    /** Picture id to the number of its writer jobs queued or running (audio callback lock). */
    std::map<juce::String, int> pendingFileWrites;
    std::unique_ptr<pondo::BonjourService> bonjour;
    std::unique_ptr<PictureServer> server;
    std::unique_ptr<std::thread> serverThread;
    std::atomic<uint16_t> localPort { 0 };
    /** Serialises the starts, stops and re-registrations of local mode. */
    std::mutex localModeLock;
    /** Counts the stops of local mode asked for; a start queued before a later stop is dropped. */
    std::atomic<uint64_t> localModeStops { 0 };

    juce::WeakReference<KelvoryAudioProcessor>::Master masterReference;
    friend class juce::WeakReference<KelvoryAudioProcessor>;
    /** Defined by the tests only (tests/support/ProcessorTestAccess.h): waits on the pools. */
    friend struct ProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoryAudioProcessor)
};
