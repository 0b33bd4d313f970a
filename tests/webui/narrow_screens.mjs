// Every screen at a phone's width (360x640), in English and in Persian,
// on a manager with something on each screen: no element's box reaches
// past the window's edges, the page never scrolls sideways, and no word is
// broken inside (a button's label stays on one line). A chat with three
// document tabs open keeps at least half the height for its messages, a
// document opened twice keeps one tab, an answer's raw HTML that the
// sanitizer drops leaves the paragraph after it drawn (and runs nothing),
// and a cron's months are the Gregorian calendar's in Persian. Pictures of
// Files, Providers and the chat with its tabs are left beside the results.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { addProvider, eventually } from "../../frontend/e2e/lib.mjs";
import { workflowRun } from "./workflow_fixture.mjs";

const WIDTH = 360;
const HEIGHT = 640;
const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
const final = (answer) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
  function: { name: "final_answer", arguments: JSON.stringify({ answer }) } }] });

// What lies past the window at this screen: the page's sideways scroll,
// the boxes that scroll sideways though they are no strip made to (a
// navigation, a table or a block of code in a text, a field's own text),
// the elements whose box leaves the window (inside a box that scrolls or
// clips sideways, that box is judged instead), and the words and buttons'
// labels broken over two lines.
function measure() {
  const out = { wide: document.documentElement.scrollWidth - innerWidth, past: [], broken: [] };
  const name = (e) => {
    const id = e.id ? "#" + e.id : "";
    const cls = typeof e.className === "string" && e.className ? "." + e.className.trim().split(/\s+/).slice(0, 2).join(".") : "";
    return e.tagName.toLowerCase() + id + cls;
  };
  const shown = (e) => {
    for (let x = e; x; x = x.parentElement) {
      const s = getComputedStyle(x);
      if (s.display === "none" || s.visibility === "hidden" || s.opacity === "0") return false;
      if (x.tagName === "DETAILS" && !x.open && x !== e && !e.closest("summary")) return false;
    }
    return true;
  };
  const STRIPS = "header.topbar nav, .sidenav ul, .md-table, pre, .md, textarea, input, select, .tab-strip, .wf-canvas, canvas";
  const clips = (x) => ["auto", "scroll", "hidden", "clip"].includes(getComputedStyle(x).overflowX);
  const clipped = (e) => {
    for (let x = e.parentElement; x && x !== document.body; x = x.parentElement) if (clips(x)) return true;
    return false;
  };
  for (const e of document.querySelectorAll("body *")) {
    const r = e.getBoundingClientRect();
    // Nothing drawn, or a text for screen readers only.
    if (r.width <= 1 || r.height <= 1) continue;
    if (e.closest(".sr-only, .skip, [aria-hidden=true], dialog:not([open])")) continue;
    if (!shown(e)) continue;
    if (clips(e) && e.scrollWidth > e.clientWidth + 1 && !e.matches(STRIPS) && !e.closest(STRIPS) &&
        getComputedStyle(e).textOverflow !== "ellipsis") {
      // Named by the outermost boxes that stick out of it.
      const box = e.getBoundingClientRect();
      const out_of = [...e.querySelectorAll("*")].filter((x) => {
        const q = x.getBoundingClientRect();
        return q.width > 0 && (q.right > box.right + 1 || q.left < box.left - 1);
      });
      const outer = out_of.filter((x) => !out_of.includes(x.parentElement)).slice(0, 3).map(name);
      out.past.push(`${name(e)} scrolls sideways by ${e.scrollWidth - e.clientWidth} px (${outer.join(", ")})`);
    }
    if (clipped(e)) continue;
    if (r.left < -1 || r.right > innerWidth + 1) out.past.push(`${name(e)} ${Math.round(r.left)}..${Math.round(r.right)}`);
  }
  // Words: a text of one word over two lines; buttons: a label over two.
  const lines = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    const tops = new Set([...range.getClientRects()].filter((q) => q.width > 1).map((q) => Math.round(q.top / 4)));
    return tops.size;
  };
  // A control's label, its icon aside, on one line.
  const textLines = (e) => {
    const tops = new Set();
    const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (!n.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const q of range.getClientRects()) if (q.width > 1) tops.add(Math.round(q.top / 4));
    }
    return tops.size;
  };
  for (const e of document.querySelectorAll("button, [role=tab], summary")) {
    if (!e.children.length || !shown(e) || e.closest(".sr-only, [aria-hidden=true]")) continue;
    const text = (e.textContent || "").trim();
    const r = e.getBoundingClientRect();
    if (text && text.length <= 40 && r.width > 1 && textLines(e) > 1) out.broken.push(`${name(e)} "${text}"`);
  }
  for (const e of document.querySelectorAll("body *")) {
    if (e.children.length || !shown(e)) continue;
    const text = (e.textContent || "").trim();
    if (!text || e.closest(".sr-only, pre, code, textarea, .md, [aria-hidden=true]")) continue;
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    // A word of letters (a path or an identifier may break where it must).
    const oneWord = /^[\p{L}\p{M}\u200c]+$/u.test(text) && text.length <= 24;
    const label = e.closest("button, [role=tab], summary, .tab-name, th") && text.length <= 40;
    if ((oneWord || label) && lines(e) > 1) out.broken.push(`${name(e)} "${text}"`);
  }
  return out;
}

async function settle(page) {
  await page.waitForSelector("#main, main", { timeout: 15000 });
  await eventually(() => page.evaluate(() => !document.querySelector(".state-loading, [aria-busy=true]")), "the screen loaded", 15000)
    .catch(() => {});
  await page.evaluate(() => document.fonts.ready);
}

async function load(page, url, lang) {
  await page.goto(url.split("#")[0]);
  await page.evaluate((l) => localStorage.setItem("pelunox.lang", l), lang);
  await page.goto("about:blank");
  await page.goto(url);
  await eventually(() => page.evaluate((l) => document.documentElement.lang === l && !!document.querySelector(".topbar:not(.boot)"), lang),
    "the page in " + lang);
}

async function go(page, hash) {
  await page.evaluate(async (h) => {
    location.hash = h;
    for (let i = 0; i < 2; i++) await new Promise((done) => requestAnimationFrame(done));
  }, hash);
  await settle(page);
}

const FIXED = [
  "/", "/workflows", "/workflows/list", "/workflows/graph", "/workflows/runs", "/workflows/files",
  "/workflows/channels", "/workflows/inputs", "/workflows/browser", "/settings/email",
  "/office", "/office/companies", "/office/staff", "/office/rooms", "/office/rooms-new", "/office/board",
  "/office/routines", "/office/packs", "/secretary", "/secretary/web-apps", "/secretary/web-apps/add",
  "/secretary/remote", "/settings/secretary", "/settings", "/settings/providers", "/settings/mcp",
  "/settings/skills", "/settings/plugins", "/settings/learned-rules", "/settings/secrets", "/settings/guard",
  "/settings/store", "/settings/personas", "/settings/memory", "/settings/preferences", "/settings/development",
  "/settings/account", "/settings/language", "/help", "/help/report", "/help/debug", "/help/reset",
];

export default async function ({ harness, page, out }) {
  const shots = process.env.PELUNOX_SHOTS || "";
  const picture = async (name) => {
    const file = join(out, name);
    await page.screenshot({ path: file });
    if (shots) {
      mkdirSync(shots, { recursive: true });
      copyFileSync(file, join(shots, name));
    }
  };

  // Something on every screen.
  await addProvider(harness);
  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true, workflows_enabled: true });
  const folder = join(harness.workdir, "project");
  mkdirSync(join(folder, "docs"), { recursive: true });
  const docs = ["features.md", "notes.md", "plan.md"].map((n) => join(folder, "docs", n));
  docs.forEach((d, i) => writeFileSync(d, `# Document ${i + 1}\n\n` + "A line of the document. ".repeat(60) + "\n"));
  for (let i = 0; i < 12; i++) writeFileSync(join(folder, `a-rather-long-file-name-of-the-project-${i}.txt`), "one\n");
  await harness.api("POST", "/api/staff", { name: "ana", title: "Analyst" });
  await harness.api("POST", "/api/staff", { name: "bahram", title: "Bookkeeper of the accounts" });
  const room = (await harness.api("POST", "/api/groups", { title: "Operations and planning", members: ["ana", "bahram"] })).group;
  await harness.api("POST", `/api/groups/${room.id}/notes`, { title: "Supplies", content: "Milk" });
  await harness.api("POST", `/api/groups/${room.id}/office/events`, { title: "Offsite", start: "2031-05-04T10:00" });
  await harness.api("POST", `/api/groups/${room.id}/office/tasks`, { title: "Book the hall", due: "2031-05-01" });
  await harness.api("POST", "/api/companies", { name: "Second company of the group" }).catch(() => {});
  const { wid, rid } = await workflowRun(harness, folder, "drawn");

  // A chat in the folder, its answer a raw formula part the sanitizer
  // drops whole, a paragraph after it.
  const MXSS = "<math><mtext><table><mglyph><style><!--</style><img title=\"--&gt;&lt;/mglyph&gt;&lt;img src=1 onerror=window.hit=1&gt;\">";
  await harness.command("step " + JSON.stringify({ sse: [final(MXSS + "\n\nThe paragraph after the formula.\n\nSee [the plan](docs/plan.md).")] }));
  await page.setViewportSize({ width: WIDTH, height: HEIGHT });
  await load(page, harness.manager + "/", "en");
  await eventually(() => page.evaluate(() => document.getElementById("model-line")?.textContent.includes("scripted")), "a model");
  const session = await harness.api("POST", "/api/sessions", { directory: folder });
  const sid = session.id ?? session.session?.id;
  await page.goto(harness.manager + "/#/s/" + encodeURIComponent(sid));
  await page.waitForSelector("#input");
  await page.fill("#input", "Show me the formula");
  await page.press("#input", "Enter");
  await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "idle" &&
    window.PeluNox.state.messages.some((m) => m.role === "assistant" && m.completed_at)), "the answer");
  const answer = "#messages li.role-assistant .md.part-text";
  await eventually(async () => ((await page.textContent(answer).catch(() => "")) || "").includes("The paragraph after the formula."),
    "the paragraph after the dropped element drawn");
  assert.equal(await page.evaluate(() => window.hit), undefined, "nothing of the answer ran");
  assert.equal(await page.$$eval(answer + " [onerror], " + answer + " style, " + answer + " mglyph", (l) => l.length), 0);
  assert.equal(await page.getAttribute(answer + " a[data-file]", "data-file"), join(folder, "docs/plan.md"), "the link in the chat's folder");

  // Three documents open; one of them opened again keeps its one tab.
  const openDoc = async (file) => {
    if (!(await page.isVisible("#tab-target"))) await page.click("#panel-toggle");
    await page.fill("#tab-target", file);
    await page.press("#tab-target", "Enter");
    // Emptied once the page is done with it.
    await eventually(async () => (await page.inputValue("#tab-target")) === "", "the document opened");
  };
  const listed = async () => ((await harness.api("GET", "/api/tabs")).tabs || []).map((x) => x.url);
  for (const [i, d] of docs.entries()) {
    await openDoc(d);
    await eventually(async () => (await listed()).length === i + 1, `document ${i + 1} open`).catch(async (e) => {
      throw new Error(e.message + " " + JSON.stringify(await harness.api("GET", "/api/tabs")));
    });
  }
  await openDoc(docs[0]);
  await eventually(async () => {
    const urls = await listed();
    return urls.length === 3 && new Set(urls).size === 3;
  }, "three tabs, one per document").catch(async (e) => {
    throw new Error(e.message + " " + JSON.stringify(await listed()));
  });
  await page.waitForSelector("#side-panel .tab-view h1");
  assert.match(await page.textContent("#side-panel .tab-view h1"), /Document 1/, "the document opened again shown");

  const faults = [];
  // The tabs wait behind the chat's "Tabs" button: the messages keep at
  // least half the window; opened, the panel lies below the composer.
  for (const lang of ["en", "fa"]) {
    await load(page, `${harness.manager}/#/s/${encodeURIComponent(sid)}`, lang);
    await page.waitForSelector(answer);
    await settle(page);
    assert.equal(await page.isVisible("#side-panel"), false, `${lang}: the tabs folded`);
    assert.match(await page.textContent("#panel-toggle"), lang === "fa" ? /۳/ : /3/, `${lang}: the button counts the tabs`);
    const messages = await page.evaluate(() => document.getElementById("messages").getBoundingClientRect().height);
    assert.ok(messages >= HEIGHT / 2, `${lang}: the messages ${messages} px high with three documents open`);
    await picture(`chat-tabs-${lang}-360.png`);
    const folded = await page.evaluate(measure);
    await page.click("#panel-toggle");
    await page.waitForSelector("#side-panel .tab-view h1");
    await settle(page);
    const over = await page.evaluate(() => {
      const a = document.getElementById("side-panel").getBoundingClientRect();
      const b = document.getElementById("composer").getBoundingClientRect();
      return Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));
    });
    assert.equal(over, 0, `${lang}: the panel over the composer`);
    await picture(`chat-tabs-open-${lang}-360.png`);
    const open = await page.evaluate(measure);
    await page.click("#panel-toggle");
    for (const [state, m] of [["folded", folded], ["open", open]]) {
      const where = `${lang} the chat with its tabs ${state}`;
      if (m.wide > 0) faults.push(`${where}: ${m.wide} px wider than the window`);
      faults.push(...m.past.map((p) => `${where}: ${p}`), ...m.broken.map((p) => `${where}: broken ${p}`));
    }
  }

  // Every screen, with its data.
  const screens = [...FIXED.map((p) => "#" + p), `#/s/${encodeURIComponent(sid)}`, "#/office/staff/ana", `#/office/rooms/${room.id}`,
    `#/office/rooms/${room.id}/edit`, `#/office/board/${room.id}`, `#/workflows/w/${wid}/drawn`, `#/workflows/runs/drawn/${rid}`];
  const extra = {
    "#/workflows/browser": async () => {
      await page.fill("#fb-path", folder);
      await page.press("#fb-path", "Enter");
      await page.waitForSelector('.fb-row[data-name="docs"]');
    },
  };
  for (const lang of ["en", "fa"]) {
    await load(page, harness.manager + "/#/help", lang);
    for (const place of screens) {
      await go(page, place);
      if (extra[place]) await extra[place]();
      const m = await page.evaluate(measure);
      if (m.wide > 0) faults.push(`${lang} ${place}: ${m.wide} px wider than the window`);
      faults.push(...m.past.map((p) => `${lang} ${place}: ${p}`), ...m.broken.map((p) => `${lang} ${place}: broken ${p}`));
      if (place === "#/workflows/browser") await picture(`files-${lang}-360.png`);
      if (place === "#/settings/providers") await picture(`providers-${lang}-360.png`);
      // A file is chosen by the page's own button, in the page's words (the
      // browser's own field speaks the browser's language).
      const native = await page.$$eval("input[type=file]", (l) => l.filter((x) => x.getBoundingClientRect().width > 0).length);
      if (native) faults.push(`${lang} ${place}: ${native} file fields of the browser's own`);
      if (["#/office/companies", "#/office/staff", "#/office/packs", "#/workflows/runs"].includes(place))
        await picture(`${place.split("/").pop()}-${lang}-360.png`);
    }
    // A document in a window of its own.
    const [doc] = (await harness.api("GET", "/api/tabs")).tabs;
    await page.goto(harness.manager + "/window/" + encodeURIComponent(doc.id));
    await page.waitForSelector("main.standalone h1");
    const m = await page.evaluate(measure);
    if (m.wide > 0) faults.push(`${lang} the tab's window: ${m.wide} px wider than the window`);
    faults.push(...m.past.map((p) => `${lang} the tab's window: ${p}`), ...m.broken.map((p) => `${lang} the tab's window: broken ${p}`));
    await page.goto(harness.manager + "/#/help");
  }
  assert.deepEqual(faults, [], "\n" + faults.join("\n"));

  // A cron's months and days in Persian, as the routine form reads them.
  await load(page, harness.manager + "/#/office/routines", "fa");
  await page.click("#new-routine");
  const reading = ".routine-form .cron-reading";
  const CRONS = [
    ["0 9 * 1,6 *", "هر روز ساعت ۰۹:۰۰ در ژانویه و ژوئن"],
    ["0 9 1 3 *", "روز ۱ هر ماه ساعت ۰۹:۰۰ در مارس"],
    ["30 18 * * 1,5", "هر دوشنبه و جمعه ساعت ۱۸:۳۰"],
    ["0 8 * 12 0", "هر یکشنبه ساعت ۰۸:۰۰ در دسامبر"],
    ["0 7 * 2-4 6", "هر شنبه ساعت ۰۷:۰۰ در فوریه، مارس و آوریل"],
  ];
  const said = [];
  for (const [cron] of CRONS) {
    await page.fill(".routine-form input[name=cron]", cron);
    await eventually(async () => / · /.test(await page.textContent(reading)), `${cron} read`);
    said.push([cron, (await page.textContent(reading)).split(" · ")[0]]);
  }
  assert.deepEqual(said, CRONS);
}
