const unparsable = Symbol("unparsable");

function parse(text) {
  if (typeof text !== "string") return unparsable;
  try {
    return JSON.parse(text);
  } catch {
    return unparsable;
  }
}

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

// JSON text from the native side holding an object, or `unparsable`.
export function parseJsonObject(text) {
  const value = parse(text);
  return isObject(value) ? value : unparsable;
}

// Like parseJsonObject, except that null gives an empty object: the store's copies are always
// objects, and the native side writes an empty map as null.
export function parseNativeJson(text) {
  const value = parse(text);
  if (value === null) return {};
  return isObject(value) ? value : unparsable;
}

export function isUnparsable(value) {
  return value === unparsable;
}
