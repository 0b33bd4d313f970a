// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { markdown } from "./markdown";

// The table's cells as text rows, read back from the HTML.
function rows(html: string): string[][] {
  return [...html.matchAll(/<tr>(.*?)<\/tr>/g)].map((r) => [...r[1].matchAll(/<t[hd][^>]*>(.*?)<\/t[hd]>/g)].map((c) => c[1]));
}

describe("tables", () => {
  it("draw a heading row and body rows, each cell as inline text", () => {
    const html = markdown("Totals:\n| Item | Price |\n|------|------:|\n| **Tea** | 4 |\n| `a|b` | 5 |\nAfter");
    expect(html).toMatch(/^<p dir="auto">Totals:<\/p>\n<div class="md-table"><table><thead>/);
    expect(rows(html)).toEqual([["Item", "Price"], ["<strong>Tea</strong>", "4"], ["<code>a|b</code>", "5"]]);
    expect(html).toContain('<th style="text-align:end" dir="auto">Price</th>');
    expect(html).toMatch(/<\/table><\/div>\n<p dir="auto">After<\/p>$/);
  });

  it("read each form of row", () => {
    const cases: [string, string[][]][] = [
      ["a | b\n--- | ---\n1 | 2", [["a", "b"], ["1", "2"]]],
      ["| a | b |\n|:-:|:--|\n| 1 \\| one | 2 |", [["a", "b"], ["1 | one", "2"]]],
      // Cells past the heading's are dropped, missing ones left empty.
      ["| a | b |\n|---|---|\n| 1 | 2 | 3 |\n| 4 |", [["a", "b"], ["1", "2"], ["4", ""]]],
    ];
    for (const [text, expected] of cases) expect(rows(markdown(text))).toEqual(expected);
  });

  it("are not tables without a matching delimiter row", () => {
    for (const text of ["| a | b |\n|---|\n| 1 | 2 |", "a | b\nc | d", "| a |\n| b |"]) expect(markdown(text)).not.toContain("<table");
  });

  it("keep their cells as safe as any other text", () => {
    const html = markdown('| x | y |\n|---|---|\n| <script>alert(1)</script> | [go](javascript:alert) |\n| <img src=x onerror=alert(1)> | [ok](https://example.com) |');
    expect(html).not.toMatch(/<script|<img|javascript:/);
    expect(rows(html)[1]).toEqual(["&lt;script&gt;alert(1)&lt;/script&gt;", "go"]);
    expect(html).toContain('<a href="https://example.com" target="_blank" rel="noopener noreferrer">ok</a>');
  });
});
