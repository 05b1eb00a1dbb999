import { defineStore } from "pinia";
import remove from "lodash/remove";
import { AppMode, ToastType } from "./enums";
import { socketActions } from "./socket";
import { initialisationText } from "../bridge/juce";
import { isUnparsable, parseJsonObject, parseNativeJson } from "../utils/json";
import { toastDurationMs } from "../utils/constants";
import { addTurns, quarterTurnsOf } from "../utils/localPictures";

// An initialisation item as an object; missing, empty or unusable items give an empty object.
function initialItem(name) {
  const value = parseNativeJson(initialisationText(name));
  return isUnparsable(value) ? {} : value;
}

function initialStatus() {
  const status = initialItem("status").status;
  return status !== null && typeof status === "object" && !Array.isArray(status) ? status : {};
}

function toastId() {
  return `t${Date.now()}-${Math.floor(Math.random() * 100)}`;
}

function toastText(value) {
  if (value === undefined || value === null) return "";
  return typeof value === "string" ? value : String(value);
}

// Backend events and the store action that handles each.
export const backendEvents = Object.freeze({
  appPropertiesUpdate: "updateAppPropertiesFromJuce",
  statusUpdate: "updateStatusFromJuce",
  parametersUpdate: "updateParametersFromJuce",
  projectsUpdate: "updateProjectsFromJuce",
  cachedPicturesUpdate: "updateCachedPicturesFromJuce",
  cachedPicturesHDUpdate: "updateCachedPicturesHDFromJuce",
  localPicturesUpdate: "updateLocalPicturesFromJuce",
  displayToast: "displayToast",
});

export const useGlobalStore = defineStore("global", {
  state: () => ({
    socket: null,
    socketConnected: false,
    localChannel: null,
    localInstanceChannel: null,
    toasts: [],
    appProperties: initialItem("appProperties"),
    status: initialStatus(),
    parameters: initialItem("parameters"),
    projectsData: initialItem("projects"),
    cachedPictures: initialItem("cachedPictures"),
    cachedPicturesHD: initialItem("cachedPicturesHD"),
    localPicturesData: initialItem("localPictures"),
    // The orientation the user asked for, by picture id, while the turned pictures are on their way.
    askedTurns: {},
    showLoginPopup: false,
    showSettingsPopup: false,
  }),

  getters: {
    canChangeMode(state) {
      if (state.status.fromAnotherAccount === true) return false;
      if (state.parameters.mode === AppMode.Local) {
        if (Object.keys(state.cachedPictures).length > 0) return false;
        if (state.status.logged !== true) return false;
      }
      return true;
    },
    isReadOnly(state) {
      return !(
        state.status.internet === true &&
        state.status.logged === true &&
        state.status.fromAnotherAccount !== true
      );
    },
    isLocalOnlineConnected(state) {
      return state.socketConnected === true && !!state.localChannel;
    },
    isLocalLanConnected(state) {
      return state.status.localLanConnected === true;
    },
  },

  actions: {
    updateAppPropertiesFromJuce(text) {
      const value = parseNativeJson(text);
      if (isUnparsable(value)) {
        // Only that it failed: the settings text holds the user's token, and a parse error's
        // message quotes the text.
        console.error("appPropertiesUpdate: the settings are not a JSON object; the update is ignored");
        return;
      }
      this.appProperties = value;
    },
    updateStatusFromJuce(text) {
      const value = parseNativeJson(text);
      if (isUnparsable(value)) return;
      const status = value.status;
      if (status !== null && typeof status === "object" && !Array.isArray(status)) this.status = status;
    },
    updateParametersFromJuce(text) {
      this.replaceCopy("parameters", text);
    },
    updateProjectsFromJuce(text) {
      this.replaceCopy("projectsData", text);
    },
    updateCachedPicturesFromJuce(text) {
      this.replaceCopy("cachedPictures", text);
      this.settleTurns();
    },
    updateCachedPicturesHDFromJuce(text) {
      this.replaceCopy("cachedPicturesHD", text);
      this.settleTurns();
    },
    // A click turns the picture asked for at once; the native side follows with turned pictures.
    askTurn(id, clockwise) {
      const asked = this.askedTurns[id] ?? quarterTurnsOf(this.cachedPictures[id]);
      this.askedTurns[id] = addTurns(asked, clockwise ? 1 : -1);
    },
    // A turn is over once the picture and its full-size copy, if any, arrived turned as asked.
    settleTurns() {
      for (const [id, asked] of Object.entries(this.askedTurns)) {
        const picture = this.cachedPictures[id];
        const fullSize = this.cachedPicturesHD[id];
        const arrived = quarterTurnsOf(picture) === asked && (fullSize === undefined || quarterTurnsOf(fullSize) === asked);
        if (picture === undefined || arrived) delete this.askedTurns[id];
      }
    },
    updateLocalPicturesFromJuce(text) {
      this.replaceCopy("localPicturesData", text);
    },
    replaceCopy(field, text) {
      const value = parseNativeJson(text);
      if (!isUnparsable(value)) this[field] = value;
    },

    toggleLoginPopup() {
      this.showLoginPopup = !this.showLoginPopup;
    },
    toggleSettingsPopup() {
      this.showSettingsPopup = !this.showSettingsPopup;
    },

    displayToast(text) {
      const toast = parseJsonObject(text);
      if (isUnparsable(toast)) return;
      this.toasts.push({
        message: toastText(toast.message),
        id: toastId(),
        type: toast.type ? toastText(toast.type) : ToastType.Error,
        duration: toastDurationMs,
      });
    },
    toastConsumed(id) {
      remove(this.toasts, (toast) => toast.id === id);
    },

    ...socketActions,
  },
});
