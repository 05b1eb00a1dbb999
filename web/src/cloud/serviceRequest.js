import { useGlobalStore } from "../store/global";

// One REST call to the cloud service at the setting "baseUrl" as it is now. The parsed JSON
// answer whatever the status (a JSON error body is an answer too), or null when the request
// fails or the answer is not JSON.
export async function serviceRequest(method, path, body) {
  const baseUrl = useGlobalStore().appProperties.baseUrl;
  if (typeof baseUrl !== "string" || baseUrl === "") return null;
  try {
    const response = await fetch(baseUrl + path, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return await response.json();
  } catch {
    return null;
  }
}
