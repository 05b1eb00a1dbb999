// A fake native side for the unit tests: `window.__JUCE__` as the plug-in provides it, recording
// every native call and letting a test emit backend events.
import { beforeEach } from "vitest";
import { installFakeJuce } from "./fakeJuce";

installFakeJuce();
beforeEach(() => window.__fakeJuce.reset());
