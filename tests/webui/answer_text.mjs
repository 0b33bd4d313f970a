// What an answer says is what the reader sees: an answer naming HTML
// elements in running text ("put it in a <style> element") keeps the rest
// of its text, streamed in a real chat; and every example of the CommonMark
// reference, drawn by the page, against cmark-gfm with GitHub's extensions
// and its tag filter, compared as the reader gets them (links that lead
// nowhere but a web page, a mail address or a place in the text aside: the
// page draws no other address). An anchor in an answer goes to its place
// in the answer, and the page stays on its screen.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { writeFileSync } from "node:fs";
import { addProvider, eventually } from "../../frontend/e2e/lib.mjs";

const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
const call = (answer) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
  function: { name: "final_answer", arguments: JSON.stringify({ answer }) } }] });

// The nine elements GitHub's filter writes as text, the two more whose
// content the browser also hides, and the two that take foreign content.
const TAGS = ["style", "title", "xmp", "plaintext", "script", "iframe", "noembed", "noframes", "template", "textarea",
  "noscript", "svg", "math"];
const CMARK = ["--unsafe", "-e", "table", "-e", "strikethrough", "-e", "autolink", "-e", "tasklist", "-e", "tagfilter"];

// The shape of an HTML text as the reader gets it (run in the page): the
// page's own additions (text direction, new-tab links, the table's box and
// the cells' alignment classes, the code's colouring, the Files screen's
// address of a link to a file) left out.
function shape(html) {
  const BLOCK = "blockquote|div|h[1-6]|hr|li|ol|p|pre|table|tbody|td|th|thead|tr|ul|dl|dt|dd";
  const VOID = new Set(["br", "hr", "img", "input"]);
  const write = (node, pre) => {
    if (node.nodeType === 3) {
      const text = node.textContent.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
      return pre ? text : text.replace(/\s+/g, " ");
    }
    if (node.nodeType === 8) return "";
    if (node.nodeType !== 1) return "";
    const tag = node.tagName.toLowerCase();
    const kids = tag === "template" ? node.content.childNodes : node.childNodes;
    const inner = [...kids].map((c) => write(c, pre || tag === "pre")).join("");
    if ((tag === "span" && /\bhljs-/.test(node.className)) || (tag === "div" && /\bmd-table\b/.test(node.className))) return inner;
    const attrs = [...node.attributes]
      .map((a) => ({ name: a.name, value: a.value.trim() }))
      .filter((a) => !(a.name === "dir" || (tag === "a" && (a.name === "target" || a.name === "rel")) ||
        (a.name === "class" && (!a.value || /^(task-list-item|align-\w+)$/.test(a.value))) || (a.name === "align" && /^t[hd]$/.test(tag)) ||
        (tag === "input" && a.name === "aria-label") || (tag === "a" && node.hasAttribute("data-file") && (a.name === "href" || a.name === "data-file"))))
      .sort((x, y) => x.name.localeCompare(y.name))
      .map((a) => ` ${a.name}="${a.value.replace(/&/g, "&amp;").replace(/"/g, "&quot;")}"`).join("");
    return VOID.has(tag) ? `<${tag}${attrs}>` : `<${tag}${attrs}>${inner}</${tag}>`;
  };
  const box = document.createElement("template");
  box.innerHTML = html;
  return [...box.content.childNodes].map((c) => write(c, false)).join("")
    .replace(new RegExp(`\\s*(</?(?:${BLOCK})\\b[^>]*>)\\s*`, "g"), "$1").trim();
}

export default async function ({ harness, page, out }) {
  await addProvider(harness);
  const sentences = TAGS.map((t) => `Put the text in a <${t}> element, then save.`);
  const answer = "Some advice on markup.\n\n" + sentences.join(" ") + "\n\nThat is all, ~~really~~ ~truly~.";
  const pieces = answer.match(/[\s\S]{1,9}/g).map((p) => chunk({ content: p }));
  await harness.command("step " + JSON.stringify({ sse: [...pieces, call(answer)] }));
  await page.goto(harness.manager + "/");
  await eventually(() => page.evaluate(() => document.getElementById("model-line")?.textContent.includes("scripted")), "a model");
  await page.fill("#input", "How do I keep a text in the page?");
  await page.press("#input", "Enter");
  const row = "#messages li.role-assistant .md.part-text";
  const shown = () => page.evaluate((row) => [...document.querySelectorAll(row)].map((e) => e.textContent).join(" ").replace(/\s+/g, " ").trim(), row);
  await eventually(async () => (await shown()).endsWith("That is all, really truly."), "the whole answer shown", 20000)
    .catch(async (e) => { throw new Error(e.message + "\nshown: " + (await shown())); });
  const text = await shown();
  for (const s of sentences) assert.ok(text.includes(s), `shown: ${s}\nin: ${text}`);
  assert.equal(await page.evaluate((row) => document.querySelectorAll(row + " del").length, row), 2, "both struck out");
  assert.equal(await page.evaluate((row) => document.querySelector(row).querySelectorAll("script, style, iframe, textarea, title").length, row), 0);
  await page.screenshot({ path: out + "/tags.png" });

  // An answer's table of contents: its anchors keep their address, a click
  // brings the heading into view and gives it the focus, and the page stays
  // on the chat; a file's path, in a chat without a working folder, is its
  // text (no folder to read it from), a script's address is no link.
  const contents = "Contents: [Set-up](#set-up-the-tool), [notes](notes/a.md) and [run](javascript:alert(1)).\n\n" +
    Array.from({ length: 40 }, (_, i) => `Paragraph ${i + 1} of the answer.`).join("\n\n") + "\n\n## Set up the tool\n\nDone.";
  await harness.command("step " + JSON.stringify({ sse: [call(contents)] }));
  await page.fill("#input", "Give me contents.");
  await page.press("#input", "Enter");
  const last = "#messages li.role-assistant:last-of-type .md.part-text";
  await eventually(async () => ((await page.textContent(last).catch(() => "")) || "").includes("Done."), "the contents answer shown", 20000);
  const links = await page.$$eval(last + " a", (l) => l.map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("target")]));
  assert.deepEqual(links, [["Set-up", "#set-up-the-tool", null]]);
  assert.deepEqual(await page.$$eval(last + " .file-ref", (l) => l.map((x) => x.textContent)), ["notes"]);
  const screen = await page.evaluate(() => location.hash);
  await page.evaluate((last) => document.querySelector(last).closest("#messages").scrollTop = 0, last);
  await page.click(last + ' a[href="#set-up-the-tool"]');
  await eventually(() => page.evaluate((last) => {
    const h = document.querySelector(last + " h2");
    const r = h.getBoundingClientRect();
    return document.activeElement === h && r.top >= 0 && r.bottom <= innerHeight;
  }, last), "the heading in view with the focus");
  assert.equal(await page.evaluate(() => location.hash), screen, "still on the chat");

  // The reference's examples, drawn by the page's renderer.
  const { tests } = createRequire(import.meta.url)("../../frontend/node_modules/commonmark-spec");
  const examples = tests.map((ex) => ({ number: ex.number, markdown: ex.markdown,
    reference: execFileSync("cmark-gfm", CMARK, { input: ex.markdown, encoding: "utf8" }) }));
  const results = await page.evaluate(([fn, examples]) => {
    const f = new Function("return " + fn)();
    const webOnly = (html) => html.replace(/<a href="(?!https?:\/\/|mailto:|#)[^"]*"/gi, "<a");
    return examples.map((ex) => {
      const got = f(window.PeluNox.markdown(ex.markdown));
      const want = webOnly(f(ex.reference));
      return { number: ex.number, same: got === want, got, want };
    });
  }, [shape.toString(), examples]);
  const differ = results.filter((r) => !r.same);
  const share = 1 - differ.length / results.length;
  writeFileSync(out + "/commonmark.json", JSON.stringify({ share, differ }, null, 1));
  console.log(`CommonMark examples drawn as cmark-gfm draws them: ${results.length - differ.length} of ${results.length} (${(share * 100).toFixed(1)}%)`);
  // What differs is raw HTML the sanitizer cuts (scripts, handlers, forms,
  // unusual schemes) and pictures from an address, drawn as links to them.
  // cmark-gfm follows an older edition of the reference than the page's
  // parser does in six examples (an invalid numeric reference, <textarea>
  // opening a raw block, symbols as punctuation beside emphasis, the short
  // forms of comments, an autolink across a backslash).
  const EDITION = new Set([28, 171, 354, 606, 625, 626]);
  for (const d of differ.filter((d) => !EDITION.has(d.number))) assert.ok(/<[a-zA-Z!?/]|!\[|\]\(|&#/.test(examples.find((e) => e.number === d.number).markdown),
    `example ${d.number}: ${d.got}\nwanted: ${d.want}`);
  assert.ok(share >= 0.9, `share ${share}`);
}
