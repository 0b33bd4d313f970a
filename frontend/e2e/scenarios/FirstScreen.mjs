// The first screen comes from the page's first answer alone: the bar, the
// chat list and an empty chat with its composer, in the chosen language,
// before any script has run; what is typed into that composer is still
// there, with the focus, once the shell takes over, and what is sent from
// it (Enter) waits in the list and is sent once the shell is drawn. The
// navigation is there when the page says it has loaded. A page that is not
// the chat shows only the bar until its script draws it.
import assert from "node:assert/strict";
import { addProvider, eventually } from "../lib.mjs";

const inView = (page, selector) => page.evaluate((selector) => {
  const e = document.querySelector(selector);
  if (!e) return false;
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight;
}, selector);

export default async function ({ harness, context, page, out }) {
  // The scripts held back: only what the page itself draws.
  let release;
  const held = new Promise((r) => (release = r));
  await context.route(/\/assets\/.*\.js$/, async (route) => {
    await held;
    await route.continue();
  });
  for (const lang of ["en", "fa"]) {
    // Not until "load": once the page has added its held script (a fifth
    // of a second in, or its first frame), the load waits for that script.
    await page.goto(harness.manager + "/", { waitUntil: "domcontentloaded" });
    await page.evaluate((l) => localStorage.setItem("pelunox.lang", l), lang);
    await page.goto(harness.manager + "/", { waitUntil: "domcontentloaded" });
    assert.equal(await page.evaluate(() => !!window.PeluNox?.state), false, "no script ran");
    for (const s of [".topbar .brand", "#nav-chat", "#nav-settings", ".sidebar", ".chat-head h1", "#boot-input", ".composer button[type=submit]"])
      assert.ok(await inView(page, s), `${lang}: ${s} drawn`);
    const drawn = await page.evaluate(() => ({ dir: document.documentElement.dir || "ltr", title: document.querySelector(".chat-head h1").textContent,
      send: document.querySelector(".composer button[type=submit]").textContent, placeholder: document.getElementById("boot-input").placeholder }));
    assert.equal(drawn.dir, lang === "fa" ? "rtl" : "ltr");
    await page.screenshot({ path: `${out}/boot-${lang}.png` });
    // The shell's own texts are the ones the page drew.
    if (lang === "fa") {
      await page.fill("#boot-input", "سلام، ");
      await page.press("#boot-input", "End");
      await page.keyboard.type("hello");
      release();
      await eventually(() => page.evaluate(() => !!window.PeluNox?.state && !!document.getElementById("input")), "the shell drawn");
      const shell = await page.evaluate(() => ({ title: document.getElementById("chat-title").textContent, send: document.getElementById("send").textContent,
        placeholder: document.getElementById("input").placeholder, value: document.getElementById("input").value, focused: document.activeElement?.id }));
      assert.deepEqual({ title: shell.title, send: shell.send, placeholder: shell.placeholder }, { title: drawn.title, send: drawn.send, placeholder: drawn.placeholder });
      assert.equal(shell.value, "سلام، hello");
      assert.equal(shell.focused, "input");
      assert.equal(await page.$("#boot-input"), null);
    }
  }
  // Sent before the script arrives: shown at once, sent when it arrives.
  await addProvider(harness);
  const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
  await harness.command("step " + JSON.stringify({ sse: [chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
    function: { name: "final_answer", arguments: JSON.stringify({ answer: "Sent and answered." }) } }] })] }));
  let releaseAgain;
  const heldAgain = new Promise((r) => (releaseAgain = r));
  await context.unroute(/\/assets\/.*\.js$/);
  await context.route(/\/assets\/.*\.js$/, async (route) => {
    await heldAgain;
    await route.continue();
  });
  await page.evaluate(() => localStorage.setItem("pelunox.lang", "en"));
  await page.goto(harness.manager + "/", { waitUntil: "domcontentloaded" });
  await page.fill("#boot-input", "Sent before the script");
  await page.press("#boot-input", "Enter");
  assert.equal(await page.inputValue("#boot-input"), "", "the composer emptied");
  assert.equal(await page.evaluate(() => document.querySelector(".boot-chat .messages li")?.textContent), "YouSent before the script");
  releaseAgain();
  await eventually(() => page.evaluate(() => window.PeluNox?.state?.messages?.some((m) => m.role === "user" && m.content === "Sent before the script")),
    "the message sent");
  await eventually(() => page.evaluate(() => window.PeluNox.state.messages.some((m) => m.role === "assistant" &&
    (m.parts || []).some((p) => p.type === "text" && /Sent and answered/.test(p.text)))), "its answer");
  await context.unroute(/\/assets\/.*\.js$/);

  // The navigation is in the page at its load event (the scripts not held
  // now: the shell's own arrives when it arrives), in both languages.
  for (const lang of ["en", "fa"]) {
    await page.evaluate((l) => localStorage.setItem("pelunox.lang", l), lang);
    for (let i = 0; i < 5; i++) {
      // A load of its own each time, not a move within the page.
      await page.goto("about:blank");
      await page.goto(harness.manager + "/#/settings");
      const nav = await page.evaluate(() => ({ settings: document.getElementById("nav-settings")?.textContent, chat: !!document.getElementById("nav-chat"),
        current: document.querySelector(".topbar nav a[aria-current]")?.id }));
      const why = await page.evaluate(() => [document.querySelector(".topbar").className, document.documentElement.lang, localStorage.getItem("pelunox.lang")]);
      assert.deepEqual(nav, { settings: lang === "fa" ? "تنظیمات" : "Settings", chat: true, current: "nav-settings" }, `${lang} load ${i} ${why}`);
    }
  }

  // English texts match too, and a page other than the chat draws no chat.
  await page.evaluate(() => localStorage.setItem("pelunox.lang", "en"));
  await page.goto(harness.manager + "/#/settings", { waitUntil: "domcontentloaded" });
  assert.equal(await page.$(".boot-chat"), null);
  await page.goto(harness.manager + "/");
  await eventually(() => page.evaluate(() => !!document.getElementById("send")), "the English shell");
  assert.deepEqual(await page.evaluate(() => [document.getElementById("send").textContent, document.getElementById("chat-title").textContent]), ["Send", "New chat"]);
}
