// The JUCE bridge's own initialisation items as the plug-in gives them to its page (its native
// functions among them), shared by the unit tests' fake and the fake native side the browser
// tests put in front of the page.
const nativeFunctionNames = [
  "sendAppProperties", "sendStatus", "sendParameters", "sendProjects", "syncProjects",
  "sendLocalPictures", "loginWithToken", "logout", "toggleMode", "editAppProperty",
  "resizeEditor", "setSelectedProjectId", "setSelectedVersionId", "setSelectedTrackId",
  "createProject", "createTrack", "editPictureDescription", "setLocalTrackTitle",
  "editLocalDescription", "deleteLocalPicture", "rotateLocalPicture",
  "moveLocalPictureToPosition", "addLocalPicture", "onlineLocalPictureReceived",
  "downloadPicture", "openInFullscreen", "closeFullscreen", "openToExternal", "keepDraft",
];

export const bridgeItems = {
  __juce__platform: ["linux"],
  __juce__functions: nativeFunctionNames,
  __juce__registeredGlobalEventIds: [],
  __juce__sliders: [],
  __juce__toggles: [],
  __juce__comboBoxes: [],
};
