/*
 * Each builder copies these options, changes one setting on the copy and returns it, so the
 * options it is called on stay as they were and calls can be chained in any order.
 */
#include "editor/webview/WebViewOptions.h"

namespace webview
{
Options Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto copy = *this;
    copy.nativeIntegrationEnabled = enabled;
    return copy;
}

Options Options::withInitialisationData (juce::StringRef name, const juce::var& value) const
{
    auto copy = *this;
    // Appends, so a name given twice appears twice, in the order added.
    copy.initialisationData.emplace_back (juce::String (name), value);
    return copy;
}

Options Options::withUserScript (juce::StringRef script) const
{
    auto copy = *this;
    copy.userScripts.add (juce::String (script));
    return copy;
}

Options Options::withNativeFunction (const juce::Identifier& name, NativeFunction function) const
{
    auto copy = *this;
    // Appends even when the name is already there; WebBrowser's invoke runs only the first entry
    // whose name matches a call.
    copy.nativeFunctions.emplace_back (name, std::move (function));
    return copy;
}

Options Options::withResourceProvider (ResourceProvider provider) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    return copy;
}

Options Options::withBackgroundColours (juce::Colour light, juce::Colour dark) const
{
    auto copy = *this;
    copy.lightBackground = light;
    copy.darkBackground = dark;
    return copy;
}

Options Options::withAllowedConnectionOrigins (const juce::StringArray& origins) const
{
    auto copy = *this;
    // Replaces any origins given before rather than adding to them.
    copy.allowedConnectionOrigins = origins;
    return copy;
}
} // namespace webview
