// A new chat's working folder chosen in the folder picker by the keyboard
// alone, in English and in Persian: the picker opens at the folder typed in
// the field, goes into a child folder and hands it back to the field, focus
// returns to its button, and the chat the first message starts works in the
// folder chosen (read back from the manager).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { addProvider, eventually } from "../../frontend/e2e/lib.mjs";

async function chooseLanguage(page, lang) {
  await page.waitForSelector("#lang-switch");
  if ((await page.evaluate(() => document.documentElement.lang)) === lang) return;
  await page.selectOption("#lang-switch", lang);
  await eventually(async () => (await page.evaluate(() => document.documentElement.lang)) === lang, lang + " chosen");
}

// Tabs forward inside the open picker until the focused control's text is
// `text`, then presses Enter on it.
async function tabToAndEnter(page, text) {
  for (let i = 0; i < 40; i++) {
    const at = await page.evaluate(() => {
      const a = document.activeElement;
      return { inside: !!document.querySelector("dialog.folder-picker")?.contains(a), text: a ? a.textContent.trim() : "" };
    });
    assert.ok(at.inside, "focus left the picker");
    if (at.text === text) return page.keyboard.press("Enter");
    await page.keyboard.press("Tab");
  }
  throw new Error(`no control "${text}" in the picker`);
}

export default async function ({ harness, page }) {
  await addProvider(harness);
  const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
  const final = (a) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function", function: { name: "final_answer", arguments: JSON.stringify({ answer: a }) } }] });
  for (const lang of ["en", "fa"]) {
    const base = join(harness.workdir, "projects-" + lang);
    mkdirSync(join(base, "site"), { recursive: true });
    mkdirSync(join(base, "tools"), { recursive: true });
    await harness.command("step " + JSON.stringify({ sse: [chunk({ content: "Ready." }), final("Ready.")] }));

    await page.goto(harness.manager + "/");
    await chooseLanguage(page, lang);
    await page.click("#new-chat");
    await page.waitForSelector("#folder-row:not([hidden]) #pick-chat-folder");
    await page.fill("#folder", base);
    await page.focus("#pick-chat-folder");
    await page.keyboard.press("Enter");
    await page.waitForSelector("dialog.folder-picker[open] .folder-at");
    assert.equal(await page.textContent("dialog.folder-picker .folder-at"), base, "opened at the field's folder");
    await eventually(() => page.evaluate(() => document.querySelector("dialog.folder-picker").contains(document.activeElement)),
      "focus inside the picker");
    await tabToAndEnter(page, "tools");
    await eventually(async () => (await page.textContent("dialog.folder-picker .folder-at")) === join(base, "tools"), "into tools");
    await tabToAndEnter(page, await page.textContent("dialog.folder-picker button.primary"));
    await eventually(async () => !(await page.$("dialog.folder-picker")), "the picker closed");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "pick-chat-folder", "focus back on the picker's button");
    assert.equal(await page.inputValue("#folder"), join(base, "tools"));

    await eventually(() => page.evaluate(() => document.getElementById("model-line").textContent.includes("scripted")), "a model");
    await page.fill("#input", "Where are we?");
    await page.press("#input", "Enter");
    await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "idle" && window.PeluNox.state.messages.length === 2),
      "the answer");
    const sid = await page.evaluate(() => window.PeluNox.state.sessionId);
    const session = await harness.api("GET", "/api/sessions/" + encodeURIComponent(sid));
    assert.equal(session.directory ?? session.session?.directory, join(base, "tools"), JSON.stringify(session).slice(0, 400));
    // The chat's folder is chosen before its first message only.
    assert.equal(await page.isHidden("#folder-row"), true);
  }
}
