import sortBy from "lodash/sortBy";

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

// The entries of an id-keyed map of the projects cache in the native side's order, each an
// object. The native side writes its maps with their keys sorted; the page's own objects would
// put numeric ids first.
export function entriesOf(map) {
  if (!isObject(map)) return [];
  return Object.keys(map)
    .sort()
    .map((key) => map[key])
    .filter(isObject);
}

// What the native side downloads and shows: pictures with an id and a full-size address.
function isPicture(item) {
  return item.type === "picture" && typeof item.id === "string" && typeof item.url?.full === "string" && item.url.full !== "";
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
// project, version and track are all selected and in the cache. Other items (audio) are left out.
export function trackPictures(projectsData, parameters) {
  const items = entriesOf(selectedTrack(projectsData, parameters)?.items).filter(isPicture);
  return sortBy(items, (item) => Number(item.position) || 0);
}
