// @vitest-environment node (reads the sources: no page needed)
// Every date, month, weekday, list and number of the page is formatted by
// i18n/format.ts: a formatter of the engine's own anywhere else would read
// in its own calendar and digits (a Persian reader's cron months came out
// as Jalali ones that way).
import { describe, expect, it } from "vitest";

const texts = import.meta.glob(["../**/*.ts", "../**/*.tsx", "!../**/*.test.ts", "!../**/*.test.tsx", "!./format.ts"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

describe("the page's formatting", () => {
  it("has no formatter of dates, lists or numbers outside i18n/format.ts", () => {
    expect(Object.keys(texts).length).toBeGreaterThan(50);
    const found: string[] = [];
    for (const [file, text] of Object.entries(texts))
      text.split("\n").forEach((line, i) => {
        const code = line.replace(/\/\/.*$/, "");
        if (/\bIntl\s*\.|\.toLocale(Date|Time)?String\s*\(|\.toFixed\s*\(/.test(code)) found.push(`${file}:${i + 1}: ${line.trim()}`);
      });
    expect(found).toEqual([]);
  });
});
