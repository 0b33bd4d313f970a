// An answer as its reader uses it, in English and in Persian: every code
// block names its language and copies its text with a button of its own;
// every message copies its text (an answer's as its Markdown); the buttons
// are reached and pressed from the keyboard and the clipboard holds what
// they copied. A list counts in its own text's script; a task's box is
// named by its item (axe finds nothing on the page); a person's message
// holding markup shows as typed; a link to a file of the chat's folder
// opens it in the Files screen.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { addProvider, eventually } from "../../frontend/e2e/lib.mjs";

const axePath = createRequire(import.meta.url).resolve("../../frontend/node_modules/axe-core/axe.min.js");
const QUESTION = "Show me the <img src=x onerror=alert(1)>.txt steps, **now**";

const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
const call = (answer) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
  function: { name: "final_answer", arguments: JSON.stringify({ answer }) } }] });

const BLOCKS = [["sh", "Shell", "make -j6\nmake test\n"], ["python", "Python", "def add(a, b):\n    return a + b\n"], ["", "", "plain text\n  kept as it is\n"]];
const ANSWER = "Here is how.\n\n" + BLOCKS.map(([tag, , body], i) => `Step ${i + 1}:\n\n\`\`\`${tag}\n${body}\`\`\`\n`).join("\n") +
  "\nIn short:\n\n1. build\n2. test\n\nو به فارسی:\n\n1. ساختن\n2. آزمودن\n\n- [x] write the **notes**\n- [ ] ship\n\n" +
  "See [the notes](notes.md) and [the plan](./docs/plan.md#today).\n\nDone.";

export default async function ({ harness, context, page }) {
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: harness.manager });
  await addProvider(harness);
  await harness.command("step " + JSON.stringify({ sse: [call(ANSWER)] }));
  await page.goto(harness.manager + "/");
  await eventually(() => page.evaluate(() => document.getElementById("model-line")?.textContent.includes("scripted")), "a model");
  const folder = join(harness.workdir, "project");
  mkdirSync(join(folder, "docs"), { recursive: true });
  writeFileSync(join(folder, "notes.md"), "the notes of the project\n");
  writeFileSync(join(folder, "docs", "plan.md"), "the plan for today\n");
  await page.fill("#folder", folder);
  await page.fill("#input", QUESTION);
  await page.press("#input", "Enter");
  await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "idle" &&
    document.querySelectorAll("#messages li.role-assistant pre > code").length === 3), "the answer with its code");
  const sid = await page.evaluate(() => window.PeluNox.state.sessionId);
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());

  for (const lang of ["en", "fa"]) {
    await page.evaluate((l) => localStorage.setItem("pelunox.lang", l), lang);
    await page.goto("about:blank");
    await page.goto(harness.manager + "/#/s/" + sid);
    await eventually(() => page.evaluate(() => document.querySelectorAll("#messages li.role-assistant pre > .code-head").length === 3), `${lang}: the heads`);
    const heads = await page.$$eval("#messages li.role-assistant pre > .code-head", (hs) => hs.map((h) =>
      [h.querySelector(".code-lang").textContent, h.querySelector("button").textContent, h.querySelector("button").getAttribute("aria-label")]));
    const words = lang === "fa" ? { copy: "رونوشت", text: "متن", label: (n) => n ? `رونوشت کد ${n}` : "رونوشت کد" }
      : { copy: "Copy", text: "Text", label: (n) => n ? `Copy the ${n} code` : "Copy the code" };
    assert.deepEqual(heads, BLOCKS.map(([, name]) => [name || words.text, words.copy, words.label(name)]), lang);
    for (let i = 0; i < BLOCKS.length; i++) {
      await page.evaluate(() => navigator.clipboard.writeText("-"));
      // Reached with the keyboard: the button before it, then Tab.
      const buttons = page.locator("#messages li.role-assistant pre > .code-head button");
      if (i === 0) await buttons.nth(0).focus();
      else {
        await buttons.nth(i - 1).focus();
        await page.keyboard.press("Tab");
        assert.equal(await buttons.nth(i).evaluate((b) => b === document.activeElement), true, `${lang}: Tab reaches block ${i + 1}`);
      }
      await page.keyboard.press("Enter");
      await eventually(async () => (await clipboard()) === BLOCKS[i][2], `${lang}: block ${i + 1} copied`);
    }
    // A list counts in its own text's script, not in the page's.
    assert.deepEqual(await page.$$eval("#messages li.role-assistant .md ol", (ls) => ls.map((l) => getComputedStyle(l).listStyleType)),
      ["decimal", "persian"], `${lang}: the lists' markers`);
    // What the person typed, as typed.
    assert.equal(await page.textContent("#messages li.role-user .md.typed"), QUESTION);
    assert.equal(await page.$("#messages li.role-user .md img, #messages li.role-user .md strong"), null);
    // Each task's box is named by its item; axe finds no fault in the chat.
    assert.deepEqual(await page.$$eval("#messages li.role-assistant input[type=checkbox]", (bs) => bs.map((b) => b.getAttribute("aria-label"))),
      ["write the notes", "ship"]);
    if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ path: axePath });
    const faults = await page.evaluate(() => window.axe.run(document.getElementById("messages"), { resultTypes: ["violations"] }));
    assert.deepEqual(faults.violations.filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => [v.id, v.nodes.map((n) => n.html)]), [], `${lang}: axe`);
    // A message's own copy action: the answer's Markdown, the question as typed.
    await page.focus("#messages li.role-assistant .copy-message");
    await page.keyboard.press("Enter");
    await eventually(async () => (await clipboard()) === ANSWER, `${lang}: the answer copied`);
    await page.click("#messages li.role-user .copy-message");
    await eventually(async () => (await clipboard()) === QUESTION, `${lang}: the question copied`);
    assert.equal(await page.textContent("#messages li.role-user .copy-message"), lang === "fa" ? "رونوشت شد" : "Copied");
  }

  // Links to files of the chat's folder open them in the Files screen.
  await page.click("#messages li.role-assistant a[data-file$='/notes.md']");
  await eventually(async () => (await page.inputValue("#fb-text").catch(() => "")) === "the notes of the project\n", "notes.md in the Files screen");
  assert.equal(await page.inputValue("#fb-path"), folder);
  await page.goBack();
  await page.waitForSelector("#messages li.role-assistant a[data-file]");
  await page.focus("#messages li.role-assistant a[data-file$='/docs/plan.md']");
  await page.keyboard.press("Enter");
  await eventually(async () => (await page.inputValue("#fb-text").catch(() => "")) === "the plan for today\n", "plan.md in the Files screen");
}
