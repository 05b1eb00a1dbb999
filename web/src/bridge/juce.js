// The page's side of the bridge to the plug-in: initialisation items, native functions and
// backend events, all through the framework's front-end library and `window.__JUCE__`.
import { getNativeFunction } from "juce-framework-frontend-mirror";

const nativeFunctions = new Map();

// Calls a native function; the promise resolves with the native result.
export function callNative(name, ...args) {
  let fn = nativeFunctions.get(name);
  if (!fn) {
    fn = getNativeFunction(name);
    nativeFunctions.set(name, fn);
  }
  return fn(...args);
}

// The JSON text of one initialisation item ("" when absent). The native side hands every
// item over as an array of values, the text being the first.
export function initialisationText(name) {
  const data = window.__JUCE__?.initialisationData;
  if (!data || !Object.prototype.hasOwnProperty.call(data, name)) return "";
  const item = data[name];
  const value = Array.isArray(item) ? item[0] : item;
  return typeof value === "string" ? value : "";
}

// Registers a listener for a backend event and returns a function that removes it. The
// listener is also switched off by that function, so removal holds whatever the library does.
export function listenToBackend(eventId, handler) {
  let active = true;
  const token = window.__JUCE__.backend.addEventListener(eventId, (payload) => {
    if (active) handler(payload);
  });
  return () => {
    active = false;
    window.__JUCE__.backend.removeEventListener(token);
  };
}
