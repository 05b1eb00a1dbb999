import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { nextTick } from "vue";
import App from "../src/App.vue";
import ToastList from "../src/components/ToastList.vue";
import SettingsPopup from "../src/components/SettingsPopup.vue";
import ModeToggle from "../src/components/ModeToggle.vue";
import Login from "../src/components/Login.vue";
import FooterSync from "../src/components/FooterSync.vue";
import Pictures from "../src/components/local/Pictures.vue";
import LocalTrack from "../src/components/local/LocalTrack.vue";
import Local from "../src/views/Local.vue";
import CopyToClipboard from "../src/components/CopyToClipboard.vue";
import { storeMounting } from "./storeMounting";

const fake = window.__fakeJuce;
const { setUp, mountWithStore, unmount, unmountAll } = storeMounting();

const threePictures = JSON.stringify({
  b: { id: "b", position: 1, inserted_at: "2026-12-14T09:31:00Z", type: "local" },
  a: { id: "a", position: 0, inserted_at: "2026-12-14T09:30:00Z", type: "local", description: "first" },
  c: { id: "c", position: 2, inserted_at: "2026-12-14T09:32:00Z", type: "local" },
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

describe("App", () => {
  it("listens to the events after 150 ms and asks for the state after 250 ms", async () => {
    const store = setUp({ parameters: '{"mode":2}' });
    const wrapper = mountWithStore(App);
    fake.emit("statusUpdate", '{"status":{"logged":true}}');
    expect(store.status).toEqual({});
    vi.advanceTimersByTime(150);
    fake.emit("statusUpdate", '{"status":{"logged":true}}');
    fake.emit("displayToast", '{"type":"info","message":"Hello"}');
    expect(store.status).toEqual({ logged: true });
    expect(store.toasts.map((toast) => toast.message)).toEqual(["Hello"]);
    expect(fake.calls).toEqual([]);
    vi.advanceTimersByTime(100);
    const startCalls = fake.calls.filter(([name]) => ["sendAppProperties", "sendStatus", "sendParameters"].includes(name));
    expect(startCalls).toEqual([["sendAppProperties"], ["sendStatus"], ["sendParameters"]]);

    unmount(wrapper);
    fake.emit("statusUpdate", '{"status":{"logged":false}}');
    expect(store.status).toEqual({ logged: true });
  });

  it.each([
    [1, "Last updated: n/a"],
    [2, "Track title:"],
  ])("shows the view of mode %i", async (mode, text) => {
    setUp({ parameters: JSON.stringify({ mode }) });
    expect(mountWithStore(App).text()).toContain(text);
  });

  it("shows neither view for another mode", () => {
    setUp({ parameters: '{"mode":3}' });
    const text = mountWithStore(App).text();
    expect(text).not.toContain("Track title:");
    expect(text).not.toContain("Last updated");
  });
});

describe("toasts", () => {
  it("each toast goes 4000 ms after it appeared, with others keeping their own time", async () => {
    const store = setUp();
    const wrapper = mountWithStore(ToastList);
    store.displayToast('{"type":"success","message":"One"}');
    await nextTick();
    vi.advanceTimersByTime(1000);
    store.displayToast('{"message":"<b>Two</b>"}');
    await nextTick();
    expect(wrapper.findAll(".alert").map((alert) => alert.classes())).toEqual([
      expect.arrayContaining(["alert", "alert-success"]),
      expect.arrayContaining(["alert", "alert-error"]),
    ]);
    expect(wrapper.find(".alert-error").text()).toBe("<b>Two</b>");
    vi.advanceTimersByTime(2999);
    expect(store.toasts).toHaveLength(2);
    vi.advanceTimersByTime(1);
    await nextTick();
    expect(store.toasts.map((toast) => toast.message)).toEqual(["<b>Two</b>"]);
    vi.advanceTimersByTime(1000);
    await nextTick();
    expect(wrapper.findAll(".alert")).toHaveLength(0);
  });
});

describe("settings dialog", () => {
  function settingsCalls() {
    return fake.callsOf("editAppProperty");
  }

  it("opens and closes with its flag", async () => {
    const store = setUp();
    const wrapper = mountWithStore(SettingsPopup);
    const dialog = wrapper.find("#settingsModal").element;
    expect(dialog.open).toBe(false);
    store.toggleSettingsPopup();
    await nextTick();
    expect(dialog.open).toBe(true);
    await wrapper.find("button[aria-label=Close]").trigger("click");
    await nextTick();
    expect(dialog.open).toBe(false);
    expect(store.showSettingsPopup).toBe(false);
  });

  it("shows 1134 for empty sizes and the check boxes from the settings", () => {
    setUp({ appProperties: '{"resize":"1","localSave":"0","resizeMaxDimensionLocal":"","localSaveFolder":"/x"}' });
    const wrapper = mountWithStore(SettingsPopup);
    expect(wrapper.find("#resizeMaxDimensionCloud").element.value).toBe("1134");
    expect(wrapper.find("#resizeMaxDimensionLocal").element.value).toBe("1134");
    expect(wrapper.find("#resize").element.checked).toBe(true);
    expect(wrapper.find("#localSave").element.checked).toBe(false);
    expect(wrapper.find("#localSaveFolder").element.value).toBe("/x");
  });

  it("each delayed field sends only its last value, independently; check boxes at once", async () => {
    setUp({ appProperties: '{"resizeMaxDimensionCloud":"2000","resizeMaxDimensionLocal":"2268"}' });
    const wrapper = mountWithStore(SettingsPopup);
    await wrapper.find("#resizeMaxDimensionCloud").setValue("1500");
    vi.advanceTimersByTime(600);
    await wrapper.find("#resizeMaxDimensionLocal").setValue("800");
    await wrapper.find("#resizeMaxDimensionCloud").setValue("1600");
    await wrapper.find("#resize").setValue(true);
    expect(settingsCalls()).toEqual([["resize", true]]);
    vi.advanceTimersByTime(999);
    expect(settingsCalls()).toEqual([["resize", true]]);
    vi.advanceTimersByTime(1);
    expect(settingsCalls()).toEqual([["resize", true], ["resizeMaxDimensionLocal", 800], ["resizeMaxDimensionCloud", 1600]]);
    await wrapper.find("#localSaveFolder").setValue("/a");
    await wrapper.find("#localSaveFolder").setValue("/ab");
    await wrapper.find("#localSave").setValue(true);
    vi.advanceTimersByTime(1000);
    expect(settingsCalls().slice(3)).toEqual([["localSave", true], ["localSaveFolder", "/ab"]]);
  });

  // The user types on from what the field shows; an update for another key arrives in between.
  it.each([
    ["localSaveFolder", "/home/me/Pi", "ctures", "/home/me/Pictures", "/home/me/Pictures"],
    ["resizeMaxDimensionLocal", "30", "00", "3000", 3000],
    ["resizeMaxDimensionCloud", "9", "50", "950", 950],
  ])("%s keeps the text being typed through an update for another key", async (key, first, rest, shown, sent) => {
    const stored = { resize: "0", localSaveFolder: "/home/user/Documents/Kelvory", resizeMaxDimensionLocal: "2268", resizeMaxDimensionCloud: "1134" };
    const store = setUp({ appProperties: JSON.stringify(stored) });
    const wrapper = mountWithStore(SettingsPopup);
    const field = wrapper.find(`#${key}`);
    await field.setValue(first);
    await wrapper.find("#resize").setValue(true);
    store.updateAppPropertiesFromJuce(JSON.stringify({ ...stored, resize: "1" }));
    await nextTick();
    expect(field.element.value).toBe(first);
    await field.setValue(field.element.value + rest);
    vi.advanceTimersByTime(1000);
    expect(settingsCalls()).toEqual([["resize", true], [key, sent]]);
    expect(field.element.value).toBe(shown);

    // Once the native side has answered the value sent, the field shows what it stored.
    store.updateAppPropertiesFromJuce(JSON.stringify({ ...stored, resize: "1", [key]: key === "localSaveFolder" ? "/home/me/Pictures/" : "2000" }));
    await nextTick();
    expect(field.element.value).toBe(key === "localSaveFolder" ? "/home/me/Pictures/" : "2000");
  });
});

describe("navigation bar", () => {
  it.each([
    [2, { logged: true }, false, 1],
    [1, { logged: false }, true, 2],
  ])("mode %i: a change asks for the other mode and the box keeps the current one", async (mode, status, checked, requested) => {
    const store = setUp();
    store.parameters = { mode };
    store.status = status;
    const wrapper = mountWithStore(ModeToggle);
    const box = wrapper.find("input.toggle");
    expect(box.element.checked).toBe(checked);
    await box.setValue(!checked);
    expect(fake.callsOf("toggleMode")).toEqual([[requested]]);
    expect(box.element.checked).toBe(checked);
  });

  it("is disabled while canChangeMode is false", () => {
    const store = setUp();
    store.parameters = { mode: 2 };
    expect(mountWithStore(ModeToggle).find("input.toggle").element.disabled).toBe(true);
  });

  const noInternet = "Can't connect to Kelvory. Please check your Internet connection.";
  it.each([
    ["local, offline", 2, { internet: false, logged: false }, {}, noInternet],
    ["local, logged out", 2, { internet: true, logged: false }, {}, "You are not logged in."],
    ["cloud pictures, offline", 1, { internet: false, logged: false }, { a: "data:," }, noInternet],
    ["cloud pictures, logged out", 1, { internet: true, logged: false }, { a: "data:," }, "You are not logged in. This instance is in read-only mode."],
    ["another account", 1, { internet: true, logged: true, fromAnotherAccount: true }, {}, "This track was created by another user. This instance is in read-only mode."],
    // A logout with a cloud track chosen marks the track another account's: the notice and the
    // switch say the login is missing first, as they do for a connection that is missing.
    ["cloud track after a logout", 1, { internet: true, logged: false, fromAnotherAccount: true }, {}, "You are not logged in. This instance is in read-only mode."],
    ["local, cloud track after a logout", 2, { internet: true, logged: false, fromAnotherAccount: true }, {}, "You are not logged in."],
    ["another account, offline", 1, { internet: false, logged: true, fromAnotherAccount: true }, {}, noInternet],
    ["cloud without pictures, offline", 1, { internet: false, logged: false }, {}, null],
    ["local, logged in", 2, { internet: true, logged: true }, {}, null],
  ])("%s: says why it cannot be used", async (name, mode, status, pictures, hint) => {
    const store = setUp();
    store.parameters = { mode };
    store.status = status;
    store.cachedPictures = pictures;
    const wrapper = mountWithStore(ModeToggle);
    expect(wrapper.find("input.toggle").element.disabled).toBe(hint !== null);
    expect(wrapper.find("#mode-toggle").attributes("data-tip") ?? null).toBe(hint);
  });

  it.each([
    ["a".repeat(35), "a".repeat(35)],
    ["a".repeat(36), `${"a".repeat(35)}...`],
    [undefined, ""],
  ])("shows the e-mail %s as %s", (email, shown) => {
    const store = setUp();
    store.status = { logged: true, userEmail: email };
    expect(mountWithStore(Login).find("[role=button]").text()).toBe(shown);
  });

  it("offers the login with a no-break space before its text", async () => {
    const store = setUp();
    const wrapper = mountWithStore(Login);
    expect(wrapper.find("button").element.textContent).toBe("\u00a0login ");
    await wrapper.find("button").trigger("click");
    expect(store.showLoginPopup).toBe(true);
  });

  it("the sync footer shows the last sync or n/a and asks for a sync", async () => {
    const store = setUp();
    store.parameters = { mode: 1 };
    const wrapper = mountWithStore(FooterSync);
    expect(wrapper.element.textContent).toBe("\u00a0\u00a0Last updated: n/a");
    store.status = { lastSync: "2026-12-14T10:00:00Z" };
    await nextTick();
    expect(wrapper.element.textContent).toMatch(/^\u00a0\u00a0Last updated: .*2026/);
    await wrapper.find("button").trigger("click");
    expect(fake.callsOf("syncProjects")).toEqual([[]]);
  });
});

describe("local picture browser", () => {
  function setUpPictures() {
    const store = setUp({ parameters: '{"mode":2}', localPictures: threePictures });
    const wrapper = mountWithStore(Pictures);
    return { store, wrapper };
  }
  const index = (wrapper) => wrapper.find("#picture-index").text();
  const key = (name) => window.dispatchEvent(new KeyboardEvent("keydown", { key: name }));

  it("wraps with the keys and moves only where it can", async () => {
    const { wrapper } = setUpPictures();
    expect(index(wrapper)).toBe("1 / 3");
    await wrapper.find('[title="Move up"]').trigger("click");
    key("ArrowLeft");
    await nextTick();
    expect(index(wrapper)).toBe("3 / 3");
    await wrapper.find('[title="Move down"]').trigger("click");
    expect(fake.callsOf("moveLocalPictureToPosition")).toEqual([]);
    key("ArrowRight");
    await nextTick();
    expect(index(wrapper)).toBe("1 / 3");
    await wrapper.find('[title="Move down"]').trigger("click");
    expect(fake.callsOf("moveLocalPictureToPosition")).toEqual([["a", 1]]);
    expect(index(wrapper)).toBe("2 / 3");
  });

  it.each([
    ['<input type="checkbox">', "3 / 3"],
    ['<button type="button">x</button>', "3 / 3"],
    ['<input type="text">', "1 / 3"],
    ['<input type="number">', "1 / 3"],
    ["<textarea></textarea>", "1 / 3"],
  ])("with the focus on %s, ArrowLeft shows %s", async (markup, shown) => {
    const { wrapper } = setUpPictures();
    const holder = document.createElement("div");
    holder.innerHTML = markup;
    document.body.append(holder);
    holder.firstElementChild.focus();
    key("ArrowLeft");
    await nextTick();
    holder.remove();
    expect(index(wrapper)).toBe(shown);
  });

  it("goes back to the first picture when the shown one is gone", async () => {
    const { store, wrapper } = setUpPictures();
    key("ArrowLeft");
    await nextTick();
    store.updateLocalPicturesFromJuce(JSON.stringify({ a: { id: "a", position: 0 }, b: { id: "b", position: 1 } }));
    await nextTick();
    expect(index(wrapper)).toBe("1 / 2");
    store.updateLocalPicturesFromJuce("null");
    await nextTick();
    expect(wrapper.find("#zoomable").exists()).toBe(false);
  });

  it("sends a description for the picture it was typed for", async () => {
    const { store, wrapper } = setUpPictures();
    const area = wrapper.find("#local-description");
    expect(area.element.value).toBe("first");
    await area.setValue("first take");
    vi.advanceTimersByTime(500);
    await area.setValue("first take 2");
    vi.advanceTimersByTime(999);
    expect(fake.callsOf("editLocalDescription")).toEqual([]);
    // A picture event while the text waits leaves the typed text in place.
    store.updateLocalPicturesFromJuce(threePictures);
    await nextTick();
    expect(area.element.value).toBe("first take 2");
    vi.advanceTimersByTime(1);
    expect(fake.callsOf("editLocalDescription")).toEqual([["a", "first take 2"]]);

    await area.setValue("pending");
    await wrapper.find("#next-picture").trigger("click");
    expect(fake.callsOf("editLocalDescription")).toEqual([["a", "first take 2"], ["a", "pending"]]);
    expect(area.element.value).toBe("");
    vi.advanceTimersByTime(2000);
    expect(fake.callsOf("editLocalDescription")).toHaveLength(2);
  });

  it("an echo older than the last text sent never replaces the field", async () => {
    const { store, wrapper } = setUpPictures();
    const area = wrapper.find("#local-description");
    const echo = async (description) => {
      store.updateLocalPicturesFromJuce(JSON.stringify({ ...JSON.parse(threePictures), a: { id: "a", position: 0, description } }));
      await nextTick();
    };
    await area.setValue("abc");
    vi.advanceTimersByTime(1000);
    await area.setValue("abcd");
    vi.advanceTimersByTime(1000);
    expect(fake.callsOf("editLocalDescription")).toEqual([["a", "abc"], ["a", "abcd"]]);
    await echo("abc");
    expect(area.element.value).toBe("abcd");
    await area.setValue(area.element.value + "e");
    vi.advanceTimersByTime(1000);
    expect(fake.callsOf("editLocalDescription").at(-1)).toEqual(["a", "abcde"]);
    await echo("abcd");
    expect(area.element.value).toBe("abcde");
    await echo("abcde");
    expect(area.element.value).toBe("abcde");
    // Nothing outstanding: a change made elsewhere shows.
    await echo("from the phone");
    expect(area.element.value).toBe("from the phone");
  });

  it("shows a new full-size data URL of the shown picture fitted again", async () => {
    const { store, wrapper } = setUpPictures();
    store.cachedPictures = { a: "data:image/jpeg;base64,dGh1bWI=" };
    await nextTick();
    const element = wrapper.find("#zoomable").element;
    expect(element.style.backgroundImage).toContain("dGh1bWI=");
    element.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, cancelable: true }));
    expect(element.style.backgroundSize).toBe("160%");
    store.cachedPicturesHD = { a: "data:image/jpeg;base64,ZnVsbA==" };
    await nextTick();
    expect(element.style.backgroundImage).toContain("ZnVsbA==");
    expect(element.style.backgroundSize).toBe("contain");
  });
});

describe("local track", () => {
  it("sends the title 1000 ms after the last change and tells the channel", () => {
    const store = setUp({ parameters: '{"mode":2,"localTrackTitle":""}' });
    const channel = vi.spyOn(store, "updatedLocalChannelTitle");
    const wrapper = mountWithStore(LocalTrack);
    const field = wrapper.find("#local-track-title");
    expect(field.element.value).toBe("Track");
    field.setValue("Bass");
    vi.advanceTimersByTime(500);
    field.setValue("Bass DI");
    vi.advanceTimersByTime(999);
    expect(fake.callsOf("setLocalTrackTitle")).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(fake.callsOf("setLocalTrackTitle")).toEqual([["Bass DI"]]);
    expect(channel).toHaveBeenCalledWith("Bass DI");
  });

  it("takes a new title from the native side and sends it back 1000 ms later", async () => {
    const store = setUp({ parameters: '{"mode":2,"localTrackTitle":"Vocals"}' });
    const channel = vi.spyOn(store, "updatedLocalChannelTitle");
    const wrapper = mountWithStore(LocalTrack);
    store.updateParametersFromJuce('{"mode":2,"localTrackTitle":"Drums"}');
    await nextTick();
    expect(wrapper.find("#local-track-title").element.value).toBe("Drums");
    expect(channel).toHaveBeenCalledWith("Drums");
    vi.advanceTimersByTime(1000);
    expect(fake.callsOf("setLocalTrackTitle")).toEqual([["Drums"]]);
  });

  it("drops a pending title when it unmounts", () => {
    setUp({ parameters: '{"mode":2}' });
    const wrapper = mountWithStore(LocalTrack);
    wrapper.find("#local-track-title").setValue("Keys");
    unmount(wrapper);
    vi.advanceTimersByTime(2000);
    expect(fake.callsOf("setLocalTrackTitle")).toEqual([]);
  });

  it("refreshes the title with a trailing underscore first, then reconnects", async () => {
    const store = setUp({ parameters: '{"mode":2,"localTrackTitle":"Vocals"}', status: '{"status":{"localLanConnected":true}}' });
    const connect = vi.spyOn(store, "connectSocket");
    const wrapper = mountWithStore(LocalTrack);
    const button = wrapper.find("#connection-icons");
    expect(button.element.parentElement.dataset.tip).toBe("Local network: connected, Internet sync: not connected");
    await button.trigger("click");
    expect(fake.callsOf("setLocalTrackTitle")).toEqual([["Vocals_"]]);
    vi.advanceTimersByTime(100);
    expect(fake.callsOf("setLocalTrackTitle")).toEqual([["Vocals_"], ["Vocals"]]);
    expect(connect).toHaveBeenCalledTimes(1);
  });

  it("a refresh cut short by leaving local mode still stores the title the user sees", async () => {
    const store = setUp({ parameters: '{"mode":2,"localTrackTitle":"Vocals"}' });
    const wrapper = mountWithStore(LocalTrack);
    await wrapper.find("#refresh-track-title").trigger("click");
    // The native side's echo of the refresh's first step arrives, then a second refresh.
    store.updateParametersFromJuce('{"mode":2,"localTrackTitle":"Vocals_"}');
    await nextTick();
    await wrapper.find("#refresh-track-title").trigger("click");
    vi.advanceTimersByTime(50);
    unmount(wrapper);
    vi.advanceTimersByTime(2000);
    expect(fake.callsOf("setLocalTrackTitle")).toEqual([["Vocals_"], ["Vocals_"], ["Vocals"]]);
  });
});

describe("local view", () => {
  it("asks for the pictures after 250 ms and follows the login with the socket", async () => {
    const store = setUp({ parameters: '{"mode":2}', status: '{"status":{"logged":true}}' });
    const connect = vi.spyOn(store, "connectSocket");
    const disconnect = vi.spyOn(store, "disconnectSocket");
    const wrapper = mountWithStore(Local);
    vi.advanceTimersByTime(249);
    expect(fake.callsOf("sendLocalPictures")).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(fake.callsOf("sendLocalPictures")).toEqual([[]]);
    expect(connect).toHaveBeenCalledTimes(1);
    store.status = { logged: false };
    await nextTick();
    expect(disconnect).toHaveBeenCalledTimes(1);
    store.appProperties = { userToken: "abc" };
    await nextTick();
    expect(connect).toHaveBeenCalledTimes(2);
    unmount(wrapper);
    expect(disconnect).toHaveBeenCalledTimes(2);
  });
});

describe("copy to clipboard", () => {
  async function clickWith(writeText) {
    setUp();
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const wrapper = mountWithStore(CopyToClipboard);
    await wrapper.setProps({ text: "K7-42" });
    await wrapper.find("button").trigger("click");
    await flushPromises();
    return wrapper;
  }

  it("shows the check mark for 2000 ms after a successful copy, and copies once meanwhile", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    const wrapper = await clickWith(writeText);
    expect(writeText).toHaveBeenCalledWith("K7-42");
    expect(wrapper.find(".text-emerald-700").exists()).toBe(true);
    await wrapper.find("button").trigger("click");
    expect(writeText).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(2000);
    await nextTick();
    expect(wrapper.find(".text-emerald-700").exists()).toBe(false);
  });

  it("leaves the icon as it was when the clipboard refuses", async () => {
    const wrapper = await clickWith(vi.fn().mockRejectedValue(new Error("denied")));
    expect(wrapper.find(".text-emerald-700").exists()).toBe(false);
  });
});
