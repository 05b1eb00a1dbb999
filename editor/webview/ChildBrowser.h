#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/*  What shows the page inside the component: our browser program (WebKitGTK in a process of its
    own, embedded by XEmbed) where an X display can be opened, otherwise a plain message. A page
    whose web process ends, or whose program ends, is handed back to the owner to be loaded again
    (the program started again first), a few times a minute at most; beyond that, and when the
    program cannot start at all, the view says so in words. */
namespace webview
{
    /** Whether an X display can be opened, checked once per call. */
    bool displayCanBeOpened();

    class PageView : public juce::Component
    {
    public:
        virtual void goToURL (const juce::String& address) = 0;

        /** Called on the message thread when the browser has lost its page and is ready to load
            it again: the owner loads it afresh (goToURL). */
        std::function<void()> onPageLost;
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
