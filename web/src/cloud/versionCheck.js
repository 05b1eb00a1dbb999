import { ref } from "vue";
import { pluginVersionApi } from "./pluginVersionApi";
import { versionCheckDelayMs, versionCheckIntervalMs } from "./constants";

// The update check: one check 30 s after `start`, and one every hour counted from `start`.
// Each answer, null included, replaces the latest version known.
export function createVersionCheck(platform) {
  const latest = ref(null);
  const timers = [];

  async function check() {
    const answer = await pluginVersionApi.getLastVersion(platform());
    console.log("plugin version", answer);
    latest.value = answer;
  }

  return {
    latest,
    start() {
      timers.push(setTimeout(check, versionCheckDelayMs));
      timers.push(setInterval(check, versionCheckIntervalMs));
    },
    stop() {
      clearTimeout(timers[0]);
      clearInterval(timers[1]);
      timers.length = 0;
    },
  };
}
