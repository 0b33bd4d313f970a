// A narrow window (360 to 700 px: a phone, a window beside another) keeps
// the conversation readable, in English and in Persian: the messages take
// at least half the window's height, the session list waits behind a
// button (and opens and closes from the keyboard), the composer's options
// fold behind another, and nothing is wider than the window. Pictures of
// the chat with a long answer, the workflow designer and the office board
// at 1280 and 360 px in both languages are left beside the results.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { addProvider, eventually } from "../../frontend/e2e/lib.mjs";
import { workflowRun } from "./workflow_fixture.mjs";

const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
const call = (name, args) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
  function: { name, arguments: JSON.stringify(args) } }] });

const LONG = ["# Setting up the build", "", "The build needs three steps. First install what it uses:", "",
  "```sh", "sudo apt-get install cmake ninja-build clang-16", "```", "", "Then configure it in a folder of its own:", "",
  "```sh", "cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo", "cmake --build build -j6", "```", "",
  "## What can go wrong", "", "- The compiler is too old: install clang 16.", "- A library is missing: read the error and install it.",
  "- The tests fail: run them one by one with `ctest -R name --output-on-failure`.", "",
  "| Step | Time |", "|:--|--:|", "| configure | 4 s |", "| build | 3 min |", "| test | 6 min |", "",
  "That is all. ".repeat(30) + "Done 🎉 👍🏽 🇮🇷", "", "```js", "export function add(a, b) {", "  return a + b;", "}", "```"].join("\n");

const visible = (page, selector) => page.evaluate((s) => {
  const e = document.querySelector(s);
  if (!e) return false;
  const r = e.getBoundingClientRect();
  return getComputedStyle(e).display !== "none" && r.width > 0 && r.height > 0;
}, selector);

async function load(page, url, lang) {
  await page.goto("about:blank");
  await page.goto(url.split("#")[0]);
  await page.evaluate((l) => localStorage.setItem("pelunox.lang", l), lang);
  await page.goto("about:blank");
  await page.goto(url);
  await eventually(() => page.evaluate((l) => document.documentElement.lang === l && !!document.querySelector(".topbar:not(.boot)"), lang),
    "the page in " + lang);
}

export default async function ({ harness, page, out }) {
  await addProvider(harness);
  await harness.command("step " + JSON.stringify({ sse: [call("final_answer", { answer: LONG })] }));
  await page.goto(harness.manager + "/");
  await eventually(() => page.evaluate(() => document.getElementById("model-line")?.textContent.includes("scripted")), "a model");
  await page.fill("#input", "How do I build it?");
  await page.press("#input", "Enter");
  await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "idle" &&
    window.PeluNox.state.messages.some((m) => m.role === "assistant" && m.completed_at)), "the long answer");
  const sid = await page.evaluate(() => window.PeluNox.state.sessionId);
  const chat = harness.manager + "/#/s/" + sid;

  for (const lang of ["en", "fa"]) {
    for (const [width, height] of [[360, 740], [480, 800], [700, 800]]) {
      const where = `${lang} ${width}x${height}`;
      await page.setViewportSize({ width, height });
      await load(page, chat, lang);
      await page.waitForSelector("#messages li.role-assistant .md.part-text");
      const m = await page.evaluate(() => ({
        messages: document.getElementById("messages").getBoundingClientRect().height,
        wide: document.documentElement.scrollWidth - innerWidth,
        send: (() => { const r = document.getElementById("send").getBoundingClientRect(); return r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth; })(),
      }));
      assert.ok(m.messages >= height / 2, `${where}: the messages ${m.messages} px high`);
      assert.ok(m.wide <= 0, `${where}: ${m.wide} px wider than the window`);
      assert.ok(m.send, `${where}: Send in view`);
      assert.equal(await visible(page, "#sessions"), false, `${where}: the session list folded`);
      assert.equal(await visible(page, "#composer-options"), false, `${where}: the options folded`);
      // The list opens from its button and closes with Escape, the focus
      // back on the button.
      await page.focus("#sessions-toggle");
      await page.keyboard.press("Enter");
      await eventually(() => visible(page, `#sessions a[href="#/s/${sid}"]`), `${where}: the session list open`);
      await eventually(() => page.evaluate(() => document.activeElement?.id === "session-search"), `${where}: the focus in the list`);
      await page.keyboard.press("Escape");
      await eventually(async () => !(await visible(page, "#sessions")), `${where}: the session list closed`);
      assert.equal(await page.evaluate(() => document.activeElement?.id), "sessions-toggle");
      await page.click("#options-toggle");
      assert.equal(await visible(page, "#agent"), true, `${where}: the options open`);
      await page.click("#options-toggle");
      if (width === 360) await page.screenshot({ path: join(out, `chat-${lang}-360.png`) });
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await load(page, chat, lang);
    await page.waitForSelector("#messages li.role-assistant .md.part-text");
    assert.equal(await visible(page, "#sessions-toggle"), false, `${lang} 1280: no button for the list`);
    assert.equal(await visible(page, "#sessions"), true, `${lang} 1280: the list beside the chat`);
    assert.equal(await visible(page, "#composer-options"), true, `${lang} 1280: the options shown`);
    await page.screenshot({ path: join(out, `chat-${lang}-1280.png`) });
    // Emoji are drawn by a font of colour glyphs, which the page names.
    assert.match(await page.evaluate(() => getComputedStyle(document.body).fontFamily), /Noto Color Emoji/);
  }

  // A document tab open at 360 px: the panel sits below the conversation,
  // over none of it.
  const doc = join(harness.workdir, "notes.md");
  writeFileSync(doc, "# Notes\n\n" + "A line of the notes. ".repeat(80) + "\n");
  await page.setViewportSize({ width: 360, height: 740 });
  await load(page, chat, "en");
  await page.click("#panel-toggle");
  await page.fill("#tab-target", doc);
  await page.press("#tab-target", "Enter");
  await page.waitForSelector("#side-panel .tab-view h1");
  const overlap = await page.evaluate(() => {
    const a = document.getElementById("side-panel").getBoundingClientRect();
    const b = document.getElementById("composer").getBoundingClientRect();
    return { over: Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top)), wide: document.documentElement.scrollWidth - innerWidth,
      bottom: a.bottom - innerHeight };
  });
  assert.deepEqual(overlap, { over: 0, wide: 0, bottom: 0 }, "the side panel beside the composer at 360 px");
  await page.screenshot({ path: join(out, "panel-en-360.png") });
  await page.click("#panel-toggle");

  // The designer and the board, looked at in both languages and widths.
  const folder = join(harness.workdir, "space");
  mkdirSync(folder, { recursive: true });
  const { wid } = await workflowRun(harness, folder, "greet");
  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true });
  await harness.api("POST", "/api/staff", { name: "ana", title: "Analyst" });
  const room = (await harness.api("POST", "/api/groups", { title: "Ops", members: ["ana"] })).group;
  await harness.api("POST", `/api/groups/${room.id}/office/tasks`, { title: "Book the hall", assignee: "ana" });
  for (const lang of ["en", "fa"]) {
    for (const width of [1280, 360]) {
      await page.setViewportSize({ width, height: width === 360 ? 740 : 800 });
      await load(page, `${harness.manager}/#/workflows/w/${wid}/greet`, lang);
      await page.waitForSelector(".wf-canvas[data-complete=true]");
      // The graph reads in the page's direction; zoom and fit from buttons.
      const canvas = () => page.evaluate(() => {
        const cy = document.getElementById("wf-canvas").cy;
        const r = document.getElementById("wf-canvas").getBoundingClientRect();
        const inside = cy.nodes().not(".port").every((n) => { const b = n.renderedBoundingBox(); return b.x1 >= 0 && b.x2 <= r.width && b.y1 >= 0 && b.y2 <= r.height; });
        return { go: cy.getElementById("go").renderedPosition().x, write: cy.getElementById("write").renderedPosition().x, zoom: cy.zoom(), inside };
      });
      // The version by when it was published, not by its hash.
      assert.match(await page.textContent(".wf-version"), lang === "fa" ? /^منتشرشده در / : /^published /);
      assert.doesNotMatch(await page.textContent(".wf-head"), /[0-9a-f]{12}/);
      const before = await canvas();
      assert.equal(before.go > before.write, lang === "fa", `${lang} ${width}: the start on the page's start side`);
      await page.click("#wf-zoom-in");
      assert.ok((await canvas()).zoom > before.zoom, "zoomed in");
      await page.click("#wf-zoom-out");
      await page.click("#wf-zoom-out");
      assert.ok((await canvas()).zoom < before.zoom, "zoomed out");
      await page.click("#wf-fit");
      assert.equal((await canvas()).inside, true, `${lang} ${width}: fitted`);
      await page.screenshot({ path: join(out, `designer-${lang}-${width}.png`) });
      await load(page, `${harness.manager}/#/office/board/${room.id}`, lang);
      await page.waitForSelector(".board-tasks");
      await page.screenshot({ path: join(out, `board-${lang}-${width}.png`) });
    }
  }
}
