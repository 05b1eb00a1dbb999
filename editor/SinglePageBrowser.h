#pragma once

#include "editor/webview/WebBrowser.h"

#if KELVORY_WEB_DEV_SERVER
/** Where a developer serves the web app while working on it. Only a development build knows it:
    there the page-load filter lets it through and the resource provider allows it as an origin.
    The plug-in itself always loads its embedded page. */
extern const juce::String devServerAddress;
#endif

/** The plug-in window's browser: shows one page and never navigates away from it. */
struct SinglePageBrowser : public webview::WebBrowser
{
    using webview::WebBrowser::WebBrowser;

    /** Only the page's own root (and, in a development build, the development server's) may load;
        links and page scripts cannot take the window elsewhere. Outside addresses open through
        "openToExternal". */
    bool pageAboutToLoad (const juce::String& address) override;
};
