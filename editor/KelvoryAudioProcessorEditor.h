#pragma once

#include "editor/EventFrameQueue.h"
#include "editor/FullScreenImageWindow.h"
#include "editor/PictureMapText.h"
#include "editor/SinglePageBrowser.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class KelvoryAudioProcessor;

/** The plug-in window: a browser showing the embedded web app, connected to the processor by
    initialisation data, native functions and events, plus the full-screen picture viewer.
    Lives on the message thread.

    The change signal arrives while the processor holds its state lock, so the listener only notes
    which events the value asks for; they are built and sent on the next turn of the message loop,
    outside every lock, each at most once however many signals came in between (toasts excepted:
    every queued toast is sent, before the other events). A picture map goes only when the page
    may not hold it yet: when it changed since it last went on the page's connection, or when the
    page asks for it. Its text is built on a thread of its own, and the events asked for after it
    wait for it, so the page receives them in the order asked. */
class KelvoryAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::ValueTree::Listener,
                                    private juce::AsyncUpdater
{
public:
    explicit KelvoryAudioProcessorEditor (KelvoryAudioProcessor& processor);
    ~KelvoryAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Turns each new value of the processor's change signal into events for the page. */
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    //==============================================================================
    // Events to the page. Each sends one JSON text; a payload that cannot be built is not sent.
    void pushAppProperties();
    void pushParameters();
    void pushStatus();
    void pushProjects();
    void pushLocalPictures();
    void pushToast (nlohmann::json toast);

    /** Picture id to thumbnail data URL, as compact JSON text ("{}" when none is held). */
    juce::String cachedPicturesJson();

    /** Compact texts of the status object and the projects cache, and the settings in the
        framework's layout. */
    juce::String statusJson();
    juce::String projectsJson();
    juce::String appPropertiesJson();

    //==============================================================================
    // Operations behind the native functions
    void applySelectedProject (const std::optional<juce::String>& projectId);
    void applySelectedVersion (const std::optional<juce::String>& versionId);
    void applySelectedTrack (const std::optional<juce::String>& trackId);
    void startProjectsSync();
    void showPictureFullscreen (const juce::String& pictureId);
    void hideFullscreen();
    void openExternalUrl (const juce::String& address);

    SinglePageBrowser& getBrowser() noexcept                  { return browser; }
    FullScreenImageWindow& getFullScreenWindow() noexcept     { return *fullScreenWindow; }

    static constexpr int defaultWidth = 850, defaultHeight = 650;
    static constexpr int minimumWidth = 600, minimumHeight = 500;

    /** The largest window, whichever way a size arrives (the page, a restored session, the host):
        larger ones would make the framework allocate beyond what it can paint. */
    static constexpr int maximumWidth = 8192, maximumHeight = 8192;

protected:
    /** Hands one event's frame (see webview::protocol::textEventFrame) to the page through the
        browser; false when the browser dropped it (not visible). whenWritten, when given, is
        called on another thread once the frame has left or was dropped. */
    virtual bool sendEventFrame (const juce::Identifier& eventId, std::string frame, std::function<void()> whenWritten);

    /** Opens an accepted outside address: in the desktop's opener, without a shell. */
    virtual void launchExternalAddress (const juce::String& address);

private:
    /** Defined by the tests only (tests/support/EditorTestAccess.h). */
    friend struct EditorTestAccess;

    /** How a picture map travels with the events a signal asks for. */
    enum class MapSend { no, ifChanged, always };

    struct PendingEvents
    {
        bool toasts = false, appProperties = false, parameters = false, status = false, projects = false;
        MapSend localPictures = MapSend::no, cachedPictures = MapSend::no, cachedPicturesHD = MapSend::no;
    };

    /** What was last sent of one picture map, and on which bridge connection. While a frame of
        the map is still on its way (being built or written), later sends wait and the latest
        state goes once it has left: a stream of pictures does not send every map once per picture. */
    struct SentPictureMap
    {
        std::shared_ptr<PictureMapText> text = std::make_shared<PictureMapText>();
        std::map<juce::String, juce::String> pictures;
        std::optional<std::uint64_t> connection;
        bool held = false;
        bool onItsWay = false;
        MapSend waiting = MapSend::no;
    };

    void handleAsyncUpdate() override;
    void pushLocalPictures (MapSend thumbnails, MapSend fullSize);
    void pushCachedPictures (MapSend send);
    void pushCachedPicturesHD (MapSend send);
    bool pushPictureMap (const juce::Identifier& eventId, SentPictureMap& sent,
                         const std::map<juce::String, juce::String>& pictures, MapSend send);
    void pictureMapWritten (SentPictureMap& sent);
    void pictureMapHanded (SentPictureMap& sent, bool handed);

    webview::Options createBrowserOptions();
    /** The six items the page starts from, snapshots of this moment. */
    webview::InitialisationData initialisationData();
    juce::String initialCachedPictures();
    webview::Options withNativeFunctions (webview::Options options);
    bool emit (const juce::Identifier& eventId, const std::function<juce::String()>& makePayload);
    bool sendText (const juce::Identifier& eventId, const juce::String& payload);
    void resizeEditorAsync (int width, int height);

    /** The file of a "file://" address's plain path when it is, exactly as given, the saved file
        the page is shown for a held local picture, and no link; no file otherwise. */
    juce::File savedPictureFile (const juce::String& path);

    using NativeFunctionBody = juce::var (KelvoryAudioProcessorEditor::*) (const juce::Array<juce::var>&);
    using LaterNativeFunctionBody = void (KelvoryAudioProcessorEditor::*) (const juce::Array<juce::var>&,
                                                                           webview::NativeFunctionCompletion);

    /** A function that completes with its body's result before it returns. */
    webview::NativeFunction completingAtOnce (NativeFunctionBody body);
    /** A function whose body completes it later, once, from the message thread. */
    webview::NativeFunction completingLater (LaterNativeFunctionBody body);

    // Native functions: page data and local pictures
    juce::var sendAppProperties (const juce::Array<juce::var>&);
    juce::var sendStatus (const juce::Array<juce::var>&);
    juce::var sendParameters (const juce::Array<juce::var>&);
    juce::var sendProjects (const juce::Array<juce::var>&);
    juce::var sendLocalPictures (const juce::Array<juce::var>&);
    juce::var editAppProperty (const juce::Array<juce::var>&);
    juce::var resizeEditor (const juce::Array<juce::var>&);
    juce::var setLocalTrackTitle (const juce::Array<juce::var>&);
    juce::var editLocalDescription (const juce::Array<juce::var>&);
    juce::var deleteLocalPicture (const juce::Array<juce::var>&);
    juce::var rotateLocalPicture (const juce::Array<juce::var>&);
    juce::var moveLocalPictureToPosition (const juce::Array<juce::var>&);
    juce::var addLocalPicture (const juce::Array<juce::var>&);
    juce::var openToExternal (const juce::Array<juce::var>&);
    juce::var keepDraft (const juce::Array<juce::var>&);

    // Native functions: account, cloud and mode
    juce::var syncProjects (const juce::Array<juce::var>&);
    juce::var loginWithToken (const juce::Array<juce::var>&);
    juce::var logout (const juce::Array<juce::var>&);
    juce::var toggleMode (const juce::Array<juce::var>&);
    juce::var setSelectedProjectId (const juce::Array<juce::var>&);
    juce::var setSelectedVersionId (const juce::Array<juce::var>&);
    juce::var setSelectedTrackId (const juce::Array<juce::var>&);
    void createProject (const juce::Array<juce::var>&, webview::NativeFunctionCompletion);
    void createTrack (const juce::Array<juce::var>&, webview::NativeFunctionCompletion);
    void editPictureDescription (const juce::Array<juce::var>&, webview::NativeFunctionCompletion);
    juce::var onlineLocalPictureReceived (const juce::Array<juce::var>&);
    juce::var downloadPicture (const juce::Array<juce::var>&);
    juce::var openInFullscreen (const juce::Array<juce::var>&);
    juce::var closeFullscreen (const juce::Array<juce::var>&);

    /** The displayed picture to show full screen: the full-size image when one is held, else the
        displayed one; a null image when neither is. */
    static juce::Image findPictureImage (KelvoryAudioProcessor& processor, const juce::String& pictureId);

    KelvoryAudioProcessor& processorRef;
    PendingEvents pending;
    SentPictureMap sentPictures, sentPicturesHD;
    SinglePageBrowser browser;
    std::unique_ptr<FullScreenImageWindow> fullScreenWindow;

    // Declared after the browser, so that it stops building before the browser goes.
    EventFrameQueue frames { [this] (const juce::Identifier& eventId, std::string frame, std::function<void()> whenWritten)
                             {
                                 return sendEventFrame (eventId, std::move (frame), std::move (whenWritten));
                             } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoryAudioProcessorEditor)
};
