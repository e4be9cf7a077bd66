// Screenshots as the question loop sends them: at most 1600 pixels on the longer side, and
// re-encoded as JPEG unless they are small enough already.

export const LONGEST_SIDE = 1600;
export const KEEP_BELOW_CHARS = 1500000;
const JPEG_QUALITY = 0.82;

const DATA_URL = /^data:([^;,]+);base64,(.*)$/s;

export function parseDataUrl(url) {
  const match = typeof url === 'string' ? DATA_URL.exec(url) : null;
  return match ? { mime: match[1], data: match[2] } : null;
}

function loadImage(url) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('the screenshot could not be read'));
    image.src = url;
  });
}

export async function downscaleImage(url, longest = LONGEST_SIDE) {
  const image = await loadImage(url);
  const width = image.naturalWidth;
  const height = image.naturalHeight;
  const scale = Math.min(1, longest / Math.max(width, height));
  if (scale === 1 && url.length < KEEP_BELOW_CHARS) return url;
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.max(1, Math.round(height * scale));
  canvas.getContext('2d').drawImage(image, 0, 0, canvas.width, canvas.height);
  return canvas.toDataURL('image/jpeg', JPEG_QUALITY);
}
