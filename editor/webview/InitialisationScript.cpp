#include "editor/webview/InitialisationScript.h"

#include <algorithm>
#include <cctype>

namespace webview
{
namespace
{
    juce::var listOf (const juce::StringArray& texts)
    {
        juce::Array<juce::var> values;

        for (const auto& text : texts)
            values.add (text);

        return values;
    }

    juce::String initialisationDataJson (const Options& options)
    {
        auto data = std::make_unique<juce::DynamicObject>();

        for (const auto& [name, value] : options.getInitialisationData())
        {
            if (! data->hasProperty (name))
                data->setProperty (name, juce::Array<juce::var>());

            data->getProperty (name).getArray()->add (value);
        }

        juce::StringArray functions;

        for (const auto& function : options.getNativeFunctions())
            functions.add (function.first.toString());

        data->setProperty ("__juce__platform", listOf ({ "linux" }));
        data->setProperty ("__juce__functions", listOf (functions));
        data->setProperty ("__juce__registeredGlobalEventIds", juce::Array<juce::var>());
        data->setProperty ("__juce__sliders", juce::Array<juce::var>());
        data->setProperty ("__juce__toggles", juce::Array<juce::var>());
        data->setProperty ("__juce__comboBoxes", juce::Array<juce::var>());

        // The framework escapes every character above ASCII, U+2028 included.
        return juce::JSON::toString (juce::var (data.release()), true);
    }

    // Called with the initialisation data, so that the page's global names stay its own.
    constexpr const char* bridgeScript = R"js((function (initialisationData) {
  "use strict";

  class Backend {
    constructor() { this.listeners = new Map(); this.nextId = 0; }

    addEventListener(eventId, fn) {
      if (!this.listeners.has(eventId)) this.listeners.set(eventId, new Map());
      const id = this.nextId++;
      this.listeners.get(eventId).set(id, fn);
      return [eventId, id];
    }

    removeEventListener([eventId, id]) {
      if (this.listeners.has(eventId)) this.listeners.get(eventId).delete(id);
    }

    emitEvent(eventId, object) {
      window.__JUCE__.postMessage(JSON.stringify({ eventId: eventId, payload: object }));
    }

    emitByBackend(eventId, object) {
      const listeners = this.listeners.get(eventId);
      if (listeners === undefined) return;
      const payload = JSON.parse(object);
      for (const fn of [...listeners.values()]) fn(payload);
    }
  }

  const bridge = new WebSocket("ws://" + window.location.host + "/__juce__/bridge");
  const waiting = [];

  bridge.addEventListener("open", () => {
    for (const message of waiting.splice(0)) bridge.send(message);
  });

  bridge.addEventListener("message", (event) => {
    const text = event.data;
    const split = text.indexOf("\n");
    if (split > 0) window.__JUCE__.backend.emitByBackend(text.slice(0, split), text.slice(split + 1));
  });

  window.__JUCE__ = {
    initialisationData: initialisationData,
    postMessage: function (message) {
      if (bridge.readyState === WebSocket.OPEN) bridge.send(message);
      else if (bridge.readyState === WebSocket.CONNECTING) waiting.push(message);
    },
    backend: new Backend(),
  };
}))js";
}

std::string userScriptPath (int index)
{
    return "/__juce__/user-" + std::to_string (index) + ".js";
}

std::string initialisationScript (const Options& options)
{
    return std::string (bridgeScript) + "(" + initialisationDataJson (options).toStdString() + ");\n";
}

std::string withScriptTags (const std::string& html, int numUserScripts)
{
    std::string tags = std::string ("<script src=\"") + initialisationScriptPath + "\"></script>";

    for (int i = 0; i < numUserScripts; ++i)
        tags += "<script src=\"" + userScriptPath (i) + "\"></script>";

    auto lower = html;
    std::transform (lower.begin(), lower.end(), lower.begin(), [] (unsigned char c) { return (char) std::tolower (c); });

    // Right after the opening tag of the head (or of the document, when it has no head).
    for (const auto* tag : { "<head", "<html" })
    {
        auto start = lower.find (tag);

        while (start != std::string::npos)
        {
            const auto next = start + std::char_traits<char>::length (tag);

            if (next < lower.size() && (lower[next] == '>' || std::isspace ((unsigned char) lower[next])))
            {
                const auto end = lower.find ('>', next);

                if (end == std::string::npos)
                    break;

                return html.substr (0, end + 1) + tags + html.substr (end + 1);
            }

            start = lower.find (tag, next);
        }
    }

    return tags + html;
}
} // namespace webview
