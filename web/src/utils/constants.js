export const webSiteAddress = "https://www.vendrake.com";
export const downloadPageAddress = `${webSiteAddress}/plugin-download`;

export const toastDurationMs = 3500;
export const toastRemovalExtraMs = 500;
export const eventListenersDelayMs = 150;
export const initialRequestsDelayMs = 250;
export const editDelayMs = 1000;
export const trackTitleRefreshMs = 100;
export const maxEmailChars = 35;
export const copyFeedbackMs = 2000;
export const minEditorWidth = 600;
export const minEditorHeight = 500;
export const defaultMaxDimension = 1134;
