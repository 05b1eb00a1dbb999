import { serviceRequest } from "./serviceRequest";

export const pluginVersionApi = {
  getLastVersion: (platform) => serviceRequest("GET", `/api/plugin-version?os=${encodeURIComponent(platform ?? "")}`),
};

// True when the latest version known from the service is newer than the running one; both are
// compared as numbers ("10" is newer than "9").
export function isNewerVersion(latest, versionNumber) {
  if (latest === null || typeof latest !== "object") return false;
  const latestNumber = Number(latest.version_number);
  const runningNumber = Number(versionNumber);
  return Number.isFinite(latestNumber) && Number.isFinite(runningNumber) && latestNumber > runningNumber;
}
