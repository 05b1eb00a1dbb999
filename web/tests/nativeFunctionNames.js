// The native functions the plug-in registers for its page, shared by the unit tests' fake and
// the fake native side the browser tests put in front of the page.
export const nativeFunctionNames = [
  "sendAppProperties", "sendStatus", "sendParameters", "sendProjects", "syncProjects",
  "sendLocalPictures", "loginWithToken", "logout", "toggleMode", "editAppProperty",
  "resizeEditor", "setSelectedProjectId", "setSelectedVersionId", "setSelectedTrackId",
  "createProject", "createTrack", "editPictureDescription", "setLocalTrackTitle",
  "editLocalDescription", "deleteLocalPicture", "rotateLocalPicture",
  "moveLocalPictureToPosition", "addLocalPicture", "onlineLocalPictureReceived",
  "downloadPicture", "openInFullscreen", "closeFullscreen", "openToExternal",
];
