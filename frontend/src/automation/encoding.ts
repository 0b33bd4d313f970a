// Saving a file in the encoding it was read in: the manager writes text as
// UTF-8, so any other encoding goes as bytes (Base64). UTF-16 and UTF-32
// are written with their byte-order mark, so that they read back the same.
export type Encoding = "utf-8" | "utf-8-bom" | "utf-16le" | "utf-16be" | "utf-32le" | "utf-32be" | "binary";

function utf16(text: string, little: boolean): Uint8Array {
  const out = new Uint8Array(2 + text.length * 2);
  const view = new DataView(out.buffer);
  view.setUint16(0, 0xfeff, little);
  for (let i = 0; i < text.length; i++) view.setUint16(2 + i * 2, text.charCodeAt(i), little);
  return out;
}

function utf32(text: string, little: boolean): Uint8Array {
  const points = Array.from(text, (c) => c.codePointAt(0)!);
  const out = new Uint8Array(4 + points.length * 4);
  const view = new DataView(out.buffer);
  view.setUint32(0, 0xfeff, little);
  points.forEach((p, i) => view.setUint32(4 + i * 4, p, little));
  return out;
}

export function encodeText(text: string, encoding: string): Uint8Array | null {
  switch (encoding) {
    case "utf-8-bom": {
      const body = new TextEncoder().encode(text);
      const out = new Uint8Array(body.length + 3);
      out.set([0xef, 0xbb, 0xbf]);
      out.set(body, 3);
      return out;
    }
    case "utf-16le": return utf16(text, true);
    case "utf-16be": return utf16(text, false);
    case "utf-32le": return utf32(text, true);
    case "utf-32be": return utf32(text, false);
    default: return null; // UTF-8 goes as text
  }
}

export function toBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

// The body of a write that keeps the file's encoding.
export function writeBody(path: string, text: string, encoding: string): { path: string; content: string; content_base64?: string } {
  const bytes = encodeText(text, encoding);
  return bytes ? { path, content: "", content_base64: toBase64(bytes) } : { path, content: text };
}
