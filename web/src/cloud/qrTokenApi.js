import { serviceRequest } from "./serviceRequest";

// The QR-code pairing of the login dialog.
export const qrTokenApi = {
  generate: (requestId) => serviceRequest("POST", "/qrtoken/generate", { request_id: requestId }),
  validated: (requestId, token) => serviceRequest("POST", "/qrtoken/validated", { request_id: requestId, token }),
};
