// The page's Markdown against cmark-gfm (with GitHub's extensions) on
// every example of the CommonMark reference, compared as the reader gets
// them (htmlShape).
// @ts-expect-error the page's types have no node modules; the test runs in node
import { execFileSync } from "node:child_process";
// @ts-expect-error as above
import { readFileSync } from "node:fs";
// @ts-expect-error as above
import { gunzipSync } from "node:zlib";
import { describe, expect, it } from "vitest";
// @ts-expect-error the reference's package ships no types
import { tests } from "commonmark-spec";
import { markdown, markdownParser } from "./markdown";
import { htmlShape } from "./htmlshape";

const CMARK = ["--unsafe", "-e", "table", "-e", "strikethrough", "-e", "autolink", "-e", "tasklist", "-e", "tagfilter"];
const examples = tests as { markdown: string; number: number }[];
const reference = new Map(examples.map((ex) => [ex.number, htmlShape(execFileSync("cmark-gfm", CMARK, { input: ex.markdown, encoding: "utf8" }))]));

// Links lead only to web pages, mail addresses and places in the text
// (anchors): the reference's other links lose their address in the page
// (or, for a file's path, take the Files screen's, which htmlShape leaves out).
const webOnly = (html: string) => html.replace(/<a href="(?!https?:\/\/|mailto:|#)[^"]*"/g, "<a");

function differing(render: (text: string) => string) {
  return examples.filter((ex) => htmlShape(render(ex.markdown)) !== reference.get(ex.number)).map((ex) => ex.number);
}

// Every one of the reference's six hundred examples, rendered each time:
// seconds of CPU on a busy machine, past the default five.
describe("the CommonMark reference's examples", { timeout: 60_000 }, () => {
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
    // Links lead only to web pages, mail addresses and anchors: the
    // reference's other links lose their address too.
    const parsed = new Set(differing((text) => markdownParser.render(text)));
    for (const ex of examples) {
      if (parsed.has(ex.number) || /<[a-zA-Z!?/]|!\[/.test(ex.markdown)) continue;
      expect([ex.number, htmlShape(markdown(ex.markdown))]).toEqual([ex.number, webOnly(reference.get(ex.number)!)]);
    }
  });
});

// GitHub's own examples of its extensions (tables, strikethrough, autolinks,
// the tag filter), from the copy of GitHub's description of the format that
// comes with the reference, and the cases of each the examples leave out.
const GFM_EXAMPLES = "/usr/share/doc/cmark-gfm/spec.txt.gz";
function extensionExamples(): { markdown: string; kind: string }[] {
  const text = String(gunzipSync(readFileSync(GFM_EXAMPLES))).replace(/\u2192/g, "\t");
  const out: { markdown: string; kind: string }[] = [];
  const fence = "`".repeat(32) + " example ";
  for (const m of text.matchAll(new RegExp(fence + "(\\w+)\\n([\\s\\S]*?)\\n\\.\\n", "g")))
    if (m[1] !== "disabled") out.push({ kind: m[1], markdown: m[2] + "\n" });
  return out;
}

describe("GitHub's extensions", () => {
  it("draw as cmark-gfm draws them", () => {
    const cases = [
      ...extensionExamples(),
      ...["Hi ~there~ and ~~you~~, not ~~~this~~~ nor ~this~~.", "www.google.com/search?q=commonmark&hl; and https://x.org/a?b&amp1;",
        "Visit www.commonmark.org/a.b. or (https://x.org/y_(z)).", "~*a*~ **~b~** ~c", "a ~~b~ c~ d~~"]
        .map((markdown) => ({ kind: "extra", markdown })),
    ];
    expect(cases.filter((c) => c.kind === "tagfilter" || c.kind === "strikethrough").length).toBeGreaterThanOrEqual(3);
    for (const c of cases) {
      const want = webOnly(htmlShape(execFileSync("cmark-gfm", CMARK, { input: c.markdown, encoding: "utf8" })));
      expect([c.markdown, htmlShape(markdown(c.markdown))]).toEqual([c.markdown, want]);
    }
  });

  it("leave the rest of a text shown when it names an element whose content the browser would swallow", () => {
    const tags = ["style", "title", "xmp", "plaintext", "script", "iframe", "noembed", "noframes", "template", "textarea", "noscript", "svg", "math"];
    for (const tag of tags) {
      const shown = (text: string) => {
        const box = document.createElement("div");
        box.innerHTML = markdown(text);
        return box.textContent!.replace(/\s+/g, " ").trim();
      };
      const running = `Put the text in a <${tag}> element, then save.`;
      expect([tag, shown(running)]).toEqual([tag, running]);
      // A block of raw HTML: what follows it is shown (a drawing's own
      // element is drawn, not written).
      expect([tag, shown(`<${tag}>\nPut the text in it.\n\nThen save.`)]).toEqual([tag, expect.stringMatching(/Put the text in it\. Then save\.$/)]);
    }
  });
});
