import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { useGlobalStore } from "../src/store/global";

const fake = window.__fakeJuce;

function freshStore(items = {}) {
  fake.setItems(items);
  setActivePinia(createPinia());
  return useGlobalStore();
}

describe("initial state from the initialisation items", () => {
  it("parses every item and takes the member status of the status item", () => {
    const store = freshStore({
      appProperties: '{\r\n  "resize": "1",\r\n  "versionText": "1.2.0"\r\n}',
      status: '{"status":{"internet":true,"logged":false}}',
      parameters: '{\r\n  "mode": 2,\r\n  "localTrackTitle": "Vocals"\r\n}',
      projects: '{"projects":{}}',
      cachedPictures: '{"a":"data:image/jpeg;base64,AA=="}',
      localPictures: '{"a":{"id":"a","position":0}}',
    });
    expect(store.appProperties).toEqual({ resize: "1", versionText: "1.2.0" });
    expect(store.status).toEqual({ internet: true, logged: false });
    expect(store.parameters).toEqual({ mode: 2, localTrackTitle: "Vocals" });
    expect(store.projectsData).toEqual({ projects: {} });
    expect(store.cachedPictures).toEqual({ a: "data:image/jpeg;base64,AA==" });
    expect(store.cachedPicturesHD).toEqual({});
    expect(store.localPicturesData).toEqual({ a: { id: "a", position: 0 } });
    expect(store.toasts).toEqual([]);
    expect(store.socket).toBeNull();
    expect(store.socketConnected).toBe(false);
    expect(store.showLoginPopup).toBe(false);
    expect(store.showSettingsPopup).toBe(false);
  });

  it.each([
    ["missing", undefined],
    ["empty", ""],
    ["null", "null"],
    ["malformed", "{"],
    ["not an object", "[1,2]"],
  ])("a %s item gives an empty object", (_, text) => {
    const items = text === undefined ? {} : { appProperties: text, status: text, localPictures: text };
    const store = freshStore(items);
    expect(store.appProperties).toEqual({});
    expect(store.status).toEqual({});
    expect(store.localPicturesData).toEqual({});
  });

  it("a status item without a status member gives an empty status", () => {
    expect(freshStore({ status: '{"internet":true}' }).status).toEqual({});
  });
});

describe("updates from events", () => {
  const copies = [
    ["updateParametersFromJuce", "parameters"],
    ["updateProjectsFromJuce", "projectsData"],
    ["updateCachedPicturesFromJuce", "cachedPictures"],
    ["updateCachedPicturesHDFromJuce", "cachedPicturesHD"],
    ["updateLocalPicturesFromJuce", "localPicturesData"],
    ["updateAppPropertiesFromJuce", "appProperties"],
  ];

  it.each(copies)("%s replaces the whole copy, and null empties it", (action, field) => {
    const store = freshStore();
    store[action]('{"a":1,"b":{"c":2}}');
    expect(store[field]).toEqual({ a: 1, b: { c: 2 } });
    store[action]('{"d":3}');
    expect(store[field]).toEqual({ d: 3 });
    store[action]("null");
    expect(store[field]).toEqual({});
  });

  it.each(copies)("%s leaves the copy alone for malformed payloads", (action, field) => {
    const store = freshStore();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    store[action]('{"keep":true}');
    for (const bad of ["{", "", "[1]", "42", '"text"', undefined, 17]) store[action](bad);
    expect(store[field]).toEqual({ keep: true });
    // Only the settings update leaves a trace in the console.
    expect(error.mock.calls.length > 0).toBe(action === "updateAppPropertiesFromJuce");
    error.mockRestore();
  });

  it("unusable settings are reported without their text, which holds the user's token", () => {
    const store = freshStore();
    const logged = [];
    const spies = ["error", "warn", "log", "info", "debug"].map((level) =>
      vi.spyOn(console, level).mockImplementation((...args) => logged.push(args)),
    );
    for (const bad of ['{"userToken":"SECRET-7f3a","baseUrl":', '["SECRET-7f3a"]', '"SECRET-7f3a"'])
      store.updateAppPropertiesFromJuce(bad);
    spies.forEach((spy) => spy.mockRestore());
    expect(logged.length).toBe(3);
    for (const args of logged) expect(args.map(String).join(" ")).not.toContain("SECRET");
  });

  it("statusUpdate takes the member status and ignores payloads without it", () => {
    const store = freshStore();
    store.updateStatusFromJuce('{"status":{"logged":true}}');
    expect(store.status).toEqual({ logged: true });
    for (const bad of ['{"other":1}', "null", '{"status":null}', '{"status":"x"}', "{"]) store.updateStatusFromJuce(bad);
    expect(store.status).toEqual({ logged: true });
  });

  it("the popup flags flip", () => {
    const store = freshStore();
    store.toggleLoginPopup();
    store.toggleSettingsPopup();
    expect([store.showLoginPopup, store.showSettingsPopup]).toEqual([true, true]);
    store.toggleLoginPopup();
    expect(store.showLoginPopup).toBe(false);
  });
});

describe("toasts", () => {
  beforeEach(() => vi.useFakeTimers({ now: new Date("2026-12-14T10:00:00Z") }));
  afterEach(() => vi.useRealTimers());

  it("a toast gets an id of time and random number, its type, and 3500 ms", () => {
    const store = freshStore();
    store.displayToast('{"type":"success","message":"Picture received"}');
    const [toast] = store.toasts;
    expect(toast.id).toMatch(new RegExp(`^t${Date.now()}-([0-9]|[1-9][0-9])$`));
    expect(toast).toMatchObject({ message: "Picture received", type: "success", duration: 3500 });
  });

  it.each([
    ['{"message":"No type"}', "error"],
    ['{"type":"","message":"Empty type"}', "error"],
    ['{"type":"info","message":"Info"}', "info"],
  ])("toast %s shows as %s", (text, type) => {
    const store = freshStore();
    store.displayToast(text);
    expect(store.toasts[0].type).toBe(type);
  });

  it("text that does not parse adds nothing", () => {
    const store = freshStore();
    for (const bad of ["{", "", "null", "[]", undefined]) store.displayToast(bad);
    expect(store.toasts).toEqual([]);
  });

  it("toastConsumed removes every toast with that id and keeps the others in order", () => {
    const store = freshStore();
    const random = vi.spyOn(Math, "random").mockReturnValue(0.5);
    store.displayToast('{"message":"one"}');
    store.displayToast('{"message":"two"}');
    random.mockReturnValue(0.1);
    store.displayToast('{"message":"three"}');
    random.mockRestore();
    expect(store.toasts[0].id).toBe(store.toasts[1].id);
    store.toastConsumed(store.toasts[0].id);
    expect(store.toasts.map((toast) => toast.message)).toEqual(["three"]);
  });
});

describe("getters", () => {
  function storeWith({ status = {}, mode = 1, pictures = {} }) {
    const store = freshStore();
    store.status = status;
    store.parameters = { mode };
    store.cachedPictures = pictures;
    return store;
  }
  const picture = { a: "data:image/jpeg;base64,AA==" };

  it.each([
    [{ logged: true }, 1, {}, true],
    [{}, 1, picture, true],
    [{ logged: true, fromAnotherAccount: true }, 1, {}, false],
    [{ logged: true }, 2, {}, true],
    [{ logged: false }, 2, {}, false],
    [{}, 2, {}, false],
    [{ logged: true }, 2, picture, false],
    [{ logged: true, fromAnotherAccount: true }, 2, {}, false],
  ])("canChangeMode with status %o, mode %i, pictures %o is %s", (status, mode, pictures, expected) => {
    expect(storeWith({ status, mode, pictures }).canChangeMode).toBe(expected);
  });

  it.each([
    [{ internet: true, logged: true }, false],
    [{ internet: true, logged: true, fromAnotherAccount: false }, false],
    [{ internet: true, logged: true, fromAnotherAccount: true }, true],
    [{ internet: false, logged: true }, true],
    [{ internet: true, logged: false }, true],
    [{}, true],
  ])("isReadOnly with status %o is %s", (status, expected) => {
    expect(storeWith({ status }).isReadOnly).toBe(expected);
  });

  it("the connection getters follow the status and the socket fields", () => {
    const store = storeWith({ status: { localLanConnected: true } });
    expect(store.isLocalLanConnected).toBe(true);
    expect(store.isLocalOnlineConnected).toBe(false);
    store.socketConnected = true;
    expect(store.isLocalOnlineConnected).toBe(false);
    store.localChannel = {};
    expect(store.isLocalOnlineConnected).toBe(true);
    store.status = { localLanConnected: false };
    expect(store.isLocalLanConnected).toBe(false);
  });
});

describe("turns asked for", () => {
  const turned = (turns) => `data:image/jpeg;base64,${btoa(`\xff\xd8\xff\xfe\x00\x11Kelvory turns ${turns}\xff\xd9`)}`;
  const unturned = "data:image/jpeg;base64,/9j/2Q==";

  it("add up from the picture's own count and end once the turned pictures arrived", () => {
    const store = freshStore({ cachedPictures: JSON.stringify({ a: turned(1), b: unturned }) });
    store.askTurn("a", true);
    store.askTurn("a", true);
    store.askTurn("b", false);
    expect(store.askedTurns).toEqual({ a: 3, b: 3 });

    // The thumbnail of "a" arrives turned, its full-size picture not yet: the turn goes on.
    store.updateCachedPicturesHDFromJuce(JSON.stringify({ a: turned(1) }));
    store.updateCachedPicturesFromJuce(JSON.stringify({ a: turned(3), b: unturned }));
    expect(store.askedTurns).toEqual({ a: 3, b: 3 });
    store.updateCachedPicturesHDFromJuce(JSON.stringify({ a: turned(3) }));
    expect(store.askedTurns).toEqual({ b: 3 });

    // A picture that is gone ends its turn.
    store.updateCachedPicturesFromJuce(JSON.stringify({ a: turned(3) }));
    expect(store.askedTurns).toEqual({});
  });
});
