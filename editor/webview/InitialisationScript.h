#pragma once

#include "editor/webview/WebViewOptions.h"

#include <string>

/*  The scripts that a served page runs before its own: the first sets up window.__JUCE__ (its
    initialisation data, postMessage over the bridge's WebSocket and the backend object that the
    framework's front-end library expects), then come the user scripts, one file each. They are
    files of the page server, added to every served HTML page as script tags at the start of its
    head, so that the page's policy can forbid inline scripts. */
namespace webview
{
    inline constexpr const char* bridgePath = "/__juce__/bridge";
    inline constexpr const char* initialisationScriptPath = "/__juce__/initialisation.js";

    /** The path of the user script at the given index. */
    std::string userScriptPath (int index);

    /** The initialisation script for the options, with the given data items in place of the
        options' own. Each data item becomes an array of the values given under its name, as the
        front-end library reads them ("name"[0]). */
    std::string initialisationScript (const Options& options, const InitialisationData& data);

    /** The initialisation script for the options and their own data items. */
    std::string initialisationScript (const Options& options);

    /** The page with the script tags for the initialisation and user scripts added. */
    std::string withScriptTags (const std::string& html, int numUserScripts);
}
