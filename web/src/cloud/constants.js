// Timing of the page's own exchanges with the cloud service.
export const qrPollIntervalMs = 2000;
// As long as the plug-in's own requests to the service wait for an answer.
export const serviceTimeoutMs = 15000;
export const versionCheckDelayMs = 30000;
export const versionCheckIntervalMs = 3600000;

// Waits before the reconnect tries 1 to 12; tries 13 to 49 wait `laterReconnectWaitMs`; from
// try `maxReconnectTries` on the socket stays closed until it is connected again.
export const reconnectWaitsMs = [1000, 5000, 10000, 15000, 20000, 25000, 50000, 100000, 200000, 500000, 1000000, 2000000];
export const laterReconnectWaitMs = 30000;
export const maxReconnectTries = 50;

export const socketProtocolVersion = "2.0.0";
export const defaultTrackTitle = "Track";
