import { serviceRequest } from "./serviceRequest";

// The QR-code pairing of the login dialog.
export const qrTokenApi = {
  // A code comes only with a successful answer: an error status says the service cannot pair now.
  generate: (requestId) => serviceRequest("POST", "/qrtoken/generate", { request_id: requestId }, { errorStatusFails: true }),
  validated: (requestId, token) => serviceRequest("POST", "/qrtoken/validated", { request_id: requestId, token }),
};
