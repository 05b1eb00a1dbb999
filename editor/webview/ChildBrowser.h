#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/*  What shows the page inside the component: our browser program (WebKitGTK in a process of its
    own, embedded by XEmbed) where an X display can be opened, otherwise a plain message. */
namespace webview
{
    /** Whether an X display can be opened, checked once per call. */
    bool displayCanBeOpened();

    class PageView : public juce::Component
    {
    public:
        virtual void goToURL (const juce::String& address) = 0;
    };

    /** The page's background in the desktop's light and dark theme, shown until the page draws. */
    struct PageColours
    {
        juce::Colour light, dark;
    };

    /** The browser where a display exists, the message otherwise. pageAboutToLoad decides each
        navigation of the browser. */
    std::unique_ptr<PageView> makePageView (PageColours colours, std::function<bool (const juce::String&)> pageAboutToLoad);
}
