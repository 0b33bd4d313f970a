// The answers a coding model gives most, streamed in a real chat and drawn
// by the page as cmark-gfm (with GitHub's extensions) draws them: nested
// and numbered lists with code between the steps, loose lists, links with
// brackets in their address, underlined headings, indented code, tasks,
// tables, strikethrough and autolinks. Both drawings are compared as the
// reader gets them: whitespace between blocks, the direction attributes,
// new-tab link attributes, the table's scrolling box, the code's colouring
// and its head (language and copy button) left out.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { addProvider, eventually } from "../lib.mjs";

const SHAPES = [
  ["nested bullets", "- fruit\n  - apple\n  - pear\n- vegetables\n  - leek\n    - young leek\n"],
  ["numbered from three", "3. third\n4. fourth\n5. fifth\n"],
  ["steps with code between them", "1. Install it:\n\n   ```sh\n   npm install x\n   ```\n\n2. Run it:\n\n   ```sh\n   npx x --all\n   ```\n3. Done.\n"],
  ["a loose list", "- first point\n\n- second point\n\n- third point\n"],
  ["a link with brackets in its address", "See [the page](https://en.example.org/wiki/Set_(mathematics)) for more.\n"],
  ["underlined headings", "Overview\n========\n\nDetails\n-------\n\nText.\n"],
  ["indented code", "Run:\n\n    make -j5\n    make test\n\nthen wait.\n"],
  ["tasks", "- [x] build\n- [ ] test\n- [ ] ship\n"],
  ["a table", "| Name | Size |\n|:-----|-----:|\n| a.txt | 12 |\n| b.txt | 345 |\n"],
  ["strikethrough and autolinks", "This is ~~wrong~~ right: https://example.org/a?b=1 and www.example.com.\n"],
];

const CMARK = ["--unsafe", "-e", "table", "-e", "strikethrough", "-e", "autolink", "-e", "tasklist"];

// The shape of an HTML text as the reader gets it (run in the page).
function shape(html) {
  const BLOCK = "blockquote|div|h[1-6]|hr|li|ol|p|pre|table|tbody|td|th|thead|tr|ul";
  const VOID = new Set(["br", "hr", "img", "input"]);
  const write = (node, pre) => {
    if (node.nodeType === 3) {
      const text = node.textContent.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
      return pre ? text : text.replace(/\s+/g, " ");
    }
    if (node.nodeType !== 1) return "";
    const tag = node.tagName.toLowerCase();
    const inner = [...node.childNodes].map((c) => write(c, pre || tag === "pre")).join("");
    // A code block's head (its language and copy button) is this page's.
    if (tag === "span" && node.className === "code-head") return "";
    // The highlighter's spans and this page's table box.
    if ((tag === "span" && /\bhljs-/.test(node.className)) || (tag === "div" && node.className === "md-table")) return inner;
    const attrs = [...node.attributes]
      .map((a) => ({ name: a.name, value: a.name === "class" ? a.value.replace(/\bhljs\b/, "").trim() : a.value.trim() }))
      .filter((a) => !(a.name === "dir" || a.name.startsWith("data-") || (tag === "a" && (a.name === "target" || a.name === "rel")) ||
        (a.name === "class" && (!a.value || /^(task-list-item|align-\w+)$/.test(a.value))) || (a.name === "align" && /^t[hd]$/.test(tag)) || (a.name === "aria-label" && tag === "input")))
      .sort((x, y) => x.name.localeCompare(y.name))
      .map((a) => ` ${a.name}="${a.value}"`).join("");
    return VOID.has(tag) ? `<${tag}${attrs}>` : `<${tag}${attrs}>${inner}</${tag}>`;
  };
  const box = document.createElement("template");
  box.innerHTML = html;
  return [...box.content.childNodes].map((c) => write(c, false)).join("")
    .replace(new RegExp(`\\s*(</?(?:${BLOCK})\\b[^>]*>)\\s*`, "g"), "$1").trim();
}

export default async function ({ harness, page, out }) {
  await addProvider(harness);
  const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
  const call = (answer) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
    function: { name: "final_answer", arguments: JSON.stringify({ answer }) } }] });
  for (const [, text] of SHAPES) {
    // Streamed a few characters at a time, cut anywhere.
    const chunks = text.match(/[\s\S]{1,7}/g).map((p) => chunk({ content: p }));
    await harness.command("step " + JSON.stringify({ sse: [...chunks, call(text)] }));
  }
  await page.goto(harness.manager + "/");
  await eventually(() => page.evaluate(() => document.getElementById("model-line").textContent.includes("scripted")), "a model");
  const last = () => page.evaluate(() => window.PeluNox.state.messages.filter((m) => m.role === "assistant").at(-1)?.id ?? "");
  for (const [name, text] of SHAPES) {
    const before = await last();
    await page.fill("#input", "Show me " + name);
    await page.press("#input", "Enter");
    await eventually(async () => await page.evaluate(() => window.PeluNox.state.session?.state === "idle") &&
      (await last()) !== before, "the answer " + name);
    const row = `#messages li[data-id="${await last()}"] .md.part-text`;
    await eventually(() => page.evaluate((row) => !!document.querySelector(row), row), "the answer drawn " + name);
    // Code is coloured once the text is finished.
    if (/```/.test(text)) await eventually(() => page.evaluate((row) => [...document.querySelectorAll(row + " pre > code")].every((c) => c.dataset.highlighted), row), "the code coloured");
    const want = execFileSync("cmark-gfm", CMARK, { input: text, encoding: "utf8" });
    const drawing = () => page.evaluate(([fn, row, b]) => {
      const f = new Function("return " + fn)();
      return [f(document.querySelector(row).innerHTML), f(b)];
    }, [shape.toString(), row, want]);
    // The rows are drawn a frame after the state they show: the session can
    // read idle while its answer's last pieces are still being drawn.
    let [got, expected] = await drawing();
    await eventually(async () => ([got, expected] = await drawing())[0] === expected, "the answer drawn whole " + name, 10000)
      .catch(() => {});
    assert.equal(got, expected, name);
    if (name === "steps with code between them") await page.screenshot({ path: out + "/steps.png" });
  }
  await page.screenshot({ path: out + "/shapes.png", fullPage: true });
}
