import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import App from "../src/App.vue";
import SettingsPopup from "../src/components/SettingsPopup.vue";
import Pictures from "../src/components/local/Pictures.vue";
import LocalTrack from "../src/components/local/LocalTrack.vue";
import { storeMounting } from "./storeMounting";

// Each change typed into a delayed field also goes to the native side at once as the field's
// draft, so that closing the window within the delay loses nothing; the delayed call itself is
// unchanged.
const fake = window.__fakeJuce;
const { setUp, mountWithStore } = storeMounting();

const pictures = JSON.stringify({
  a: { id: "a", position: 0, type: "local" },
  b: { id: "b", position: 1, type: "local" },
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function typeKeyByKey(field, text) {
  for (let length = 1; length <= text.length; ++length) field.setValue(text.slice(0, length));
}

describe("typed drafts", () => {
  it.each([
    ["local description", { parameters: '{"mode":2}', localPictures: pictures }, Pictures, "#local-description",
      "editLocalDescription", ["localDescription", "a"], ["a"]],
    ["track title", { parameters: '{"mode":2}' }, LocalTrack, "#local-track-title",
      "setLocalTrackTitle", ["title", ""], []],
    ["local folder", { appProperties: '{"localSaveFolder":"/old"}' }, SettingsPopup, "#localSaveFolder",
      "editAppProperty", ["setting", "localSaveFolder"], ["localSaveFolder"]],
  ])("the %s goes as a draft at each key and by its own call 1000 ms after the last", (_, items, component, selector, delayed, draftHead, delayedHead) => {
    setUp(items);
    const wrapper = mountWithStore(component);
    typeKeyByKey(wrapper.find(selector), "kick");
    expect(fake.callsOf("keepDraft")).toEqual(["k", "ki", "kic", "kick"].map((text) => [...draftHead, text]));
    vi.advanceTimersByTime(999);
    expect(fake.callsOf(delayed)).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(fake.callsOf(delayed)).toEqual([[...delayedHead, "kick"]]);
  });

  it("a size setting's draft is the number the delayed call sends, and nothing while it is no number", () => {
    setUp({ appProperties: '{"resizeMaxDimensionLocal":"2268"}' });
    const field = mountWithStore(SettingsPopup).find("#resizeMaxDimensionLocal");
    field.setValue("");
    field.setValue("900");
    vi.advanceTimersByTime(1000);
    expect(fake.callsOf("keepDraft")).toEqual([["setting", "resizeMaxDimensionLocal", 900]]);
    expect(fake.callsOf("editAppProperty")).toEqual([["resizeMaxDimensionLocal", 900]]);
  });

  it("a mode switch drops the typed title, here and on the native side", async () => {
    const store = setUp({ parameters: '{"mode":2,"localTrackTitle":"Vocals"}', status: '{"status":{"logged":true}}' });
    const wrapper = mountWithStore(App);
    await wrapper.find("#local-track-title").setValue("Drums");
    store.updateParametersFromJuce('{"mode":1}');
    await nextTick();
    expect(wrapper.find("#local-track-title").exists()).toBe(false);
    vi.advanceTimersByTime(2000);
    expect(fake.callsOf("setLocalTrackTitle")).toEqual([]);
    expect(fake.callsOf("keepDraft")).toEqual([["title", "", "Drums"], ["title", "", null]]);
  });

  it("a picture arriving before the one being described leaves the text with its picture", async () => {
    const store = setUp({ parameters: '{"mode":2}', localPictures: pictures });
    const wrapper = mountWithStore(Pictures);
    const area = wrapper.find("#local-description");
    await area.setValue("k");
    store.updateLocalPicturesFromJuce(
      JSON.stringify({ z: { id: "z", position: 0 }, a: { id: "a", position: 1 }, b: { id: "b", position: 2 } }),
    );
    await nextTick();
    expect(wrapper.find("#picture-index").text()).toBe("2 / 3");
    expect(area.element.value).toBe("k");
    await area.setValue("kick");
    vi.advanceTimersByTime(1000);
    expect(fake.callsOf("editLocalDescription")).toEqual([["a", "kick"]]);

    // Once the user browses on, the list's order decides again.
    await wrapper.find("#previous-picture").trigger("click");
    expect(wrapper.find("#picture-index").text()).toBe("1 / 3");
  });
});
