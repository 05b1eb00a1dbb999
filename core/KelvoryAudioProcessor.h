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
#include <set>
#include <thread>

#include "cloud/RestRequest.h"
#include "core/DecodedPictureCache.h"
#include "core/FileSystemWatcher.h"
#include "core/HeldImage.h"
#include "core/LocalPicture.h"
#include "core/TypedDrafts.h"

namespace pondo { class BonjourService; }
class PictureServer;
class SettingsFile;

/** The plug-in instance. The audio passes through untouched; everything else the instance knows
    (state tree, settings, status, pictures, cloud data, the LAN server) lives here.

    Threading and locks. Each lock but localModeLock and SettingsFile's writeLock is held only for
    short reads, copies and stores; every lock is taken only in the order given and is never held
    across a wait for another thread or the network (the thread waited for may need the lock),
    nor across what its row names; only those two are held across the disk:

    | lock               | guards                                   | order                 | never held across            |
    |--------------------|------------------------------------------|-----------------------|------------------------------|
    | localModeLock      | serialises starts/stops/re-registrations | before stateLock and  | held only on localModePool's |
    |                    | of local mode (taken on localModePool's  | the callback lock;    | thread (and by the           |
    |                    | thread, and by the destructor)           | taken with no other   | destructor), so its waits    |
    |                    |                                          | lock held             | for the daemon and the       |
    |                    |                                          |                       | server thread stall nobody   |
    | stateLock          | the state tree, on every thread (get/set-| before the callback   | a join, a network call,      |
    |                    | StateProperty, copyState, replaceState,  | lock                  | decoding                     |
    |                    | a ScopedLock for read-modify-write)      |                       |                              |
    | audio callback lock| picture maps, local records, status,     | after stateLock       | freeing or deep-copying maps |
    | (getCallbackLock)  | user, projects cache, pendingFileWrites, |                       | or the cache (move entries   |
    |                    | queuedTurns                              |                       |                              |
    |                    |                                          |                       | out, free after; copy before)|
    |                    |                                          |                       | posting the change signal or |
    |                    |                                          |                       | a message (triggerChange,    |
    |                    |                                          |                       | callAsync: after the unlock) |
    | settingsLock       | which settings file object is in use,    | innermost but the     | reading or writing the file  |
    |                    | and changes to it (setSetting)           | file's values lock    |                              |
    | SettingsFile's     | the order of the settings file's writes  | never with            | anything but that write      |
    | writeLock          |                                          | settingsLock          |                              |
    | apiRequestLock     | apiRequest (the shared REST headers)     | innermost             | a request (copyApiRequest)   |
    | toastLock          | the toast queue                          | innermost             |                              |
    | the folder         | its watched folders                      | innermost             | delivering a change          |
    | watcher's lock     |                                          |                       |                              |
    | decodedPictures'   | the decoded pixels kept                  | innermost             | decoding                     |
    | typedDrafts' lock  | the page's typed drafts                  | innermost             | applying a draft, telling    |
    |                    |                                          |                       | the host                     |

    The audio callback lock is the one the host's wrapper holds around each audio block: the
    audio thread must never wait behind work done under it.

    In particular, with any of them held, never call the destructor (it ends local mode and joins
    the LAN server thread, whose handler takes the state and audio callback locks) or
    waitForFileWrites (the pool threads take the state and callback locks), a ThreadPool's
    removeAllJobs with a time-out, a REST request, loading, saving, decoding or encoding a
    picture, or saveSettings.

    Work that waits runs on the pools, never on the message thread: the starts, stops and
    renewed DNS-SD announcements of local mode, in the order asked (localModePool), the cloud checks and the
    projects sync (syncPool), the cloud picture downloads and relayed pictures (downloadPool),
    the cloud edits' requests, one at a time (editPool, whose answers are applied on the
    message thread), the full-size reload after a restore (reloadPool) and, in the order asked,
    the rewriting and deleting of saved picture files and the turning of held pictures, both sizes
    (fileWriterPool; a picture's quarter turns add up to one queued turn). Jobs reach the
    processor through a weak reference and check it after each wait: the destructor first tells
    every pool to stop (queued jobs are dropped, running ones told to end), lets the file writer
    and the cloud edits run for a second at most, drops the writes and edits not begun by then (a
    turned picture's files that missed their turn get it when the session is restored, see
    QuarterTurns), then ends every pool thread however long that takes (a pool left to end its threads
    itself kills one still running after 500 ms, which crashes the host). */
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
    /** Reads the full-size pictures of the given displayed ones (a restore's, run in the
        background) from their saved files, on the calling thread: a picture whose thumbnail has
        changed since gets nothing. Stops between two steps once shouldStop says so. */
    void loadLocalPicturesHD (const std::map<juce::String, HeldImage>& displayed, const std::function<bool()>& shouldStop);
    /** A copy of the displayed pictures' map (copies share the held bytes). */
    std::map<juce::String, HeldImage> copyDisplayedPictures();
    /** Waits until the work queued for the file writer (saved files, turns of held pictures) is
        done; false when the time ran out. */
    bool waitForFileWrites (int timeoutMilliseconds);

    //==============================================================================
    // Text typed on the page ahead of its delayed edit (see TypedDrafts)
    /** Keeps the field's newest text; the host is told at the field's first. False when refused. */
    bool keepDraft (TypedDrafts::Kind kind, const juce::String& key, const juce::String& text);
    void clearDraft (TypedDrafts::Kind kind, const juce::String& key);
    /** The delayed edit of the field has arrived: its draft goes when it holds the same text. */
    void clearDraftIfHolding (TypedDrafts::Kind kind, const juce::String& key, const juce::String& text);
    /** The window closes: every draft is applied through its field's edit and dropped. Message
        thread; waits for nothing (a cloud description is sent by the edit pool). */
    void commitDrafts();
    /** A save: the drafts of this instance's own state and settings are applied, and kept until
        their delayed edits arrive. Any thread. */
    void applyDraftsForSave();

    //==============================================================================
    // Pixels of the displayed pictures
    /** The pixels of a displayed picture (its thumbnail, or with highDefinition its full-size
        picture), decoded from what the maps hold and kept in a small cache; a null image when the
        picture is not held. Decodes outside the audio callback lock: call it off the audio thread. */
    juce::Image getDecodedPicture (const juce::String& id, bool highDefinition);

    //==============================================================================
    // Local network link
    /** Stops local mode on local mode's own thread, after the changes queued before: returns at
        once, without waiting for the server's thread or the DNS-SD daemon. */
    void disableLocal();
    /** Stores the title; in local mode the announcement under it is renewed on local mode's own
        thread. */
    void updateLocalTrackTitle (const juce::String& title);
    void addLocalPictureFromWebsocket (const juce::var& message);

    //==============================================================================
    // Cloud service client
    void loginWithToken (const juce::String& token);
    void logout();
    void setLoggedOut();
    /** setLoggedOut without the change signal, for a caller that holds the callback lock and
        signals once it has let go. */
    void forgetUser();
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
    nlohmann::json status;
    std::vector<nlohmann::json> toasts;
    juce::CriticalSection toastLock;
    nlohmann::json user;
    /** True while the stored token's last user check went unanswered (no connection, or the
        service failing): the user is then unknown rather than another account. Guarded like status. */
    bool userCheckUnanswered = false;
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
    /** Queues a change of local mode on its own thread, which runs them one at a time in order. */
    void queueLocalModeChange (std::function<void (KelvoryAudioProcessor&)> change);
    void enableLocal (uint64_t stopsWhenQueued);
    void renewLocalAnnouncement (uint64_t stopsWhenQueued, uint64_t titleChange);
    /** Under localModeLock: (re)starts the server and announces it. */
    void startLocal();
    /** Under localModeLock: lets the registration go and stops the server, waiting for both. */
    void stopLocal();
    /** Stops local mode on the calling thread, waiting for the server's thread and the daemon:
        for the destructor, after which no queued stop would run. */
    void endLocalMode();
    void enableBonjour (uint16_t port);
    void queueEnableLocal();
    void openSettings();
    /** The settings file object in use, taken under settingsLock. */
    std::shared_ptr<SettingsFile> currentSettings() const;
    void writeSettingsDefaults();
    juce::StringArray getHeldPictureIds();
    /** Queues work on a picture's saved files or held pictures for the file writer, which runs it
        after the work queued before. */
    void queueFileWrite (const juce::String& id, std::function<void()> write);
    /** Queues the turn of a picture's displayed picture, saved files and full-size picture to the
        orientation its record asks for. */
    void queueTurn (const juce::String& id);
    /** On the file writer's thread: turns whatever of the picture is not turned as its record
        asks. */
    void turnAsAsked (const juce::String& id);
    void runCloudEdit (RestRequest request, std::function<bool (const RestResponse&)> applyAnswer,
                       CloudEditCompletion onDone);
    void applyDraft (const TypedDrafts::Draft& draft);
    /** Stores the settings drafts, for the destructor. */
    void commitSettingDrafts();
    /** Waits until the cloud edits queued so far have been sent and answered; false when the
        time ran out. */
    bool waitForCloudEdits (int timeoutMilliseconds);
    /** Whether work on the picture's files is queued; call under the audio callback lock. */
    bool hasPendingFileWrite (const juce::String& id) const;

    mutable juce::CriticalSection stateLock;
    mutable juce::CriticalSection settingsLock;
    /** The user settings file, replaced as a whole when its folder changes. */
    std::shared_ptr<SettingsFile> appProperties;
    std::atomic<bool> hostPlaying { false };
    TypedDrafts typedDrafts;

    FileSystemWatcher settingsWatcher;
    juce::ThreadPool syncPool { 1 };
    juce::ThreadPool downloadPool { 2 };
    /** Sends the cloud edits' requests, one at a time in the order asked. */
    juce::ThreadPool editPool { 1 };
    /** Runs the starts, stops and renewed announcements of local mode, one at a time in the order
        queued. */
    juce::ThreadPool localModePool { 1 };
    /** Reloads the full-size pictures after a restore; a newer restore stops the running reload.
        Its job looks at the disk only through calls it can leave behind (core/AbandonableCall.h):
        ending it never waits for a disk that has stopped answering. */
    juce::ThreadPool reloadPool { 1 };
    /** Rewrites and deletes saved picture files and turns held pictures of both sizes, one at a
        time in the order queued. */
    juce::ThreadPool fileWriterPool { 1 };
    /** Picture id to the number of its writer jobs queued or running (audio callback lock). */
    std::map<juce::String, int> pendingFileWrites;
    /** The pictures whose turn is queued and not yet begun (audio callback lock). */
    std::set<juce::String> queuedTurns;
    /** Set when the destructor begins: the file writer then leaves what lives in memory only. */
    std::atomic<bool> closing { false };
    std::unique_ptr<pondo::BonjourService> bonjour;
    /** The name bonjour was registered under (localModeLock). */
    juce::String bonjourName;
    std::unique_ptr<PictureServer> server;
    std::unique_ptr<std::thread> serverThread;
    std::atomic<uint16_t> localPort { 0 };
    /** Serialises the starts, stops and re-registrations of local mode: held by the jobs of
        localModePool and by endLocalMode, never on the message thread otherwise. */
    std::mutex localModeLock;
    /** Counts the stops of local mode asked for; a start queued before a later stop is dropped. */
    std::atomic<uint64_t> localModeStops { 0 };
    /** Counts the title changes in local mode; a renewal of the announcement with a later one
        queued is dropped. */
    std::atomic<uint64_t> localTitleChanges { 0 };

    juce::WeakReference<KelvoryAudioProcessor>::Master masterReference;
    friend class juce::WeakReference<KelvoryAudioProcessor>;
    /** The tests' way to wait for the sync pool's queued jobs. */
    friend struct SyncPoolMarker;
    /** Defined by the tests only (tests/support/ProcessorTestAccess.h): waits on the pools. */
    friend struct ProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoryAudioProcessor)
};
