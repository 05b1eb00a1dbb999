// A picture turned by the page itself, shown until the native side's turned picture arrives: of
// the same proportions, so that the arriving picture takes its place without a jump, and no
// larger than a view needs, so that it is made at once even from a 12-megapixel picture.
const previewMaxSide = 1600;

// The picture decoded last: quick clicks turn the same picture again and again.
let lastLoaded = { dataUrl: null, image: null };

function loadImage(dataUrl) {
  if (lastLoaded.dataUrl === dataUrl) return lastLoaded.image;
  const image = new Promise((resolve, reject) => {
    const element = new Image();
    element.onload = () => resolve(element);
    element.onerror = reject;
    element.src = dataUrl;
  });
  lastLoaded = { dataUrl, image };
  return image;
}

// The data URL of the picture turned clockwise by the quarter turns (1 to 3); null when it cannot be made.
export async function turnedPreview(dataUrl, quarterTurns) {
  let image;
  try {
    image = await loadImage(dataUrl);
  } catch {
    return null;
  }
  const scale = Math.min(1, previewMaxSide / Math.max(image.naturalWidth, image.naturalHeight, 1));
  const width = Math.max(1, Math.round(image.naturalWidth * scale));
  const height = Math.max(1, Math.round(image.naturalHeight * scale));
  const sideways = quarterTurns % 2 === 1;
  const canvas = document.createElement("canvas");
  canvas.width = sideways ? height : width;
  canvas.height = sideways ? width : height;
  const context = canvas.getContext("2d");
  if (!context) return null;
  context.translate(canvas.width / 2, canvas.height / 2);
  context.rotate((quarterTurns * Math.PI) / 2);
  context.drawImage(image, -width / 2, -height / 2, width, height);
  return canvas.toDataURL("image/jpeg", 0.85);
}
