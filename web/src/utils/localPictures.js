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

// The clockwise quarter turns (0 to 3) the native side wrote into a picture's JPEG bytes as a
// comment ("Kelvory turns N") when it turned the picture; 0 for anything else.
const turnsLabel = "Kelvory turns ";
export function quarterTurnsOf(dataUrl) {
  if (typeof dataUrl !== "string") return 0;
  const comma = dataUrl.indexOf(",");
  if (comma < 0) return 0;
  const start = dataUrl.slice(comma + 1, comma + 1 + 256);
  let bytes;
  try {
    bytes = atob(start.slice(0, start.length - (start.length % 4)));
  } catch {
    return 0;
  }
  if (bytes.charCodeAt(0) !== 0xff || bytes.charCodeAt(1) !== 0xd8) return 0;
  let position = 2;
  while (position + 4 <= bytes.length && bytes.charCodeAt(position) === 0xff) {
    const marker = bytes.charCodeAt(position + 1);
    if (marker === 0xd9 || marker === 0xda) break;
    const length = (bytes.charCodeAt(position + 2) << 8) | bytes.charCodeAt(position + 3);
    if (length < 2) break;
    if (marker === 0xfe) {
      const text = bytes.slice(position + 4, position + 2 + length);
      if (text.length === turnsLabel.length + 1 && text.startsWith(turnsLabel)) {
        const count = Number(text[turnsLabel.length]);
        return count >= 1 && count <= 3 ? count : 0;
      }
    }
    position += 2 + length;
  }
  return 0;
}

// A quarter-turn count plus a number of quarter turns, as 0 to 3.
export function addTurns(turns, quarterTurns) {
  return (((turns + quarterTurns) % 4) + 4) % 4;
}
