// Wheel zoom and pointer panning of a picture shown as an element's background.
export const zoomAttribute = "data-zoom-and-pan";

const minScale = 50;
const maxScale = 300;
const scalePerPixel = 300 / 500;
const snapToFitted = 9;
const panMargin = 20;
const lineHeightPx = 40;
const pageHeightPx = 800;

export function wheelPixels(event) {
  if (event.deltaMode === 1) return event.deltaY * lineHeightPx;
  if (event.deltaMode === 2) return event.deltaY * pageHeightPx;
  return event.deltaY;
}

export function nextScale(scale, pixels) {
  return Math.min(maxScale, Math.max(minScale, scale - pixels * scalePerPixel));
}

export function shownSize(scale) {
  return Math.abs(scale - 100) <= snapToFitted ? 100 : scale;
}

// Background position in percent for a pointer at (x, y) inside an element of that size.
export function panPosition(x, y, width, height) {
  const axis = (pointer, length) =>
    length > 2 * panMargin ? ((pointer - panMargin) / (length - 2 * panMargin)) * 100 : 50;
  return { x: axis(x, width), y: axis(y, height) };
}

export class ZoomNPan {
  constructor(element) {
    this.scale = 100;
    this.element = null;
    if (element.hasAttribute(zoomAttribute)) {
      console.error("ZoomNPan This element is already initialized");
      return;
    }
    this.element = element;
    this.onWheel = this.onWheel.bind(this);
    this.onMouseMove = this.onMouseMove.bind(this);
    element.setAttribute(zoomAttribute, "");
    element.addEventListener("wheel", this.onWheel, { passive: false });
    element.addEventListener("mousemove", this.onMouseMove);
  }

  // Another picture is shown: fitted again and centred horizontally; the scale stays.
  resetView() {
    if (!this.element) return;
    this.element.style.backgroundSize = "contain";
    this.element.style.backgroundPositionX = "50%";
  }

  onWheel(event) {
    event.preventDefault();
    this.scale = nextScale(this.scale, wheelPixels(event));
    const size = shownSize(this.scale);
    this.element.style.backgroundSize = `${size}%`;
    this.element.classList.toggle("zoomed-in", size > 100);
    this.element.classList.toggle("zoomed-out", size < 100);
  }

  onMouseMove(event) {
    const style = this.element.style;
    if (this.scale > 100) {
      const rect = this.element.getBoundingClientRect();
      const position = panPosition(event.clientX - rect.left, event.clientY - rect.top, rect.width, rect.height);
      style.backgroundPosition = `${position.x}% ${position.y}%`;
    } else {
      style.backgroundPosition = "50% 50%";
    }
  }

  detach() {
    if (!this.element) return;
    this.element.removeEventListener("wheel", this.onWheel);
    this.element.removeEventListener("mousemove", this.onMouseMove);
    this.element.removeAttribute(zoomAttribute);
    this.element.style.backgroundSize = "";
    this.element.style.backgroundPosition = "";
    this.element = null;
  }
}
