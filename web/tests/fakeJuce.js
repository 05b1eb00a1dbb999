import { bridgeItems } from "./juceBridgeItems";

// Installs `window.__JUCE__` before the front-end library is imported. Calls are recorded in
// `window.__fakeJuce.calls` as [name, ...params]; `emit` delivers a backend event as JSON text,
// the way the native side does.
export function installFakeJuce() {
  const fake = {
    calls: [],
    items: {},
    reset() {
      fake.calls.length = 0;
    },
    callsOf(name) {
      return fake.calls.filter((call) => call[0] === name).map((call) => call.slice(1));
    },
    emit(eventId, payloadText) {
      window.__JUCE__.backend.emitByBackend(eventId, JSON.stringify(payloadText));
    },
    setItems(items) {
      for (const key of Object.keys(fake.items)) delete window.__JUCE__.initialisationData[key];
      fake.items = items;
      for (const [key, value] of Object.entries(items)) window.__JUCE__.initialisationData[key] = [value];
    },
  };
  window.__fakeJuce = fake;
  window.__JUCE__ = {
    initialisationData: structuredClone(bridgeItems),
    postMessage(text) {
      const { eventId, payload } = JSON.parse(text);
      if (eventId !== "__juce__invoke") return;
      fake.calls.push([payload.name, ...payload.params]);
      queueMicrotask(() =>
        window.__JUCE__.backend.emitByBackend(
          "__juce__complete",
          JSON.stringify({ promiseId: payload.resultId, result: true }),
        ),
      );
    },
  };
}
