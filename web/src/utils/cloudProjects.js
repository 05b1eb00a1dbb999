import sortBy from "lodash/sortBy";

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

// The entries of an id-keyed map of the projects cache, in the cache's order, each an object.
export function entriesOf(map) {
  return isObject(map) ? Object.values(map).filter(isObject) : [];
}

function member(map, id) {
  if (!isObject(map) || typeof id !== "string" || id === "" || !Object.hasOwn(map, id)) return null;
  return isObject(map[id]) ? map[id] : null;
}

export function selectedProject(projectsData, parameters) {
  return member(projectsData?.projects, parameters?.selectedProjectId);
}

export function selectedVersion(projectsData, parameters) {
  return member(selectedProject(projectsData, parameters)?.versions, parameters?.selectedVersionId);
}

export function selectedTrack(projectsData, parameters) {
  return member(selectedVersion(projectsData, parameters)?.tracks, parameters?.selectedTrackId);
}

// The pictures of the selected track by "position" (ties keep the cache's order); empty unless
// project, version and track are all selected and in the cache.
export function trackPictures(projectsData, parameters) {
  const items = entriesOf(selectedTrack(projectsData, parameters)?.items).filter((item) => typeof item.id === "string");
  return sortBy(items, (item) => Number(item.position) || 0);
}
