// A fake native side for the unit tests: `window.__JUCE__` as the plug-in provides it, recording
// every native call and letting a test emit backend events.
import { beforeEach } from "vitest";
import { installFakeJuce } from "./fakeJuce";

installFakeJuce();
beforeEach(() => window.__fakeJuce.reset());

// jsdom has no modal dialogs; these stand-ins keep the open flag and the close event.
if (!HTMLDialogElement.prototype.showModal) {
  HTMLDialogElement.prototype.showModal = function showModal() {
    this.open = true;
  };
  HTMLDialogElement.prototype.close = function close() {
    if (!this.open) return;
    this.open = false;
    this.dispatchEvent(new Event("close"));
  };
}
