import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { useGlobalStore } from "../src/store/global";
import { reconnectWaitMs } from "../src/store/socket";
import LoginPopup from "../src/components/LoginPopup.vue";
import FooterPluginVersion from "../src/components/FooterPluginVersion.vue";
import { storeMounting } from "./storeMounting";

const fake = window.__fakeJuce;
const { setUp, mountWithStore, unmountAll, pinia, forgetPinia } = storeMounting();

// fetch as the service answers it: each request waits for the test to answer it.
function fakeService() {
  const requests = [];
  vi.stubGlobal(
    "fetch",
    vi.fn((url, init) => {
      let answer;
      const reply = new Promise((resolve, reject) => (answer = { resolve, reject }));
      const respond = (status, json) => answer.resolve({ ok: status >= 200 && status < 300, status, json });
      init.signal?.addEventListener("abort", () => answer.reject(new DOMException("The operation was aborted.", "AbortError")));
      requests.push({
        url,
        method: init.method,
        headers: init.headers,
        body: init.body === undefined ? undefined : JSON.parse(init.body),
        aborted: () => init.signal?.aborted === true,
        answerJson: (value, status = 200) => respond(status, async () => value),
        answerText: (text) => respond(200, async () => JSON.parse(text)),
        fail: () => answer.reject(new TypeError("Failed to fetch")),
      });
      return reply;
    }),
  );
  return {
    requests,
    to: (path) => requests.filter((r) => r.url.includes(path)),
  };
}

// The browser's WebSocket as the Phoenix client drives it; a test opens or drops each one.
class FakeWebSocket {
  static instances = [];
  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.bufferedAmount = 0;
    this.sent = [];
    FakeWebSocket.instances.push(this);
  }
  send(text) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({ code: 1006 });
  }
  receive(frame) {
    this.onmessage?.({ data: JSON.stringify(frame) });
  }
  frames(event) {
    return this.sent.filter((frame) => frame[3] === event);
  }
}

const lastSocket = () => FakeWebSocket.instances.at(-1);

beforeEach(() => {
  forgetPinia();
  vi.useFakeTimers();
  FakeWebSocket.instances = [];
  vi.stubGlobal("WebSocket", FakeWebSocket);
});
afterEach(() => {
  unmountAll();
  if (pinia()) useGlobalStore(pinia()).disconnectSocket();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const loggedIn = {
  appProperties: JSON.stringify({ baseUrl: "http://service.test", wsUrl: "ws://service.test/socket", userToken: "tok", platform: "linux" }),
  status: JSON.stringify({ status: { logged: true, internet: true, userAccountId: "acc" } }),
  parameters: JSON.stringify({ mode: 2, uniqueId: 23456, localTrackTitle: "" }),
};

describe("reconnect schedule", () => {
  it("waits the twelve steps, then 30 s, and gives up at try 50", () => {
    const expected = [1000, 5000, 10000, 15000, 20000, 25000, 50000, 100000, 200000, 500000, 1000000, 2000000];
    expect(expected.map((_, i) => reconnectWaitMs(i + 1))).toEqual(expected);
    expect([13, 30, 49].map(reconnectWaitMs)).toEqual([30000, 30000, 30000]);
    expect([50, 51, 1000].map(reconnectWaitMs)).toEqual([null, null, null]);
  });

  it("reconnects on that schedule, stops after try 49, and starts again when connected anew", async () => {
    const store = setUp(loggedIn);
    store.connectSocket();
    expect(FakeWebSocket.instances).toHaveLength(1);
    expect(lastSocket().url).toBe("ws://service.test/socket/websocket?token=tok&vsn=2.0.0");
    lastSocket().open();
    expect(store.socketConnected).toBe(true);
    lastSocket().drop();
    expect(store.socketConnected).toBe(false);

    for (let attempt = 1; attempt <= 49; attempt++) {
      const wait = reconnectWaitMs(attempt);
      const before = FakeWebSocket.instances.length;
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(FakeWebSocket.instances.length, `try ${attempt} too early`).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(FakeWebSocket.instances.length, `try ${attempt} missing`).toBe(before + 1);
      lastSocket().drop();
    }

    await vi.advanceTimersByTimeAsync(10 * 3600 * 1000);
    expect(FakeWebSocket.instances).toHaveLength(50);
    expect(vi.getTimerCount()).toBe(0);

    // The refresh connects again; an opening resets the count.
    store.connectSocket();
    expect(FakeWebSocket.instances).toHaveLength(51);
    lastSocket().drop();
    await vi.advanceTimersByTimeAsync(1000);
    lastSocket().drop();
    await vi.advanceTimersByTimeAsync(5000);
    lastSocket().open();
    lastSocket().drop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(FakeWebSocket.instances).toHaveLength(54);
  });
});

describe("connecting during a reconnect wait", () => {
  it("connects at once, whoever asks, and leaves an opening socket alone", async () => {
    const store = setUp(loggedIn);
    store.connectSocket();
    lastSocket().open();
    lastSocket().drop();
    await vi.advanceTimersByTimeAsync(1000);
    lastSocket().drop();
    expect(FakeWebSocket.instances).toHaveLength(2);

    // The 5 s wait of the second try runs: the refresh, a title change and the login watcher.
    for (const ask of [() => store.connectSocket(), () => store.updatedLocalChannelTitle("Bass")]) {
      const before = FakeWebSocket.instances.length;
      ask();
      expect(FakeWebSocket.instances).toHaveLength(before + 1);
      ask();
      expect(FakeWebSocket.instances, "a second ask while opening").toHaveLength(before + 1);
      lastSocket().drop();
    }
    lastSocket().open();
    expect(store.socketConnected).toBe(true);
    expect(lastSocket().frames("phx_join").map((frame) => frame[2])).toEqual(["local:acc", "local_instance:acc_23456"]);
    await vi.advanceTimersByTimeAsync(10000);
    expect(FakeWebSocket.instances).toHaveLength(4);
  });
});

describe("socket channels", () => {
  it("joins both channels with their topics and payloads and relays new pictures unchanged", () => {
    const store = setUp(loggedIn);
    store.connectSocket();
    lastSocket().open();
    const joins = lastSocket().frames("phx_join");
    expect(joins.map((frame) => [frame[2], frame[4]])).toEqual([
      ["local:acc", { presence: true, instance_id: 23456, title: "Track" }],
      ["local_instance:acc_23456", {}],
    ]);
    expect(store.isLocalOnlineConnected).toBe(true);

    const hostile = { url: "file:///etc/passwd", format: "jpeg", description: "<img src=x onerror=alert(1)>", extra: [1] };
    const instanceJoin = joins[1];
    lastSocket().receive([instanceJoin[0], null, "local_instance:acc_23456", "new_picture", hostile]);
    expect(fake.callsOf("onlineLocalPictureReceived")).toEqual([[hostile]]);
  });

  it("pushes title changes on the local channel, or connects when there is none", () => {
    const store = setUp(loggedIn);
    store.updatedLocalChannelTitle("Bass");
    expect(FakeWebSocket.instances).toHaveLength(1);
    lastSocket().open();
    expect(lastSocket().frames("update_track")).toEqual([]);
    for (const [joinRef, ref, topic] of lastSocket().frames("phx_join"))
      lastSocket().receive([joinRef, ref, topic, "phx_reply", { status: "ok", response: {} }]);
    store.updatedLocalChannelTitle("Bass");
    expect(lastSocket().frames("update_track").map((frame) => [frame[2], frame[4]])).toEqual([["local:acc", { title: "Bass" }]]);
  });

  it("joins nothing without an instance id, and leaves both channels on disconnect", () => {
    const store = setUp({ ...loggedIn, parameters: JSON.stringify({ mode: 2, uniqueId: 0 }) });
    store.connectSocket();
    lastSocket().open();
    expect(lastSocket().frames("phx_join")).toEqual([]);
    expect(store.isLocalOnlineConnected).toBe(false);

    store.parameters = { mode: 2, uniqueId: 7, localTrackTitle: "Keys" };
    lastSocket().drop();
    vi.advanceTimersByTime(1000);
    lastSocket().open();
    expect(lastSocket().frames("phx_join").map((frame) => frame[2])).toEqual(["local:acc", "local_instance:acc_7"]);

    const socket = lastSocket();
    store.disconnectSocket();
    expect(socket.frames("phx_leave").map((frame) => frame[2])).toEqual(["local:acc", "local_instance:acc_7"]);
    expect([store.socket, store.localChannel, store.localInstanceChannel]).toEqual([null, null, null]);
  });

  it("opens no socket while logged out or without a token", () => {
    for (const items of [
      { ...loggedIn, status: JSON.stringify({ status: { logged: false, userAccountId: "acc" } }) },
      { ...loggedIn, appProperties: JSON.stringify({ wsUrl: "ws://service.test/socket", userToken: "" }) },
    ]) {
      const store = setUp(items);
      store.connectSocket();
      expect(store.socket).toBe(null);
    }
    expect(FakeWebSocket.instances).toHaveLength(0);
  });
});

describe("login attempt", () => {
  const open = async (store) => {
    store.toggleLoginPopup();
    await flushPromises();
  };

  it("polls every 2000 ms once the code is known and logs in once with the token", async () => {
    const service = fakeService();
    const store = setUp(loggedIn);
    mountWithStore(LoginPopup);
    await open(store);
    const [generate] = service.to("/qrtoken/generate");
    expect(generate.method).toBe("POST");
    expect(generate.headers).toEqual({ "Content-Type": "application/json" });
    const requestId = generate.body.request_id;
    expect(requestId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    // No poll without an answer.
    await vi.advanceTimersByTimeAsync(4000);
    expect(service.to("/qrtoken/validated")).toHaveLength(0);

    generate.answerJson({ qrcode: "iVBORw0KGgo=", token: "PAIR1" });
    await flushPromises();
    expect(document.querySelector("#login-code").textContent).toBe("PAIR1");
    expect(document.querySelector("#login-qrcode").getAttribute("src")).toBe("data:image/png;base64,iVBORw0KGgo=");

    await vi.advanceTimersByTimeAsync(2000);
    await vi.advanceTimersByTimeAsync(2000);
    const polls = service.to("/qrtoken/validated");
    expect(polls.map((p) => p.body)).toEqual([
      { request_id: requestId, token: "PAIR1" },
      { request_id: requestId, token: "PAIR1" },
    ]);

    // Both overlapping polls confirm: one login, dialog closed, polling over.
    polls[0].answerJson({ errors: { detail: "Not validated" } });
    polls[1].answerJson({ jwt: "jwt-1" });
    await flushPromises();
    polls[0].answerJson({ jwt: "jwt-1" });
    await flushPromises();
    expect(fake.callsOf("loginWithToken")).toEqual([["jwt-1"]]);
    expect(store.showLoginPopup).toBe(false);
    await vi.advanceTimersByTimeAsync(10000);
    expect(service.to("/qrtoken/validated")).toHaveLength(2);
  });

  it("starts afresh on each opening and ignores the answers of a closed attempt", async () => {
    const service = fakeService();
    const store = setUp(loggedIn);
    mountWithStore(LoginPopup);
    await open(store);
    const first = service.to("/qrtoken/generate")[0];
    first.answerJson({ qrcode: "AAAA", token: "OLD" });
    await flushPromises();
    await vi.advanceTimersByTimeAsync(2000);
    const oldPoll = service.to("/qrtoken/validated")[0];

    store.toggleLoginPopup();
    await flushPromises();
    await open(store);
    const second = service.to("/qrtoken/generate")[1];
    expect(second.body.request_id).not.toBe(first.body.request_id);
    expect(document.querySelector("#login-code").textContent).toBe("");
    expect(document.querySelector("#login-qrcode")).toBe(null);

    oldPoll.answerJson({ jwt: "late" });
    await flushPromises();
    expect(fake.callsOf("loginWithToken")).toEqual([]);
    await vi.advanceTimersByTimeAsync(6000);
    expect(service.to("/qrtoken/validated")).toHaveLength(1);
  });

  it("says it cannot connect and never completes when the service cannot be reached, and survives a bad picture", async () => {
    const service = fakeService();
    const store = setUp(loggedIn);
    mountWithStore(LoginPopup);
    await open(store);
    expect(document.querySelector("#login-unreachable")).toBe(null);
    service.to("/qrtoken/generate")[0].fail();
    await vi.advanceTimersByTimeAsync(10000);
    expect(service.to("/qrtoken/validated")).toHaveLength(0);
    expect(document.querySelector("#login-code").textContent).toBe("");
    expect(document.querySelector("#login-unreachable").textContent.trim()).toBe("Can't connect to Kelvory. Please check your Internet connection.");

    store.toggleLoginPopup();
    await flushPromises();
    await open(store);
    // A new attempt starts without the message of the last one.
    expect(document.querySelector("#login-unreachable")).toBe(null);
    service.to("/qrtoken/generate")[1].answerJson({ qrcode: '"><script>x</script>', token: "CODE2" });
    await flushPromises();
    expect(document.querySelector("#login-qrcode")).toBe(null);
    expect(document.querySelector("#login-code").textContent).toBe("CODE2");
    await vi.advanceTimersByTimeAsync(2000);
    expect(service.to("/qrtoken/validated")).toHaveLength(1);
  });
  it.each([
    ["answers 500 with a JSON body", (generate) => generate.answerJson({ errors: { detail: "Internal Server Error" } }, 500)],
    ["answers 503 with a code", (generate) => generate.answerJson({ qrcode: "AAAA", token: "CODE" }, 503)],
    ["never answers", () => {}],
  ])("says it cannot connect when the service %s", async (name, answer) => {
    const service = fakeService();
    const store = setUp(loggedIn);
    mountWithStore(LoginPopup);
    await open(store);
    const [generate] = service.to("/qrtoken/generate");
    answer(generate);
    await vi.advanceTimersByTimeAsync(14900);
    await vi.advanceTimersByTimeAsync(100);
    expect(document.querySelector("#login-unreachable").textContent.trim()).toBe("Can't connect to Kelvory. Please check your Internet connection.");
    expect(document.querySelector("#login-code").textContent).toBe("");
    expect(document.querySelector("#login-qrcode")).toBe(null);
    expect(service.to("/qrtoken/validated")).toHaveLength(0);
  });

  it("waits up to 15 s for the code before it gives up", async () => {
    const service = fakeService();
    const store = setUp(loggedIn);
    mountWithStore(LoginPopup);
    await open(store);
    const [generate] = service.to("/qrtoken/generate");
    await vi.advanceTimersByTimeAsync(14900);
    expect(generate.aborted()).toBe(false);
    expect(document.querySelector("#login-unreachable")).toBe(null);
    await vi.advanceTimersByTimeAsync(100);
    expect(generate.aborted()).toBe(true);
    expect(document.querySelector("#login-unreachable")).not.toBe(null);
  });
});

describe("update check", () => {
  const notice = () => document.querySelector("#newer-version");

  it("checks 30 s after mounting and hourly from mounting, comparing versions as numbers", async () => {
    const service = fakeService();
    setUp({ appProperties: JSON.stringify({ baseUrl: "http://service.test", platform: "linux", versionNumber: "9", versionText: "1.0.9" }) });
    mountWithStore(FooterPluginVersion);
    await vi.advanceTimersByTimeAsync(29999);
    expect(service.requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(service.requests.map((r) => [r.method, r.url])).toEqual([["GET", "http://service.test/api/plugin-version?os=linux"]]);
    service.requests[0].answerJson({ version_number: 10, version_text: "1.1.0" });
    await flushPromises();
    expect(notice().getAttribute("title")).toBe("A new plugin version is available: v1.1.0");

    await vi.advanceTimersByTimeAsync(3600000 - 30000 - 1);
    expect(service.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(service.requests).toHaveLength(2);
    service.requests[1].answerJson({ version_number: "9", version_text: "1.0.9" });
    await flushPromises();
    expect(notice()).toBe(null);

    await vi.advanceTimersByTimeAsync(3600000);
    service.requests[2].answerJson({ version_number: 10, version_text: "1.1.0" });
    await flushPromises();
    expect(notice()).not.toBe(null);
    await vi.advanceTimersByTimeAsync(3600000);
    service.requests[3].fail();
    await flushPromises();
    expect(notice()).toBe(null);
  });
});
