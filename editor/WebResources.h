#pragma once

#include "editor/webview/WebViewOptions.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

/*  Serves the web app from the archive compiled into the module. Every editor of every instance
    in the process reads through one shared archive reader; nothing is cached per entry. */

/** The answer for one request path ("/" is the page); nothing when the archive has no such entry. */
std::optional<webview::Resource> serveWebResource (const juce::String& path);

/** The same over any archive, with the page's fallback opened by the given function: what
    serveWebResource does over the shared reader and openFallbackPage. */
std::optional<webview::Resource> serveWebResourceFrom (juce::ZipFile& archive, const juce::String& path,
                                                       const std::function<std::unique_ptr<juce::FileInputStream>()>& openFallback);

/** The shared reader of the compiled-in archive, created on first use. */
juce::ZipFile& webUiZip();

/** The MIME type of a file extension, in any letter case; empty when unknown. */
juce::String mimeTypeForExtension (const juce::String& extension);

/** The text after the last "." of a name, or the whole name when it has none. */
juce::String fileExtensionOf (const juce::String& name);

/** Every byte of a stream of known length; bytes the stream fails to deliver stay zero. */
std::vector<std::byte> readStreamToBytes (juce::InputStream& stream);

/** The "examples" folder beside or above the plug-in module (at most 15 levels up). */
juce::File findExamplesFolder();
juce::File findExamplesFolder (const juce::File& moduleFile);

/** The page shown when the archive holds none, from the examples folder; nothing when absent. */
std::unique_ptr<juce::FileInputStream> openFallbackPage();
std::unique_ptr<juce::FileInputStream> openFallbackPage (const juce::File& examplesFolder);
