// Every message shows its time (the locale's short form; Jalali with
// Persian digits in Persian; the full date and time on hover), the chat
// reads as days, each under its date, and the chat list shows when each
// chat was last active: first from a real turn's stamps, then over five
// days of messages fed to the page's own event handler.
import assert from "node:assert/strict";
import { addProvider, eventually } from "../lib.mjs";

const LATIN = /[0-9]/;
const PERSIAN = /^[\u06F0-\u06F9\u0600-\u06FF\s:،,]+$/;

export default async function ({ harness, page, out }) {
  await addProvider(harness, ["scripted-model", "scripted-mini"]);
  const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
  const final = (a) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function", function: { name: "final_answer", arguments: JSON.stringify({ answer: a }) } }] });
  await harness.command("step " + JSON.stringify({ sse: [chunk({ content: "Hello." }), final("Hello.")] }));
  await page.goto(harness.manager + "/");
  await eventually(() => page.evaluate(() => document.getElementById("model-line").textContent.includes("scripted")), "a model");
  // With two models the picker shows; the composer names "Model" once.
  await page.waitForSelector("#model-pick");
  const said = await page.evaluate(() => {
    const walk = document.createTreeWalker(document.getElementById("composer"), NodeFilter.SHOW_TEXT);
    let text = "";
    for (let n = walk.nextNode(); n; n = walk.nextNode()) if (!n.parentElement.closest(".sr-only, option")) text += n.nodeValue + " ";
    return text.match(/Model/g)?.length ?? 0;
  });
  assert.equal(said, 1);
  await page.fill("#input", "Hi");
  await page.press("#input", "Enter");
  await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "idle" && window.PeluNox.state.messages.length === 2), "the turn");

  const look = () => page.evaluate(() => ({
    times: [...document.querySelectorAll("#messages .who time.at")].map((t) => [t.textContent, t.getAttribute("datetime"), t.title]),
    days: [...document.querySelectorAll("#messages .day time")].map((t) => t.textContent),
    listed: [...document.querySelectorAll("#session-list time.last-active")].map((t) => [t.textContent, t.title]),
    stored: window.PeluNox.state.messages.map((m) => m.created_at),
  }));
  await eventually(async () => (await look()).listed.length === 1 && (await look()).times.length === 2, "the times drawn");
  let now = await look();
  // The manager's stamps, read in the page's zone.
  const hhmm = (iso) => { const d = new Date(iso); return String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0"); };
  assert.deepEqual(now.times.map((t) => t[0]), now.stored.map(hhmm));
  assert.deepEqual(now.times.map((t) => new Date(t[1]).getTime()), now.stored.map((s) => new Date(s).getTime()));
  for (const [, , title] of now.times) assert.match(title, /\d{4}.*\d{2}:\d{2}:\d{2}/);
  assert.equal(now.days.length, 1, "one day, one heading");
  // Active today: its time.
  assert.match(now.listed[0][0], /^\d{2}:\d{2}$/);

  // Five days of a chat: each day under its date, in order.
  await page.evaluate(() => {
    const base = Date.now() + 86400000;
    let n = 0;
    for (let day = 0; day < 5; day++)
      for (const hour of [9, 15]) {
        const at = new Date(base + day * 86400000);
        at.setHours(hour, 5, 0, 0);
        window.PeluNox.applyEvent("message.created", { id: "later-" + n++, role: n % 2 ? "user" : "assistant", content: "Day " + day, created_at: at.toISOString(),
          completed_at: at.toISOString(), parts: [] });
      }
  });
  const list = await page.$("#messages");
  await list.evaluate((l) => (l.scrollTop = l.scrollHeight));
  await eventually(async () => (await look()).days.length >= 3, "later days drawn");
  const daysEn = await page.evaluate(() => {
    const rows = window.PeluNox.state.messages.map((m) => m.id);
    return rows;
  });
  assert.equal(daysEn.length, 12);
  // Every drawn day heading belongs to a day's first message, only there.
  const heads = await page.evaluate(() => [...document.querySelectorAll("#messages li")].map((li) => [li.dataset.id, !!li.querySelector(".day")]));
  for (const [id, head] of heads) {
    if (!id.startsWith("later-")) continue;
    assert.equal(head, Number(id.slice(6)) % 2 === 0, "day heading of " + id);
  }
  await page.screenshot({ path: out + "/days-en.png" });

  // Persian: Jalali dates, Persian digits, the same days.
  await page.selectOption("#lang-switch", "fa");
  await eventually(async () => (await page.getAttribute("html", "lang")) === "fa", "Persian");
  await eventually(async () => { const fa = await look(); return fa.times.length && fa.times.every((t) => !LATIN.test(t[0])); }, "Persian times");
  now = await look();
  for (const text of [...now.times.map((t) => t[0]), ...now.days, ...now.listed.map((t) => t[0])]) {
    assert.ok(PERSIAN.test(text), "Persian only: " + text);
  }
  for (const [, , title] of now.times) assert.ok(!LATIN.test(title) && /(فروردین|اردیبهشت|خرداد|تیر|مرداد|شهریور|مهر|آبان|آذر|دی|بهمن|اسفند)/.test(title), title);
  await page.screenshot({ path: out + "/days-fa.png" });
}
