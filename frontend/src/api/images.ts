// Images attached to a JSON body travel as data URLs inside the manager's
// 2 MiB body limit: a picture too large is drawn smaller until it fits,
// and refused when even the smallest size does not.
import { ApiError } from "./client";

export interface Encoder {
  // The picture at `scale` (1 = as given) as a data URL.
  encode(scale: number): Promise<string>;
}

// Tries the full size, then smaller sizes; the data URL that fits `budget`
// bytes, else an ApiError.
export async function fitImage(encoder: Encoder, budget: number, refused: string): Promise<string> {
  for (const scale of [1, 0.75, 0.5, 0.35, 0.25, 0.15]) {
    const url = await encoder.encode(scale);
    if (url.length <= budget) return url;
  }
  throw new ApiError(refused, 413, "too-large");
}

// An encoder drawing a picture file on a canvas (JPEG below full size).
export async function canvasEncoder(file: Blob): Promise<Encoder> {
  const bitmap = await createImageBitmap(file);
  const original = await new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
  return {
    async encode(scale) {
      if (scale === 1) return original;
      const canvas = document.createElement("canvas");
      canvas.width = Math.max(1, Math.round(bitmap.width * scale));
      canvas.height = Math.max(1, Math.round(bitmap.height * scale));
      canvas.getContext("2d")?.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
      return canvas.toDataURL("image/jpeg", 0.85);
    },
  };
}
