// A word longer than the window (a 300-character address in an answer, a
// 1 MB word pasted and sent, the same in code) stays inside its message:
// the page never grows wider than the window, and the composer with its
// buttons stays in view, at 1,280 and at 360 pixels, in English and in
// Persian, also after the chat is opened again.
import assert from "node:assert/strict";
import { addProvider, eventually } from "../lib.mjs";

const URL300 = "https://example.org/" + "a1b2c3d4e5".repeat(28);
const WORD = "x".repeat(1 << 20);

// What leaves the window: the page's own width, and each control's box.
const outside = (page) => page.evaluate(() => {
  const w = window.innerWidth, h = window.innerHeight;
  const out = [];
  if (document.documentElement.scrollWidth > w) out.push("page " + document.documentElement.scrollWidth);
  for (const id of ["input", "send", "abort", "compact", "panel-toggle"]) {
    const e = document.getElementById(id);
    if (!e) { out.push(id + " missing"); continue; }
    const r = e.getBoundingClientRect();
    if (r.left < 0 || r.right > w || r.top < 0 || r.bottom > h || r.width === 0) out.push(`${id} ${Math.round(r.left)}..${Math.round(r.right)} ${Math.round(r.top)}..${Math.round(r.bottom)}`);
  }
  return out;
});

export default async function ({ harness, page, out }) {
  await addProvider(harness);
  const answer = `Here: ${URL300}\n\n\`${"y".repeat(300)}\`\n\n\`\`\`\n${"z".repeat(300)}\n\`\`\`\n\n| a |\n|---|\n| ${"w".repeat(300)} |`;
  const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
  const final = (a) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function", function: { name: "final_answer", arguments: JSON.stringify({ answer: a }) } }] });
  await harness.command("step " + JSON.stringify({ sse: [chunk({ content: answer }), final(answer)] }));
  await harness.command("step " + JSON.stringify({ sse: [chunk({ content: "Long." }), final("Long.")] }));
  await page.goto(harness.manager + "/");
  await eventually(() => page.evaluate(() => document.getElementById("model-line").textContent.includes("scripted")), "a model");
  const idle = () => page.evaluate(() => window.PeluNox.state.session?.state === "idle");
  const count = () => page.evaluate(() => window.PeluNox.state.messages.length);
  await page.fill("#input", "Show me the address");
  await page.press("#input", "Enter");
  await eventually(async () => (await idle()) && (await count()) === 2, "the long answer");
  await page.evaluate((w) => { document.getElementById("input").value = w; }, WORD);
  await page.press("#input", "Enter");
  await eventually(async () => (await idle()) && (await count()) === 4, "the 1 MB word sent and answered");
  const sid = await page.evaluate(() => window.PeluNox.state.sessionId);

  for (const lang of ["en", "fa"]) {
    await page.selectOption("#lang-switch", lang);
    await eventually(async () => (await page.getAttribute("html", "lang")) === lang, "the language " + lang);
    for (const width of [1280, 360]) {
      await page.setViewportSize({ width, height: 800 });
      // Opened again: scrolled to the end, then to the long answer.
      await page.goto(harness.manager + "/#/");
      await page.goto(harness.manager + "/#/s/" + sid);
      await eventually(() => page.evaluate(() => window.PeluNox.state.messages.length === 4 && !!document.querySelector("#messages li.message")), "the chat drawn");
      for (const where of ["end", "start"]) {
        await page.evaluate((where) => {
          const list = document.getElementById("messages");
          list.scrollTop = where === "end" ? list.scrollHeight : 0;
        }, where);
        await eventually(async () => (await outside(page)).length === 0, `everything inside ${width} px (${lang}, ${where})`, 5000)
          .catch(async () => assert.deepEqual(await outside(page), [], `${lang}, ${width} px, scrolled to the ${where}`));
      }
      await page.screenshot({ path: `${out}/${lang}-${width}.png` });
    }
  }
}
