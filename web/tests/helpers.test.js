import { afterEach, describe, expect, it, vi } from "vitest";
import { formatDateTime } from "../src/utils/formatDateTime";
import { ZoomNPan, nextScale, panPosition, shownSize, wheelPixels, zoomAttribute } from "../src/utils/ZoomNPan";
import { draggedSize, startResizeDrag } from "../src/utils/resizeDrag";
import { addTurns, backgroundUrl, quarterTurnsOf, sortedLocalPictures, wrappedIndex } from "../src/utils/localPictures";

describe("formatDateTime", () => {
  it.each([[""], [undefined], [null]])("gives one space for %o", (text) => {
    expect(formatDateTime(text)).toBe(" ");
  });

  it("shows a time stamp in the browser's locale with two-digit fields", () => {
    const text = "2026-03-04T05:06:07Z";
    const expected = new Date(text).toLocaleString(undefined, {
      year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit",
    });
    expect(formatDateTime(text)).toBe(expected);
    expect(formatDateTime(text)).toMatch(/2026/);
    expect(formatDateTime(text)).toMatch(/07/);
  });

  it("shows a text that is no time stamp as it is", () => {
    expect(formatDateTime("soon")).toBe("soon");
  });
});

describe("zoom and pan", () => {
  it.each([
    [{ deltaMode: 0, deltaY: 100 }, 100],
    [{ deltaMode: 1, deltaY: 3 }, 120],
    [{ deltaMode: 2, deltaY: -1 }, -800],
  ])("wheel %o moves %i pixels", (event, pixels) => {
    expect(wheelPixels(event)).toBe(pixels);
  });

  it.each([
    [100, -100, 160],
    [100, 100, 50],
    [100, 1000, 50],
    [250, -1000, 300],
    [100, -10, 106],
  ])("scale %i after %i pixels is %i", (scale, pixels, expected) => {
    expect(nextScale(scale, pixels)).toBeCloseTo(expected);
  });

  it.each([
    [100, 100], [91, 100], [109, 100], [90.9, 90.9], [109.1, 109.1], [50, 50], [300, 300],
  ])("scale %d shows as %d", (scale, size) => {
    expect(shownSize(scale)).toBe(size);
  });

  it("pans by the pointer inside a 20 px margin", () => {
    expect(panPosition(20, 20, 440, 240)).toEqual({ x: 0, y: 0 });
    expect(panPosition(420, 220, 440, 240)).toEqual({ x: 100, y: 100 });
    expect(panPosition(220, 120, 440, 240)).toEqual({ x: 50, y: 50 });
    expect(panPosition(10, 10, 30, 30)).toEqual({ x: 50, y: 50 });
  });

  it("zooms the background on wheel steps and refuses an element twice", () => {
    const element = document.createElement("div");
    const zoom = new ZoomNPan(element);
    expect(element.hasAttribute(zoomAttribute)).toBe(true);
    const wheel = (deltaY) => {
      const event = new WheelEvent("wheel", { deltaY, cancelable: true });
      element.dispatchEvent(event);
      return event;
    };
    expect(wheel(-100).defaultPrevented).toBe(true);
    expect(element.style.backgroundSize).toBe("160%");
    expect(element.classList.contains("zoomed-in")).toBe(true);
    wheel(200);
    expect(element.style.backgroundSize).toBe("50%");
    expect(element.classList.contains("zoomed-out")).toBe(true);
    expect(element.classList.contains("zoomed-in")).toBe(false);
    wheel(-90);
    expect(element.style.backgroundSize).toBe("100%");

    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    new ZoomNPan(element);
    expect(error).toHaveBeenCalledWith("ZoomNPan This element is already initialized");
    error.mockRestore();

    zoom.detach();
    expect(element.hasAttribute(zoomAttribute)).toBe(false);
    expect(element.style.backgroundSize).toBe("");
    wheel(-100);
    expect(element.style.backgroundSize).toBe("");
  });

  it("pans only while zoomed in, and another picture keeps the scale", () => {
    const element = document.createElement("div");
    element.getBoundingClientRect = () => ({ left: 0, top: 0, width: 440, height: 240 });
    const zoom = new ZoomNPan(element);
    const move = (x, y) => element.dispatchEvent(new MouseEvent("mousemove", { clientX: x, clientY: y }));
    move(420, 220);
    expect(element.style.backgroundPosition).toBe("50% 50%");
    element.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, cancelable: true }));
    move(420, 220);
    expect(element.style.backgroundPosition).toBe("100% 100%");
    zoom.resetView();
    expect(element.style.backgroundSize).toBe("contain");
    expect(element.style.backgroundPositionX).toBe("50%");
    move(20, 20);
    expect(element.style.backgroundPosition).toBe("0% 0%");
  });
});

describe("resize handle", () => {
  const origin = { x: 840, y: 640, width: 850, height: 650 };

  it.each([
    [{ x: 990, y: 740 }, { width: 1000, height: 750 }],
    [{ x: 840.4, y: 640.6 }, { width: 850, height: 651 }],
    [{ x: 0, y: 0 }, { width: 600, height: 500 }],
    [{ x: 600, y: 1000 }, { width: 610, height: 1010 }],
  ])("a drag to %o asks for %o", (point, size) => {
    expect(draggedSize(origin, point)).toEqual(size);
  });

  it("sends at most one size per frame and the last size on release", () => {
    const frames = [];
    const listeners = {};
    const win = {
      innerWidth: 850,
      innerHeight: 650,
      requestAnimationFrame: (fn) => frames.push(fn),
      cancelAnimationFrame: (id) => (frames[id - 1] = null),
      addEventListener: (type, fn) => (listeners[type] = fn),
      removeEventListener: (type) => delete listeners[type],
    };
    const handle = { setPointerCapture: vi.fn(), hasPointerCapture: () => true, releasePointerCapture: vi.fn() };
    const send = vi.fn();
    const down = { clientX: 840, clientY: 640, pointerId: 7, currentTarget: handle, preventDefault: vi.fn() };
    startResizeDrag(down, send, win);
    expect(down.preventDefault).toHaveBeenCalled();
    expect(handle.setPointerCapture).toHaveBeenCalledWith(7);
    listeners.pointermove({ clientX: 900, clientY: 700 });
    listeners.pointermove({ clientX: 950, clientY: 720 });
    expect(frames).toHaveLength(1);
    frames[0]();
    expect(send.mock.calls).toEqual([[960, 730]]);
    listeners.pointermove({ clientX: 1000, clientY: 800 });
    listeners.pointerup({ pointerId: 7 });
    expect(send.mock.calls).toEqual([[960, 730], [1010, 810]]);
    expect(frames[1]).toBeNull();
    expect(handle.releasePointerCapture).toHaveBeenCalledWith(7);
    expect(listeners).toEqual({});
  });
});

describe("local picture list", () => {
  it("sorts by position and keeps the map's order for equal positions", () => {
    const data = {
      c: { id: "c", position: 1 },
      a: { id: "a", position: 0 },
      b: { id: "b", position: 1 },
      bad: "text",
      d: { id: "d", position: 0 },
    };
    expect(sortedLocalPictures(data).map((p) => p.id)).toEqual(["a", "d", "c", "b"]);
    expect(sortedLocalPictures(null)).toEqual([]);
  });

  it.each([
    [0, -1, 3, 2], [2, 1, 3, 0], [1, 1, 3, 2], [0, 1, 1, 0], [0, 1, 0, 0],
  ])("from %i by %i of %i gives %i", (index, step, count, expected) => {
    expect(wrappedIndex(index, step, count)).toBe(expected);
  });

  it("shows only data URLs as backgrounds, quoted", () => {
    expect(backgroundUrl("data:image/png;base64,AAAA")).toBe('url("data:image/png;base64,AAAA")');
    expect(backgroundUrl('data:image/png,")x')).toBe('url("data:image/png,\\22 )x")');
    expect(backgroundUrl("https://example.com/x.png")).toBe("none");
    expect(backgroundUrl(undefined)).toBe("none");
  });
});

afterEach(() => vi.restoreAllMocks());

// JPEG bytes as the native side writes a turned picture: the count in a comment segment.
function jpegDataUrl(segments) {
  const bytes = [0xff, 0xd8, ...segments.flat(), 0xff, 0xd9];
  return `data:image/jpeg;base64,${btoa(String.fromCharCode(...bytes))}`;
}
function segment(marker, text) {
  const length = text.length + 2;
  return [0xff, marker, length >> 8, length & 0xff, ...Array.from(text, (c) => c.charCodeAt(0))];
}

describe("quarter turns of a picture", () => {
  it.each([
    ["a turned picture", jpegDataUrl([segment(0xe0, "JFIF\0"), segment(0xfe, "Kelvory turns 3")]), 3],
    ["the count first", jpegDataUrl([segment(0xfe, "Kelvory turns 1")]), 1],
    ["an unturned picture", jpegDataUrl([segment(0xe0, "JFIF\0")]), 0],
    ["another comment", jpegDataUrl([segment(0xfe, "Kelvory turns 33")]), 0],
    ["a count out of range", jpegDataUrl([segment(0xfe, "Kelvory turns 4")]), 0],
    ["a comment after the scan", jpegDataUrl([segment(0xda, "xx"), segment(0xfe, "Kelvory turns 2")]), 0],
    ["a PNG", "data:image/png;base64,iVBORw0KGgo=", 0],
    ["no Base64", "data:image/jpeg;base64,!!!!", 0],
    ["no data URL", "picture", 0],
    ["nothing", undefined, 0],
  ])("reads %s", (name, dataUrl, turns) => {
    expect(quarterTurnsOf(dataUrl)).toBe(turns);
  });

  it("adds quarter turns either way round", () => {
    expect(addTurns(3, 1)).toBe(0);
    expect(addTurns(0, -1)).toBe(3);
    expect(addTurns(1, -6)).toBe(3);
  });
});
