// Attachments stay inside the manager's 2 MiB body limit: a photo too large
// as it is reaches the chat scaled down (and the model as a picture part of
// the stored message), a text file too large for any message is refused
// with a sentence naming it and nothing is sent.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { deflateSync } from "node:zlib";
import { addProvider, eventually } from "../lib.mjs";

// A PNG of noise: it does not compress, so its size is its pixel count.
function noisePng(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "ascii");
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < height; y++) rows.push(Buffer.from([0]), randomBytes(width * 3));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.concat(rows))), chunk("IEND", Buffer.alloc(0))]);
}

export default async function ({ harness, page }) {
  await addProvider(harness);
  await page.goto(harness.manager + "/");
  await eventually(() => page.evaluate(() => document.getElementById("model-line").textContent.includes("scripted")), "a model");

  const photo = noisePng(1000, 800);
  assert.ok(photo.length > 2 * 1024 * 1024, "the photo is over the limit as it is");
  await page.setInputFiles("#attach-input", { name: "photo.png", mimeType: "image/png", buffer: photo });
  await eventually(async () => (await page.textContent(".attachments").catch(() => ""))?.includes("photo.png"), "the photo attached");
  await page.fill("#input", "What is in this photo?");
  await page.press("#input", "Enter");
  await eventually(() => page.$("#messages .role-user .part-image img"), "the photo in the chat");
  const sid = await page.evaluate(() => window.PeluNox.state.sessionId);
  const stored = await harness.api("GET", "/api/sessions/" + encodeURIComponent(sid));
  const image = stored.messages.find((m) => m.role === "user").parts.find((p) => p.type === "image");
  assert.equal(image.name, "photo.png");
  assert.match(image.dataUrl, /^data:image\/jpeg;base64,/);
  assert.ok(image.dataUrl.length < 2 * 1024 * 1024);
  assert.equal(await page.$(".attachments"), null, "sent attachments leave the composer");
  await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "idle"), "the turn done");

  // Too large for any message: refused before anything is sent.
  const before = stored.messages.length;
  await page.setInputFiles("#attach-input", { name: "huge.log", mimeType: "text/plain", buffer: Buffer.alloc(3 * 1024 * 1024, "a") });
  await eventually(async () => (await page.textContent(".alert").catch(() => ""))?.includes("“huge.log” is too large to send"), "the refusal");
  assert.equal(await page.$(".attachments"), null);
  const after = await harness.api("GET", "/api/sessions/" + encodeURIComponent(sid));
  assert.equal(after.messages.length, before);
}
