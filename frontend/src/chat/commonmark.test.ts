// The page's Markdown against cmark-gfm (with GitHub's extensions) on
// every example of the CommonMark reference, compared as the reader gets
// them (htmlShape).
// @ts-expect-error the page's types have no node modules; the test runs in node
import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
// @ts-expect-error the reference's package ships no types
import { tests } from "commonmark-spec";
import { markdown, markdownParser } from "./markdown";
import { htmlShape } from "./htmlshape";

const CMARK = ["--unsafe", "-e", "table", "-e", "strikethrough", "-e", "autolink", "-e", "tasklist"];
const examples = tests as { markdown: string; number: number }[];
const reference = new Map(examples.map((ex) => [ex.number, htmlShape(execFileSync("cmark-gfm", CMARK, { input: ex.markdown, encoding: "utf8" }))]));

function differing(render: (text: string) => string) {
  return examples.filter((ex) => htmlShape(render(ex.markdown)) !== reference.get(ex.number)).map((ex) => ex.number);
}

describe("the CommonMark reference's examples", () => {
  it("parse as cmark-gfm parses them", () => {
    // cmark-gfm follows an older edition of the reference than the
    // examples (and the parser) do: an invalid numeric character
    // reference (28), <textarea> opening a raw block (171), symbols
    // counting as punctuation beside emphasis (354), and the shorter
    // forms of HTML comments (625, 626). 606: its autolinks reach across
    // a backslash escape, the parser's stop at it.
    const differ = differing((text) => markdownParser.render(text));
    expect(differ).toEqual([28, 171, 354, 606, 625, 626]);
    expect(1 - differ.length / examples.length).toBeGreaterThanOrEqual(0.99);
  });

  it("draw as the parser writes them, but for raw HTML and pictures", () => {
    // The sanitizer removes scripts, styles, form controls, unknown
    // attributes and addresses of unusual schemes; a picture from an
    // address is a link to it. Every other example draws as parsed.
    // Links lead only to web pages and mail addresses: the reference's
    // other links lose their address too.
    const webOnly = (html: string) => html.replace(/<a href="(?!https?:\/\/|mailto:)[^"]*"/g, "<a");
    const parsed = new Set(differing((text) => markdownParser.render(text)));
    for (const ex of examples) {
      if (parsed.has(ex.number) || /<[a-zA-Z!?/]|!\[/.test(ex.markdown)) continue;
      expect([ex.number, htmlShape(markdown(ex.markdown))]).toEqual([ex.number, webOnly(reference.get(ex.number)!)]);
    }
  });
});
