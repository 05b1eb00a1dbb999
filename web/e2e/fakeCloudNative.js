// The native side's account, cloud and relay functions as the page sees them, for the browser
// tests against the fake cloud service. Like the plug-in, it talks to the service itself (the
// user check, the projects, the edits, the relayed picture download) with the user's token.
/* exported installFakeCloudNative */
function installFakeCloudNative(config) {
  const fake = window.__fake;
  const base = fake.settings.baseUrl;
  fake.projects = { projects: {} };
  fake.thumbnails = config.thumbnails ?? {};
  fake.fullSize = config.fullSize ?? {};
  fake.cachedHD = {};
  fake.relayed = [];

  const emit = fake.emit;
  const toast = (type, message) => emit("displayToast", JSON.stringify({ message, type }));
  const sendStatus = () => emit("statusUpdate", JSON.stringify({ status: fake.status }));
  const sendSettings = () => emit("appPropertiesUpdate", JSON.stringify(fake.settings, null, 2));
  const sendParameters = () => emit("parametersUpdate", JSON.stringify(fake.parameters, null, 2));
  const sendProjects = () => emit("projectsUpdate", JSON.stringify(fake.projects));
  const api = async (method, path, body) => {
    const response = await fetch(`${base}/api/v1${path}`, {
      method,
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${fake.settings.userToken}` },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: response.status, body: await response.json().catch(() => null) };
  };
  const selected = () => {
    const project = fake.projects.projects[fake.parameters.selectedProjectId];
    const version = project?.versions?.[fake.parameters.selectedVersionId];
    return { project, version, track: version?.tracks?.[fake.parameters.selectedTrackId] };
  };
  const sendTrackThumbnails = () => {
    const items = Object.keys(selected().track?.items ?? {});
    emit("cachedPicturesUpdate", JSON.stringify(Object.fromEntries(items.filter((id) => fake.thumbnails[id]).map((id) => [id, fake.thumbnails[id]]))));
  };
  // The plug-in refuses edits without a login or on another account's selection, and says why.
  const refusal = () => {
    if (fake.status.logged !== true)
      return fake.status.internet !== true
        ? "Can't connect to Kelvory. Please check your Internet connection."
        : "You are not logged in. This instance is in read-only mode.";
    if (fake.status.fromAnotherAccount === true) return "This track was created by another user. This instance is in read-only mode.";
    return null;
  };
  const refused = () => {
    const reason = refusal();
    if (reason) toast("error", reason);
    return reason !== null;
  };
  const syncProjects = async () => {
    if (fake.status.logged !== true) return;
    const answer = await api("GET", "/projects");
    if (answer.status === 200) fake.projects = answer.body;
    sendProjects();
  };

  // Leaving cloud mode clears every picture held; the emptied full-size map is sent once as "{}".
  const toggleMode = fake.functions.toggleMode;
  const toggleModeClearingFullSize = (mode) => {
    toggleMode(mode);
    if (fake.refuseModeSwitch || Object.keys(fake.cachedHD).length === 0) return;
    fake.cachedHD = {};
    emit("cachedPicturesHDUpdate", "{}");
  };

  Object.assign(fake.functions, {
    toggleMode: toggleModeClearingFullSize,
    sendProjects: () => (fake.status.logged === true ? syncProjects() : sendProjects()),
    syncProjects,
    async loginWithToken(token) {
      fake.settings.userToken = String(token);
      const answer = await api("GET", "/me");
      const user = answer.body?.user;
      if (answer.status === 200 && user) {
        Object.assign(fake.status, { logged: true, userEmail: user.email, userAccountId: user.account_id });
        await syncProjects();
      } else {
        fake.settings.userToken = "";
      }
      sendSettings();
      sendStatus();
    },
    logout() {
      fake.settings.userToken = "";
      Object.assign(fake.status, { logged: false, userEmail: "", userAccountId: "" });
      sendSettings();
      sendStatus();
    },
    setSelectedProjectId(id) {
      const versions = Object.keys(fake.projects.projects[id]?.versions ?? {});
      Object.assign(fake.parameters, { selectedProjectId: id, selectedVersionId: versions.at(-1) ?? "", selectedTrackId: "" });
      sendParameters();
      sendTrackThumbnails();
    },
    setSelectedVersionId(id) {
      Object.assign(fake.parameters, { selectedVersionId: id, selectedTrackId: "" });
      sendParameters();
      sendTrackThumbnails();
    },
    setSelectedTrackId(id) {
      fake.parameters.selectedTrackId = id;
      sendParameters();
      sendTrackThumbnails();
    },
    downloadPicture(id) {
      if (!fake.fullSize[id] || fake.cachedHD[id]) return;
      fake.cachedHD[id] = fake.fullSize[id];
      setTimeout(() => emit("cachedPicturesHDUpdate", JSON.stringify(fake.cachedHD)), 200);
    },
    async createProject(title) {
      if (refused()) return false;
      const answer = await api("POST", "/projects/", { project: { title } });
      if (answer.status !== 201) {
        toast("error", "Error while creating the project");
        return false;
      }
      fake.projects.projects[answer.body.id] = answer.body;
      sendProjects();
      return true;
    },
    async createTrack(title) {
      if (refused()) return false;
      const answer = await api("POST", "/tracks/", { version_id: fake.parameters.selectedVersionId, track: { title } });
      if (answer.status !== 201) {
        toast("error", "Error while creating the track");
        return false;
      }
      selected().version.tracks[answer.body.id] = answer.body;
      sendProjects();
      return true;
    },
    async editPictureDescription(id, text) {
      if (refused()) return;
      const answer = await api("PUT", `/pictures/${encodeURIComponent(id)}`, {
        project_id: fake.parameters.selectedProjectId,
        track_id: fake.parameters.selectedTrackId,
        picture: { description: text },
      });
      toast(answer.status === 201 ? "success" : "error", answer.status === 201 ? "Description saved" : "Error while saving");
    },
    // Downloads from the service's own origin only here: the plug-in's rules for other hosts and
    // schemes are tested with the plug-in itself.
    async onlineLocalPictureReceived(message) {
      fake.relayed.push(message);
      const address = typeof message?.url === "string" ? message.url : "";
      if (!address.startsWith(`${base}/`)) return true;
      const response = await fetch(address, { headers: { Authorization: `Bearer ${fake.settings.userToken}` } });
      const bytes = new Uint8Array(await response.arrayBuffer());
      let binary = "";
      bytes.forEach((b) => (binary += String.fromCharCode(b)));
      fake.addPicture({
        id: `relayed-${fake.relayed.length}`,
        dataUrl: `data:image/${message.format ?? "jpeg"};base64,${btoa(binary)}`,
        inserted_at: new Date().toISOString(),
        type: "local",
        description: message.description ?? undefined,
      });
      return true;
    },
  });
}
