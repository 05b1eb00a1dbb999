import sortBy from "lodash/sortBy";

// The local picture records as the views list them: by position, ties in the map's order.
export function sortedLocalPictures(data) {
  const records = Object.values(data ?? {}).filter(
    (record) => record !== null && typeof record === "object" && typeof record.id === "string",
  );
  return sortBy(records, (record) => Number(record.position) || 0);
}

// The index `step` places away from `index`, wrapping around a list of `count` entries.
export function wrappedIndex(index, step, count) {
  if (count <= 0) return 0;
  return (((index + step) % count) + count) % count;
}

// A CSS url() value for a picture's data URL; anything that is not a data URL shows nothing.
export function backgroundUrl(dataUrl) {
  if (typeof dataUrl !== "string" || !dataUrl.startsWith("data:")) return "none";
  return `url("${dataUrl.replace(/["\\\n\r]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}")`;
}
