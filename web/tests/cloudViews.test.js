import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { nextTick } from "vue";
import Cloud from "../src/views/Cloud.vue";
import Pictures from "../src/components/cloud/Pictures.vue";
import MultilineText from "../src/components/MultilineText.vue";
import { trackPictures } from "../src/utils/cloudProjects";
import { storeMounting } from "./storeMounting";

const fake = window.__fakeJuce;
const { setUp, mountWithStore, unmountAll } = storeMounting();

function projects(items) {
  return {
    projects: {
      p1: {
        id: "p1",
        title: "Album",
        versions: {
          v1: { id: "v1", title: "Mix 1", tracks: { t1: { id: "t1", title: "Drums", items } } },
          v2: { id: "v2", title: "Mix 2", tracks: {} },
        },
      },
      p2: { id: "p2", title: "Single", versions: {} },
    },
  };
}

const threeItems = {
  c: { id: "c", type: "picture", position: 2, description: "third", url: { full: "https://cloud.test/c.jpg" } },
  a: { id: "a", type: "picture", position: 0, description: "first", inserted_at: "2026-12-14T09:30:00Z", url: { full: "https://cloud.test/a.jpg" } },
  b: { id: "b", type: "picture", position: 1, url: { full: "https://cloud.test/b.jpg" } },
};
const selection = { mode: 1, selectedProjectId: "p1", selectedVersionId: "v1", selectedTrackId: "t1" };
const owner = { status: { internet: true, logged: true, fromAnotherAccount: false } };

function cloudItems({ items = threeItems, parameters = selection, status = owner } = {}) {
  return {
    projects: JSON.stringify(projects(items)),
    parameters: JSON.stringify(parameters),
    status: JSON.stringify(status),
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

describe("track pictures", () => {
  it("lists the selected track's items by position, and nothing for an incomplete or unknown selection", () => {
    const data = projects(threeItems);
    expect(trackPictures(data, selection).map((item) => item.id)).toEqual(["a", "b", "c"]);
    for (const parameters of [
      { ...selection, selectedTrackId: "" },
      { ...selection, selectedVersionId: "v2" },
      { ...selection, selectedProjectId: "gone" },
      { ...selection, selectedTrackId: "__proto__" },
    ])
      expect(trackPictures(data, parameters)).toEqual([]);
  });

  it("lists only what the native side shows: pictures with a full-size address", () => {
    const picture = (id, position) => ({ id, type: "picture", position, url: { full: `https://cloud.test/${id}.jpg` } });
    const items = {
      a: picture("a", 0),
      voice: { id: "voice", type: "audio", position: 1, url: { full: "https://cloud.test/voice.m4a" } },
      bare: { id: "bare", type: "picture", position: 2 },
      blank: { id: "blank", type: "picture", position: 3, url: { full: "" } },
      untyped: { id: "untyped", position: 4, url: { full: "https://cloud.test/untyped.jpg" } },
      b: picture("b", 5),
    };
    expect(trackPictures(projects(items), selection).map((item) => item.id)).toEqual(["a", "b"]);
  });

  it("keeps equal positions and the project list in the native side's key order, numeric ids included", async () => {
    const picture = (id) => ({ id, type: "picture", position: 0, url: { full: `https://cloud.test/${id}.jpg` } });
    // The native side writes keys sorted as text: "10" before "9" before "a".
    const items = JSON.parse('{"10":{},"9":{},"a":{}}');
    for (const id of Object.keys(items)) items[id] = picture(id);
    expect(trackPictures(projects(items), selection).map((item) => item.id)).toEqual(["10", "9", "a"]);

    const data = { projects: { b: { id: "b", title: "B" }, 20: { id: "20", title: "Twenty" }, 3: { id: "3", title: "Three" } } };
    setUp({ projects: JSON.stringify(data), parameters: JSON.stringify({ mode: 1 }) });
    const wrapper = mountWithStore(Cloud);
    expect(wrapper.findAll("#select-project option").map((option) => option.text())).toEqual(["", "Twenty", "Three", "B"]);
  });

  it("counts only the pictures in the browser", async () => {
    const items = { ...threeItems, voice: { id: "voice", type: "audio", position: 1, url: { full: "https://cloud.test/voice.m4a" } } };
    setUp(cloudItems({ items }));
    const wrapper = mountWithStore(Pictures);
    expect(wrapper.find("#cloud-picture-index").text()).toBe("1 / 3");
  });
});

describe("cloud view", () => {
  const notices = (wrapper) => wrapper.findAll("[role=alert]").map((alert) => [alert.classes().find((c) => c.startsWith("alert-")), alert.text()]);

  it("shows the notice for the connection and read-only state and disables the lists", () => {
    const cases = [
      [{ internet: false, logged: true }, [["alert-error", "Can't connect to Kelvory. Please check your Internet connection."]], true],
      [{ internet: true, logged: false }, [["alert-warning", "You are not logged in. This instance is in read-only mode."]], true],
      [{ internet: true, logged: true, fromAnotherAccount: true }, [["alert-info", "This track was created by another user. This instance is in read-only mode."]], true],
      [
        { internet: false, logged: true, fromAnotherAccount: true },
        [
          ["alert-error", "Can't connect to Kelvory. Please check your Internet connection."],
          ["alert-info", "This track was created by another user. This instance is in read-only mode."],
        ],
        true,
      ],
      [{ internet: true, logged: true }, [], false],
    ];
    for (const [status, expected, disabled] of cases) {
      setUp(cloudItems({ status: { status } }));
      const wrapper = mountWithStore(Cloud);
      expect(notices(wrapper), JSON.stringify(status)).toEqual(expected);
      for (const id of ["#select-project", "#select-version", "#select-track"])
        expect(wrapper.find(id).attributes("disabled") !== undefined, `${id} ${JSON.stringify(status)}`).toBe(disabled);
      expect(wrapper.find("#create-project-open").exists()).toBe(true);
      expect(wrapper.find("#create-track-open").exists()).toBe(!disabled);
    }
  });

  it("asks for the projects 250 ms after mounting and sends choices as ids", async () => {
    setUp(cloudItems());
    const wrapper = mountWithStore(Cloud);
    vi.advanceTimersByTime(249);
    expect(fake.callsOf("sendProjects")).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(fake.callsOf("sendProjects")).toEqual([[]]);
    expect(wrapper.findAll("#select-project option").map((o) => o.text())).toEqual(["", "Album", "Single"]);
    expect(wrapper.findAll("#select-version option").map((o) => o.text())).toEqual(["", "Mix 1", "Mix 2"]);
    expect(wrapper.findAll("#select-track option").map((o) => o.text())).toEqual(["", "Drums"]);
    await wrapper.find("#select-project").setValue("p2");
    await wrapper.find("#select-track").setValue("");
    expect(fake.callsOf("setSelectedProjectId")).toEqual([["p2"]]);
    expect(fake.callsOf("setSelectedTrackId")).toEqual([[""]]);
  });

  it("creates with the trimmed title, empties the field on success and keeps it on failure", async () => {
    setUp(cloudItems());
    const wrapper = mountWithStore(Cloud);
    const submit = wrapper.find("#create-project-submit");
    await wrapper.find("#create-project-title").setValue("   ");
    expect(submit.attributes("disabled")).toBeDefined();
    await wrapper.find("#create-project-title").setValue("  New album ");
    await submit.trigger("click");
    await flushPromises();
    expect(fake.callsOf("createProject")).toEqual([["New album"]]);
    expect(wrapper.find("#create-project-title").element.value).toBe("");

    // The fake native side answers true; a refusal keeps the text.
    const postMessage = window.__JUCE__.postMessage;
    window.__JUCE__.postMessage = (text) => {
      const { eventId, payload } = JSON.parse(text);
      if (eventId !== "__juce__invoke") return;
      fake.calls.push([payload.name, ...payload.params]);
      queueMicrotask(() => window.__JUCE__.backend.emitByBackend("__juce__complete", JSON.stringify({ promiseId: payload.resultId, result: false })));
    };
    try {
      await wrapper.find("#create-track-title").setValue("Bass");
      await wrapper.find("#create-track-submit").trigger("click");
      await flushPromises();
    } finally {
      window.__JUCE__.postMessage = postMessage;
    }
    expect(fake.callsOf("createTrack")).toEqual([["Bass"]]);
    expect(wrapper.find("#create-track-title").element.value).toBe("Bass");
  });
});

describe("cloud picture browser", () => {
  const index = (wrapper) => wrapper.find("#cloud-picture-index").text();

  it("wraps both ways and returns to the first picture when the list shrinks", async () => {
    const store = setUp(cloudItems());
    const wrapper = mountWithStore(Pictures);
    expect(index(wrapper)).toBe("1 / 3");
    await wrapper.find("#cloud-previous-picture").trigger("click");
    expect(index(wrapper)).toBe("3 / 3");
    await wrapper.find("#cloud-next-picture").trigger("click");
    expect(index(wrapper)).toBe("1 / 3");
    await wrapper.find("#cloud-previous-picture").trigger("click");

    store.updateProjectsFromJuce(JSON.stringify(projects({ a: threeItems.a })));
    await nextTick();
    expect(index(wrapper)).toBe("1 / 1");
    expect(wrapper.find("#cloud-next-picture").classes()).toContain("text-gray-500");
    await wrapper.find("#cloud-next-picture").trigger("click");
    expect(index(wrapper)).toBe("1 / 1");

    store.updateProjectsFromJuce(JSON.stringify(projects({})));
    await nextTick();
    expect(wrapper.find("#cloud-picture-index").exists()).toBe(false);
  });

  it("sends a typed description 1000 ms later, or at once for its own picture when the picture changes", async () => {
    setUp(cloudItems());
    const wrapper = mountWithStore(Pictures);
    const area = () => wrapper.find("#cloud-description");
    expect(area().element.value).toBe("first");
    await area().setValue("first, edited");
    vi.advanceTimersByTime(999);
    expect(fake.callsOf("editPictureDescription")).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(fake.callsOf("editPictureDescription")).toEqual([["a", "first, edited"]]);

    await area().setValue("typed for a");
    await wrapper.find("#cloud-next-picture").trigger("click");
    expect(fake.callsOf("editPictureDescription")).toEqual([["a", "first, edited"], ["a", "typed for a"]]);
    expect(area().element.value).toBe("");
    vi.advanceTimersByTime(5000);
    expect(fake.callsOf("editPictureDescription")).toHaveLength(2);
  });

  it("shows descriptions read-only with line breaks when logged out, and nothing for another account's track", async () => {
    const items = { a: { ...threeItems.a, description: 'line 1\n<b onclick="x">line 2</b>' }, b: threeItems.b };
    setUp(cloudItems({ items, status: { status: { internet: true, logged: false } } }));
    let wrapper = mountWithStore(Pictures);
    const text = wrapper.find("#cloud-description-text");
    expect(text.element.innerHTML).toBe('line 1<br>&lt;b onclick="x"&gt;line 2&lt;/b&gt;');
    expect(wrapper.find("#cloud-description").exists()).toBe(false);
    await wrapper.find("#cloud-next-picture").trigger("click");
    expect(wrapper.find("#cloud-description-text").exists()).toBe(false);

    setUp(cloudItems({ items, status: { status: { internet: true, logged: true, fromAnotherAccount: true } } }));
    wrapper = mountWithStore(Pictures);
    expect(wrapper.find("#cloud-description-text").exists()).toBe(false);
    expect(wrapper.find("#cloud-description").exists()).toBe(false);
  });

  it("asks for a missing full-size picture each time it is drawn and opens the full-size address", async () => {
    const store = setUp({ ...cloudItems(), cachedPictures: JSON.stringify({ a: "data:image/png;base64,AAAA" }) });
    const wrapper = mountWithStore(Pictures);
    expect(fake.callsOf("downloadPicture")).toEqual([["a"]]);
    store.updateCachedPicturesHDFromJuce(JSON.stringify({ a: "data:image/png;base64,BBBB" }));
    await nextTick();
    expect(wrapper.find("#zoomable").element.style.backgroundImage).toContain("BBBB");
    await wrapper.find("#cloud-next-picture").trigger("click");
    expect(fake.callsOf("downloadPicture")).toEqual([["a"], ["b"]]);
    await wrapper.find("[title='Open in external browser / download']").trigger("click");
    await wrapper.find("[title='Open in fullscreen']").trigger("click");
    expect(fake.callsOf("openToExternal")).toEqual([["https://cloud.test/b.jpg"]]);
    expect(fake.callsOf("openInFullscreen")).toEqual([["b"]]);
  });

  it("drops every full-size copy when the native side sends an empty map, and asks again for the shown one", async () => {
    const held = Object.fromEntries(["a", "b", "c"].map((id) => [id, `data:image/png;base64,${id}AAA`]));
    const store = setUp({ ...cloudItems(), cachedPicturesHD: JSON.stringify(held) });
    const wrapper = mountWithStore(Pictures);
    expect(fake.callsOf("downloadPicture")).toEqual([]);
    store.updateCachedPicturesHDFromJuce("{}");
    await nextTick();
    expect(Object.keys(store.cachedPicturesHD)).toHaveLength(0);
    expect(fake.callsOf("downloadPicture")).toEqual([["a"]]);
    expect(wrapper.find("#zoomable").element.style.backgroundImage).toBe("none");
  });
});

describe("MultilineText", () => {
  it("renders each line as text, separated by line breaks, in the given tag", () => {
    const wrapper = mount(MultilineText, { props: { tag: "span", text: "a\r\nb\n<i>c</i>", class: "x" } });
    expect(wrapper.element.tagName).toBe("SPAN");
    expect(wrapper.classes()).toEqual(["x"]);
    expect(wrapper.element.innerHTML).toBe("a<br>b<br>&lt;i&gt;c&lt;/i&gt;");
  });
});
