import { minEditorHeight, minEditorWidth } from "./constants";

// The editor size for a drag from `origin` (pointer position and window size at pointer down)
// to `point`, in whole pixels and never below the editor's minimum.
export function draggedSize(origin, point) {
  return {
    width: Math.max(minEditorWidth, Math.round(origin.width + point.x - origin.x)),
    height: Math.max(minEditorHeight, Math.round(origin.height + point.y - origin.y)),
  };
}

// Follows one drag of the resize handle. `send` gets at most one size per display frame, and
// the last size always arrives when the pointer is released.
export function startResizeDrag(event, send, win = window) {
  event.preventDefault();
  const handle = event.currentTarget;
  const origin = { x: event.clientX, y: event.clientY, width: win.innerWidth, height: win.innerHeight };
  let latest = null;
  let frame = 0;

  const sendLatest = () => {
    frame = 0;
    send(latest.width, latest.height);
  };
  const onMove = (moveEvent) => {
    latest = draggedSize(origin, { x: moveEvent.clientX, y: moveEvent.clientY });
    if (!frame) frame = win.requestAnimationFrame(sendLatest);
  };
  const onRelease = (releaseEvent) => {
    if (handle?.hasPointerCapture?.(releaseEvent.pointerId)) handle.releasePointerCapture(releaseEvent.pointerId);
    win.removeEventListener("pointermove", onMove);
    win.removeEventListener("pointerup", onRelease);
    win.removeEventListener("pointercancel", onRelease);
    if (frame) {
      win.cancelAnimationFrame(frame);
      sendLatest();
    }
  };

  handle?.setPointerCapture?.(event.pointerId);
  win.addEventListener("pointermove", onMove);
  win.addEventListener("pointerup", onRelease);
  win.addEventListener("pointercancel", onRelease);
}
