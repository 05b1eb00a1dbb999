// What the page tells the user about the service and the account, in the words of the notices of
// the cloud view; the native side's toasts use the same words.
export const noInternetMessage = "Can't connect to Kelvory. Please check your Internet connection.";
export const notLoggedInMessage = "You are not logged in.";
export const notLoggedMessage = `${notLoggedInMessage} This instance is in read-only mode.`;
export const anotherUserMessage = "This track was created by another user. This instance is in read-only mode.";
