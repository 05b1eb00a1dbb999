import { useGlobalStore } from "../store/global";
import { serviceTimeoutMs } from "./constants";

// One REST call to the cloud service at the setting "baseUrl" as it is now. The parsed JSON
// answer whatever the status (a JSON error body is an answer too), or null when the request
// fails, is not answered within serviceTimeoutMs or the answer is not JSON. With
// errorStatusFails, an answer with an error status counts as a failed request.
export async function serviceRequest(method, path, body, { errorStatusFails = false } = {}) {
  const baseUrl = useGlobalStore().appProperties.baseUrl;
  if (typeof baseUrl !== "string" || baseUrl === "") return null;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), serviceTimeoutMs);
  try {
    const response = await fetch(baseUrl + path, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: abort.signal,
    });
    if (errorStatusFails && !response.ok) return null;
    return await response.json();
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}
