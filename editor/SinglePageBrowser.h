#pragma once

#include "editor/webview/WebBrowser.h"

/** Where a developer serves the web app while working on it. Only let through by the page-load
    filter and allowed as an origin; the plug-in itself always loads its embedded page. */
extern const juce::String devServerAddress;

/** The plug-in window's browser: shows one page and never navigates away from it. */
struct SinglePageBrowser : public webview::WebBrowser
{
    using webview::WebBrowser::WebBrowser;

    /** Only the page's own root (or the development server's) may load; links and page scripts
        cannot take the window elsewhere. Outside addresses open through "openToExternal". */
    bool pageAboutToLoad (const juce::String& address) override;
};
