#pragma once

#include "editor/FullScreenImageWindow.h"
#include "editor/SinglePageBrowser.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class KelvoryAudioProcessor;

/** The plug-in window: a browser showing the embedded web app, connected to the processor by
    initialisation data, native functions and events, plus the full-screen picture viewer.
    Lives on the message thread. */
class KelvoryAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::ValueTree::Listener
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
    void pushCachedPictures();
    void pushCachedPicturesHD();
    void pushToast (nlohmann::json toast);

    /** Picture id to thumbnail data URL, as compact JSON text ("{}" when none is held). */
    juce::String cachedPicturesJson();

    /** Compact texts of the status object, the projects cache, the full-size pictures, and the
        settings in the framework's layout. */
    juce::String statusJson();
    juce::String projectsJson();
    juce::String cachedPicturesHDJson();
    juce::String appPropertiesJson();

    //==============================================================================
    // Operations behind the native functions
    void applySelectedProject (const std::optional<juce::String>& projectId);
    void applySelectedVersion (const std::optional<juce::String>& versionId);
    void applySelectedTrack (const std::optional<juce::String>& trackId);
    void startProjectsSync();
    void showPictureFullscreen (const juce::String& pictureId);
    void showImageFullscreen (const juce::Image& image);
    void hideFullscreen();
    void openExternalUrl (const juce::String& address);

    /** What opens an accepted outside address: the system's default handler. Tests replace it. */
    static std::function<void (const juce::URL&)> externalUrlLauncher;

    SinglePageBrowser& getBrowser() noexcept                  { return browser; }
    FullScreenImageWindow& getFullScreenWindow() noexcept     { return *fullScreenWindow; }

    static constexpr int defaultWidth = 850, defaultHeight = 650;
    static constexpr int minimumWidth = 600, minimumHeight = 500;

protected:
    /** Hands one event to the page through the browser, which drops it while not visible. */
    virtual void sendEvent (const juce::Identifier& eventId, const juce::String& payload);

private:
    webview::Options createBrowserOptions();
    webview::Options withNativeFunctions (webview::Options options);
    bool emit (const juce::Identifier& eventId, const std::function<juce::String()>& makePayload);
    void resizeEditorAsync (int width, int height);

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
    juce::Image findPictureImage (const juce::String& pictureId);

    KelvoryAudioProcessor& processorRef;
    SinglePageBrowser browser;
    std::unique_ptr<FullScreenImageWindow> fullScreenWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoryAudioProcessorEditor)
};
