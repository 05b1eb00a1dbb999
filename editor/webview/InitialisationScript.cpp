/*
 * Builds the script that sets up window.__JUCE__ on the page and the HTML that loads it. The
 * bridge's JavaScript is a parenthesised function, called with JSON of the caller's initialisation
 * data grouped by name plus the framework's reserved keys. In the page it opens a WebSocket to the
 * page's own host and sends JSON of {eventId, payload}. It passes each received frame, split at
 * its first line feed, to emitByBackend. While closed it queues messages and reconnects after 250
 * ms, doubling up to 2 s, and it completes unanswered native calls with null.
 */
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

    juce::String initialisationDataJson (const Options& options, const InitialisationData& items)
    {
        auto data = std::make_unique<juce::DynamicObject>();

        // Repeated names collect into one array in order: items (a, 1), (b, 2), (a, 3) give {a:
        // [1, 3], b: [2]}.
        for (const auto& [name, value] : items)
        {
            if (! data->hasProperty (name))
                data->setProperty (name, juce::Array<juce::var>());

            data->getProperty (name).getArray()->add (value);
        }

        juce::StringArray functions;

        // Only the function names reach the page, listed in __juce__functions.
        for (const auto& function : options.getNativeFunctions())
            functions.add (function.first.toString());

        // Reserved keys are set after the caller's items, so an item with one of these names is
        // replaced.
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
      const resultId = eventId === "__juce__invoke" ? object.resultId : undefined;
      post(JSON.stringify({ eventId: eventId, payload: object }), resultId);
    }

    emitByBackend(eventId, object) {
      const listeners = this.listeners.get(eventId);
      if (listeners === undefined) return;
      const payload = JSON.parse(object);
      for (const fn of [...listeners.values()]) fn(payload);
    }
  }

  // The bridge connects again whenever it closes (a restart of the server, a newer connection
  // that replaced it), through the page's cookie, waiting a little longer after each failure.
  // Messages wait while it is down; native calls that were sent but not answered when it closed
  // complete with null, since they may or may not have run. Once connected again, listeners of
  // "bridgeReconnected" learn that events may have been missed.
  const address = "ws://" + window.location.host + "/__juce__/bridge";
  const firstRetryMs = 250, longestRetryMs = 2000;
  const waiting = [];
  let unanswered = new Set();
  let retryMs = firstRetryMs;
  let connectedBefore = false;
  let bridge;

  function transmit(text, resultId) {
    bridge.send(text);
    if (resultId !== undefined) unanswered.add(resultId);
  }

  function post(text, resultId) {
    if (bridge.readyState === WebSocket.OPEN) transmit(text, resultId);
    else waiting.push([text, resultId]);
  }

  function completeUnanswered() {
    const lost = unanswered;
    unanswered = new Set();
    for (const promiseId of lost)
      window.__JUCE__.backend.emitByBackend("__juce__complete", JSON.stringify({ promiseId: promiseId, result: null }));
  }

  function connect() {
    bridge = new WebSocket(address);

    bridge.addEventListener("open", () => {
      retryMs = firstRetryMs;
      for (const [text, resultId] of waiting.splice(0)) transmit(text, resultId);
      if (connectedBefore) window.__JUCE__.backend.emitByBackend("bridgeReconnected", "null");
      connectedBefore = true;
    });

    bridge.addEventListener("message", (event) => {
      const text = event.data;
      const split = text.indexOf("\n");
      if (split <= 0) return;
      const eventId = text.slice(0, split);
      const payload = text.slice(split + 1);
      if (eventId === "__juce__complete") unanswered.delete(JSON.parse(payload).promiseId);
      window.__JUCE__.backend.emitByBackend(eventId, payload);
    });

    bridge.addEventListener("close", () => {
      completeUnanswered();
      setTimeout(connect, retryMs);
      retryMs = Math.min(retryMs * 2, longestRetryMs);
    });
  }

  window.__JUCE__ = {
    initialisationData: initialisationData,
    postMessage: function (message) { post(message, undefined); },
    backend: new Backend(),
  };

  connect();
}))js";
}

std::string userScriptPath (int index)
{
    // Index 2 gives /__juce__/user-2.js; withScriptTags numbers the user scripts from 0.
    return "/__juce__/user-" + std::to_string (index) + ".js";
}

std::string initialisationScript (const Options& options, const InitialisationData& data)
{
    // The script text ends with the closing parenthesis of the function expression, so appending
    // the JSON in parentheses calls it at once with the data.
    return std::string (bridgeScript) + "(" + initialisationDataJson (options, data).toStdString() + ");\n";
}

std::string initialisationScript (const Options& options)
{
    return initialisationScript (options, options.getInitialisationData());
}

std::string withScriptTags (const std::string& html, int numUserScripts)
{
    // Scripts without async or defer run in document order, so window.__JUCE__ exists before any
    // user script runs.
    std::string tags = std::string ("<script src=\"") + initialisationScriptPath + "\"></script>";

    for (int i = 0; i < numUserScripts; ++i)
        tags += "<script src=\"" + userScriptPath (i) + "\"></script>";

    auto lower = html;
    // Lower-casing byte by byte keeps the length, so a position found in lower also indexes html.
    std::transform (lower.begin(), lower.end(), lower.begin(), [] (unsigned char c) { return (char) std::tolower (c); });

    // Right after the opening tag of the head (or of the document, when it has no head).
    for (const auto* tag : { "<head", "<html" })
    {
        auto start = lower.find (tag);

        while (start != std::string::npos)
        {
            const auto next = start + std::char_traits<char>::length (tag);

            // The name must end at > or white space: <head> and <head id=x> match, but <header>
            // does not.
            if (next < lower.size() && (lower[next] == '>' || std::isspace ((unsigned char) lower[next])))
            {
                const auto end = lower.find ('>', next);

                // An opening tag left unclosed ends the search for this name, and the next name or
                // the fallback is tried.
                if (end == std::string::npos)
                    break;

                // The tags go right after the >, so the opening tag keeps its attributes.
                return html.substr (0, end + 1) + tags + html.substr (end + 1);
            }

            start = lower.find (tag, next);
        }
    }

    // With neither tag found, the scripts come before all the text.
    return tags + html;
}
} // namespace webview
