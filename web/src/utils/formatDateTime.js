const options = {
  year: "numeric",
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
};

// A time stamp in the browser's locale; one space for an empty or missing text, and the text
// itself when it is no time stamp.
export function formatDateTime(text) {
  if (!text) return " ";
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? String(text) : date.toLocaleString(undefined, options);
}
