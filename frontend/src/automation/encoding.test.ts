// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { encodeText, writeBody } from "./encoding";

const hex = (b: Uint8Array | null) => (b ? [...b].map((x) => x.toString(16).padStart(2, "0")).join(" ") : null);

describe("saving in the encoding a file was read in", () => {
  it.each([
    ["utf-8", "aé", null],
    ["utf-8-bom", "aé", "ef bb bf 61 c3 a9"],
    ["utf-16le", "aé", "ff fe 61 00 e9 00"],
    ["utf-16be", "aé", "fe ff 00 61 00 e9"],
    // A character outside the basic plane: a surrogate pair in UTF-16, one unit in UTF-32.
    ["utf-16le", "😀", "ff fe 3d d8 00 de"],
    ["utf-32le", "a😀", "ff fe 00 00 61 00 00 00 00 f6 01 00"],
    ["utf-32be", "a", "00 00 fe ff 00 00 00 61"],
  ])("%s %j", (encoding, text, bytes) => {
    expect(hex(encodeText(text, encoding))).toBe(bytes);
  });

  it("sends UTF-8 as text and every other encoding as bytes", () => {
    expect(writeBody("/a.txt", "سلام", "utf-8")).toEqual({ path: "/a.txt", content: "سلام" });
    const other = writeBody("/a.txt", "hi", "utf-16le");
    expect(other.content).toBe("");
    expect(atob(other.content_base64!)).toBe("\xff\xfeh\0i\0");
  });
});
