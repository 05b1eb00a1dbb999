#include "editor/SinglePageBrowser.h"

const juce::String devServerAddress { "http://localhost:5173/" };

bool SinglePageBrowser::pageAboutToLoad (const juce::String& address)
{
    return address == devServerAddress || address == getResourceProviderRoot();
}
