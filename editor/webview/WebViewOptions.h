#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

/*  The web-view layer: what JUCE 8's WebBrowserComponent offers a page (native functions, events,
    initialisation data, a user script, a resource provider), built here on a loopback page server
    so that JUCE 7's browser, or any browser, can show the page. The names follow JUCE 8's, so
    moving to the framework's own integration later replaces this folder and little else. */
namespace webview
{
struct Resource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
/** Named values that the page finds in window.__JUCE__.initialisationData, in order. */
using InitialisationData = std::vector<std::pair<juce::String, juce::var>>;
/** Completes the page's call: once, from any thread, during the function or later. */
using NativeFunctionCompletion = std::function<void (juce::var)>;
using NativeFunction = std::function<void (const juce::Array<juce::var>&, NativeFunctionCompletion)>;

class Options
{
public:
   #if JUCE_WINDOWS
    /** Windows only: which browser engine shows the page. */
    enum class Backend { defaultBackend, ie, webview2 };

    /** Windows only: the WebView2 engine's settings; only its user data folder is chosen here. */
    class WinWebView2
    {
    public:
        WinWebView2 withUserDataFolder (const juce::File& folder) const  { auto copy = *this; copy.userDataFolder = folder; return copy; }
        const juce::File& getUserDataFolder() const noexcept             { return userDataFolder; }

    private:
        juce::File userDataFolder;
    };

    Options withBackend (Backend newBackend) const                      { auto copy = *this; copy.backend = newBackend; return copy; }
    Options withWinWebView2Options (const WinWebView2& webView2) const  { auto copy = *this; copy.winWebView2 = webView2; return copy; }

    Backend getBackend() const noexcept                       { return backend; }
    const WinWebView2& getWinWebView2Options() const noexcept { return winWebView2; }
   #endif

    Options withNativeIntegrationEnabled (bool enabled = true) const;
    Options withInitialisationData (juce::StringRef name, const juce::var& value) const;
    Options withUserScript (juce::StringRef script) const;
    Options withNativeFunction (const juce::Identifier& name, NativeFunction function) const;
    Options withResourceProvider (ResourceProvider provider) const;
    /** Origins besides its own that the page may connect to ("https://host", "wss://host:port"). */
    Options withAllowedConnectionOrigins (const juce::StringArray& origins) const;

    /** What the window shows before the page has drawn, in the desktop's light and dark theme:
        the page's own background, so that opening the window does not flash another colour. */
    Options withBackgroundColours (juce::Colour light, juce::Colour dark) const;

    bool isNativeIntegrationEnabled() const noexcept { return nativeIntegrationEnabled; }
    const InitialisationData& getInitialisationData() const noexcept { return initialisationData; }
    const juce::StringArray& getUserScripts() const noexcept { return userScripts; }
    const std::vector<std::pair<juce::Identifier, NativeFunction>>& getNativeFunctions() const noexcept { return nativeFunctions; }
    const ResourceProvider& getResourceProvider() const noexcept { return resourceProvider; }
    juce::Colour getLightBackgroundColour() const noexcept { return lightBackground; }
    juce::Colour getDarkBackgroundColour() const noexcept { return darkBackground; }
    const juce::StringArray& getAllowedConnectionOrigins() const noexcept { return allowedConnectionOrigins; }

private:
    bool nativeIntegrationEnabled = false;
    InitialisationData initialisationData;
    juce::StringArray userScripts;
    std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions;
    ResourceProvider resourceProvider;

   #if JUCE_WINDOWS
    Backend backend = Backend::defaultBackend;
    WinWebView2 winWebView2;
   #endif
    juce::Colour lightBackground { juce::Colours::white }, darkBackground { juce::Colours::black };
    juce::StringArray allowedConnectionOrigins;
};
} // namespace webview
