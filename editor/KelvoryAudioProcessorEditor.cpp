#include "editor/KelvoryAudioProcessorEditor.h"
#include "editor/JsonText.h"
#include "editor/WebResources.h"
#include "core/KelvoryAudioProcessor.h"
#include "cloud/ServiceAddresses.h"

#if JUCE_WINDOWS
 #include <windows.h>
#endif

namespace
{
    const char* const disableContextMenuScript = "document.addEventListener('contextmenu', event => event.preventDefault());";

    // The page's base colour in its light and dark theme (web/src/style.css).
    const juce::Colour pageBackgroundLight { 0xffffffff }, pageBackgroundDark { 0xff1d232a };

    /** Scheme, host and port of an address, without its path. */
    juce::String originOf (const juce::String& address)
    {
        const juce::URL url (address);
        auto origin = url.getScheme() + "://" + url.getDomain();

        if (url.getPort() > 0)
            origin << ":" << url.getPort();

        return origin;
    }

    /** A snapshot for the page's initialisation data; a text that cannot be made (malformed UTF-8
        in a value) leaves the page the given empty value rather than failing the window. */
    juce::String snapshotOr (const std::function<juce::String()>& make, const char* empty)
    {
        try
        {
            return make();
        }
        catch (const std::exception&)
        {
            return empty;
        }
    }

   #if JUCE_WINDOWS
    /** The WebView2 back end keeps its user data in the system's temporary folder. */
    webview::Options withWindowsBackend (webview::Options options)
    {
        wchar_t tempPath[2048] = {};
        GetTempPathW (2048, tempPath);

        return options.withBackend (webview::Options::Backend::webview2)
                      .withWinWebView2Options (webview::Options::WinWebView2().withUserDataFolder (juce::File (juce::String (tempPath))));
    }
   #else
    webview::Options withWindowsBackend (webview::Options options)
    {
        return options;
    }
   #endif
}

KelvoryAudioProcessorEditor::KelvoryAudioProcessorEditor (KelvoryAudioProcessor& processor)
    : juce::AudioProcessorEditor (processor),
      processorRef (processor),
      browser (createBrowserOptions()),
      fullScreenWindow (std::make_unique<FullScreenImageWindow>())
{
    {
        const juce::ScopedLock sl (processorRef.getStateLock());
        processorRef.getState().addListener (this);
    }

    // A page loaded again after its browser lost it starts from the state of that moment.
    browser.initialisationDataForReload = [this] { return initialisationData(); };

    addAndMakeVisible (browser);
    browser.goToURL (browser.getResourceProviderRoot());

    const auto height = (int) processorRef.getStateProperty ("height", defaultHeight);
    const auto width = (int) processorRef.getStateProperty ("width", defaultWidth);
    setSize (width, height);

    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
}

KelvoryAudioProcessorEditor::~KelvoryAudioProcessorEditor()
{
    // The page's last calls and the text it typed since its last delayed edit would go with the
    // window: the calls that reached the page server run now, in order, and the drafts left after
    // them are applied. Neither waits for anything.
    browser.runReceivedCalls();
    processorRef.commitDrafts();

    const juce::ScopedLock sl (processorRef.getStateLock());
    processorRef.getState().removeListener (this);
}

juce::String KelvoryAudioProcessorEditor::initialCachedPictures()
{
    // In local mode the page asks for its pictures as soon as its local view shows
    // ("sendLocalPictures") and receives them by the usual events. Carrying them in the
    // initialisation script as well (tens of megabytes with a few dozen photos) only held back
    // the page's first frame.
    if ((int) processorRef.getStateProperty ("mode") == 2)
        return "{}";

    return snapshotOr ([this] { return cachedPicturesJson(); }, "{}");
}

webview::InitialisationData KelvoryAudioProcessorEditor::initialisationData()
{
    return {
        { "appProperties",  appPropertiesJson() },
        { "status",         snapshotOr ([this] { return statusJson(); }, "null") },
        { "parameters",     valueTreeToJson (processorRef.copyState()) },
        { "projects",       snapshotOr ([this] { return projectsJson(); }, "null") },
        { "cachedPictures", initialCachedPictures() },
        { "localPictures",  snapshotOr ([this] { return toCompactJson (processorRef.getLocalPicturesJson()); }, "null") },
    };
}

webview::Options KelvoryAudioProcessorEditor::createBrowserOptions()
{
    auto options = withWindowsBackend (webview::Options {}).withNativeIntegrationEnabled();

    for (const auto& [name, value] : initialisationData())
        options = options.withInitialisationData (name, value);

    options = options.withUserScript (disableContextMenuScript)
                     .withBackgroundColours (pageBackgroundLight, pageBackgroundDark);

    return withNativeFunctions (options)
               .withResourceProvider ([] (const juce::String& path) { return serveWebResource (path); })
               .withAllowedConnectionOrigins ({ originOf (baseAddress()), originOf (socketAddress()) });
}

webview::Options KelvoryAudioProcessorEditor::withNativeFunctions (webview::Options options)
{
    const std::pair<const char*, webview::NativeFunction> functions[] = {
        { "sendAppProperties",          completingAtOnce (&KelvoryAudioProcessorEditor::sendAppProperties) },
        { "sendStatus",                 completingAtOnce (&KelvoryAudioProcessorEditor::sendStatus) },
        { "sendParameters",             completingAtOnce (&KelvoryAudioProcessorEditor::sendParameters) },
        { "sendProjects",               completingAtOnce (&KelvoryAudioProcessorEditor::sendProjects) },
        { "syncProjects",               completingAtOnce (&KelvoryAudioProcessorEditor::syncProjects) },
        { "sendLocalPictures",          completingAtOnce (&KelvoryAudioProcessorEditor::sendLocalPictures) },
        { "loginWithToken",             completingAtOnce (&KelvoryAudioProcessorEditor::loginWithToken) },
        { "logout",                     completingAtOnce (&KelvoryAudioProcessorEditor::logout) },
        { "toggleMode",                 completingAtOnce (&KelvoryAudioProcessorEditor::toggleMode) },
        { "editAppProperty",            completingAtOnce (&KelvoryAudioProcessorEditor::editAppProperty) },
        { "resizeEditor",               completingAtOnce (&KelvoryAudioProcessorEditor::resizeEditor) },
        { "setSelectedProjectId",       completingAtOnce (&KelvoryAudioProcessorEditor::setSelectedProjectId) },
        { "setSelectedVersionId",       completingAtOnce (&KelvoryAudioProcessorEditor::setSelectedVersionId) },
        { "setSelectedTrackId",         completingAtOnce (&KelvoryAudioProcessorEditor::setSelectedTrackId) },
        { "createProject",              completingLater (&KelvoryAudioProcessorEditor::createProject) },
        { "createTrack",                completingLater (&KelvoryAudioProcessorEditor::createTrack) },
        { "editPictureDescription",     completingLater (&KelvoryAudioProcessorEditor::editPictureDescription) },
        { "setLocalTrackTitle",         completingAtOnce (&KelvoryAudioProcessorEditor::setLocalTrackTitle) },
        { "editLocalDescription",       completingAtOnce (&KelvoryAudioProcessorEditor::editLocalDescription) },
        { "deleteLocalPicture",         completingAtOnce (&KelvoryAudioProcessorEditor::deleteLocalPicture) },
        { "rotateLocalPicture",         completingAtOnce (&KelvoryAudioProcessorEditor::rotateLocalPicture) },
        { "moveLocalPictureToPosition", completingAtOnce (&KelvoryAudioProcessorEditor::moveLocalPictureToPosition) },
        { "addLocalPicture",            completingAtOnce (&KelvoryAudioProcessorEditor::addLocalPicture) },
        { "onlineLocalPictureReceived", completingAtOnce (&KelvoryAudioProcessorEditor::onlineLocalPictureReceived) },
        { "downloadPicture",            completingAtOnce (&KelvoryAudioProcessorEditor::downloadPicture) },
        { "openInFullscreen",           completingAtOnce (&KelvoryAudioProcessorEditor::openInFullscreen) },
        { "closeFullscreen",            completingAtOnce (&KelvoryAudioProcessorEditor::closeFullscreen) },
        { "openToExternal",             completingAtOnce (&KelvoryAudioProcessorEditor::openToExternal) },
        { "keepDraft",                  completingAtOnce (&KelvoryAudioProcessorEditor::keepDraft) },
    };

    // Every function completes exactly once, with a boolean.
    for (const auto& [name, function] : functions)
        options = options.withNativeFunction (name, function);

    return options;
}

webview::NativeFunction KelvoryAudioProcessorEditor::completingAtOnce (NativeFunctionBody body)
{
    return [this, body] (const juce::Array<juce::var>& args, webview::NativeFunctionCompletion completion)
    {
        completion ((this->*body) (args));
    };
}

webview::NativeFunction KelvoryAudioProcessorEditor::completingLater (LaterNativeFunctionBody body)
{
    return [this, body] (const juce::Array<juce::var>& args, webview::NativeFunctionCompletion completion)
    {
        (this->*body) (args, std::move (completion));
    };
}

void KelvoryAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void KelvoryAudioProcessorEditor::resized()
{
    // A restored session or a host that skips the size limits may set any size: bring it down
    // before anything is laid out or painted at it.
    if (getWidth() > maximumWidth || getHeight() > maximumHeight)
    {
        setSize (std::min (getWidth(), maximumWidth), std::min (getHeight(), maximumHeight));
        return;
    }

    processorRef.setStateProperty ("width", getWidth());
    processorRef.setStateProperty ("height", getHeight());
    browser.setBounds (0, 0, getWidth(), getHeight());
}
