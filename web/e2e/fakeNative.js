// The native side as the page sees it, run inside the page before the page's own script:
// initialisation items, the native functions (with a small model of the plug-in's local
// pictures, settings and state) and the events they cause. Tests read `window.__fake.calls`.
/* exported installFakeNative */
// `bridgeItems` is defined by the server in front of this script.
/* global bridgeItems */
function installFakeNative(config) {
  const fake = {
    calls: [],
    settings: Object.assign(
      {
        versionText: "1.4.2",
        versionNumber: "142",
        resize: "1",
        resizeMaxDimensionCloud: "1134",
        resizeMaxDimensionLocal: "2268",
        localSave: "0",
        localSaveFolder: "/home/user/Documents/Kelvory",
        userToken: "",
      },
      config.settings,
    ),
    status: Object.assign({ internet: true, logged: false, localLanConnected: true }, config.status),
    parameters: Object.assign({ mode: 2, uniqueId: 23456, localTrackTitle: "Vocals" }, config.parameters),
    pictures: config.pictures ?? [],
    refuseModeSwitch: config.refuseModeSwitch === true,
  };
  window.__fake = fake;

  const settingText = (value) => (value === true ? "1" : value === false ? "0" : value == null ? "" : String(value));
  const emit = (eventId, text) =>
    setTimeout(() => window.__JUCE__.backend.emitByBackend(eventId, JSON.stringify(text)), 0);
  const localPicturesJson = () => {
    if (fake.parameters.mode !== 2 || fake.pictures.length === 0) return "null";
    const map = {};
    for (const p of fake.pictures) {
      const record = { id: p.id, inserted_at: p.inserted_at, type: p.type ?? "local", position: p.position };
      if (p.description) record.description = p.description;
      if (p.local_path) record.local_path = p.local_path;
      map[p.id] = record;
    }
    return JSON.stringify(map);
  };
  const thumbnailsJson = () => JSON.stringify(Object.fromEntries(fake.pictures.map((p) => [p.id, p.dataUrl])));
  const fullSizeJson = () =>
    JSON.stringify(Object.fromEntries(fake.pictures.filter((p) => p.fullSize).map((p) => [p.id, p.fullSize])));
  // The full-size map is sent while it holds pictures, and once as "{}" when it has emptied.
  let fullSizeSent = false;
  const sendPictures = () => {
    emit("localPicturesUpdate", localPicturesJson());
    emit("cachedPicturesUpdate", thumbnailsJson());
    const holdsFullSize = fake.pictures.some((p) => p.fullSize);
    if (holdsFullSize || fullSizeSent) emit("cachedPicturesHDUpdate", fullSizeJson());
    fullSizeSent = holdsFullSize;
  };
  const renumber = () => fake.pictures.forEach((p, i) => (p.position = i));
  const find = (id) => fake.pictures.find((p) => p.id === id);
  const toast = (type, message) => emit("displayToast", JSON.stringify({ message, type }));

  fake.emit = emit;
  fake.sendPictures = sendPictures;
  fake.addPicture = (picture) => {
    fake.pictures.push(Object.assign({ position: fake.pictures.length }, picture));
    sendPictures();
    toast("success", "Picture received");
  };

  const functions = {
    sendAppProperties: () => emit("appPropertiesUpdate", JSON.stringify(fake.settings, null, 2)),
    sendStatus: () => emit("statusUpdate", JSON.stringify({ status: fake.status })),
    sendParameters: () => emit("parametersUpdate", JSON.stringify(fake.parameters, null, 2)),
    sendLocalPictures: sendPictures,
    editAppProperty: (key, value) => {
      if (key) fake.settings[key] = settingText(value);
      emit("appPropertiesUpdate", JSON.stringify(fake.settings, null, 2));
    },
    setLocalTrackTitle: (title) => {
      fake.parameters.localTrackTitle = String(title ?? "");
      emit("parametersUpdate", JSON.stringify(fake.parameters, null, 2));
    },
    toggleMode: (mode) => {
      if (fake.refuseModeSwitch) return;
      fake.parameters.mode = mode;
      fake.pictures = [];
      emit("parametersUpdate", JSON.stringify(fake.parameters, null, 2));
      sendPictures();
    },
    editLocalDescription: (id, text) => {
      const picture = find(id);
      if (!picture) return;
      picture.description = text;
      sendPictures();
    },
    deleteLocalPicture: (id) => {
      if (!find(id)) return;
      fake.pictures = fake.pictures.filter((p) => p.id !== id);
      renumber();
      sendPictures();
    },
    moveLocalPictureToPosition: (id, position) => {
      const picture = find(id);
      if (!picture) return;
      fake.pictures = fake.pictures.filter((p) => p !== picture);
      fake.pictures.splice(position, 0, picture);
      renumber();
      sendPictures();
    },
    rotateLocalPicture: (id) => {
      if (find(id)) sendPictures();
    },
    addLocalPicture: (id, dataUrl) => {
      if (typeof dataUrl !== "string" || !dataUrl.startsWith("data:image/")) {
        toast("error", "Error while adding the picture");
        return false;
      }
      fake.addPicture({ id, dataUrl, inserted_at: new Date().toISOString(), type: "local" });
      return true;
    },
  };

  fake.functions = functions;

  window.__JUCE__ = {
    initialisationData: {
      ...structuredClone(bridgeItems),
      appProperties: [JSON.stringify(fake.settings, null, 2)],
      status: [JSON.stringify({ status: fake.status })],
      parameters: [JSON.stringify(fake.parameters, null, 2)],
      projects: [JSON.stringify(config.projects ?? { projects: {} })],
      cachedPictures: [thumbnailsJson()],
      localPictures: [localPicturesJson()],
    },
    postMessage(text) {
      const { eventId, payload } = JSON.parse(text);
      if (eventId !== "__juce__invoke") return;
      fake.calls.push([payload.name, ...payload.params]);
      const fn = functions[payload.name];
      // A function may answer later (one that waits for the cloud service returns a promise).
      Promise.resolve(fn ? fn(...payload.params) : true).then((result) => {
        const completion = JSON.stringify({ promiseId: payload.resultId, result: result ?? true });
        setTimeout(() => window.__JUCE__.backend.emitByBackend("__juce__complete", completion), 0);
      });
    },
  };
}
