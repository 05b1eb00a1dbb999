/*
 * Lets a load through only on an exact match with the resource provider's root or, in development
 * builds, the development server.
 */
#include "editor/SinglePageBrowser.h"

#if KELVORY_WEB_DEV_SERVER
const juce::String devServerAddress { "http://localhost:5173/" };
#endif

bool SinglePageBrowser::pageAboutToLoad (const juce::String& address)
{
   #if KELVORY_WEB_DEV_SERVER
    if (address == devServerAddress)
        return true;
   #endif

    return address == getResourceProviderRoot();
}
