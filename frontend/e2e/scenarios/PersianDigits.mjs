// In Persian no Latin digit shows outside code and what a user or a model
// wrote: a walk of every screen the page links to, with a chat, a company
// with a room and a task on the board, in Persian. Texts a person or a
// model wrote are marked dir="auto", technical ones (paths, addresses,
// names of models) dir="ltr"; both, code, and what a field holds are left
// out.
import assert from "node:assert/strict";
import { addProvider, eventually } from "../lib.mjs";

// The Latin digits drawn on the page outside the texts left out, with
// where they are.
const latinDigits = (page) => page.evaluate(() => {
  const skip = "code, pre, kbd, samp, body [dir=auto], body [dir=ltr], textarea, script, style, .sr-only, [hidden], svg";
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.nodeValue || "";
    if (!/[0-9]/.test(text)) continue;
    const host = n.parentElement;
    if (!host || host.closest(skip) || !host.getClientRects().length) continue;
    const where = host.id ? "#" + host.id : host.tagName.toLowerCase() + (host.className ? "." + String(host.className).split(" ")[0] : "");
    out.push(where + ": " + text.trim().slice(0, 60));
  }
  // Numbers the page puts in attributes a person reads.
  for (const e of document.querySelectorAll("input[placeholder], [title], [aria-label]")) {
    if (e.closest(skip) && !e.matches("input")) continue;
    for (const a of ["placeholder", "title", "aria-label"]) {
      const v = e.getAttribute(a);
      if (v && /[0-9]/.test(v) && !(e.getAttribute("dir") === "ltr")) out.push(`${e.tagName.toLowerCase()}[${a}]: ${v.slice(0, 60)}`);
    }
  }
  return out;
});

export default async function ({ harness, page, out }) {
  await addProvider(harness);
  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true });
  await harness.api("POST", "/api/staff", { name: "ana", title: "Analyst" });
  const room = (await harness.api("POST", "/api/groups", { title: "Ops", members: ["ana"] })).group;
  await harness.api("POST", `/api/groups/${room.id}/office/tasks`, { title: "Book the hall", assignee: "ana", priority: "urgent", due: "2027-01-05" });
  await harness.api("POST", `/api/groups/${room.id}/office/events`, { title: "Meeting جلسه", start: "2027-01-01T15:00:00Z", end: "2027-01-01T16:00:00Z" });
  const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
  const final = (a) => chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function", function: { name: "final_answer", arguments: JSON.stringify({ answer: a }) } }] });
  await harness.command("step " + JSON.stringify({ sse: [chunk({ content: "1. one\n2. two" }), final("1. one\n2. two")] }));
  await page.goto(harness.manager + "/");
  await page.selectOption("#lang-switch", "fa");
  await eventually(async () => (await page.getAttribute("html", "lang")) === "fa", "Persian");
  await eventually(() => page.evaluate(() => !!document.getElementById("model-line")?.textContent.trim()), "a model");
  await page.fill("#input", "Count to 2");
  await page.press("#input", "Enter");
  await eventually(() => page.evaluate(() => window.PeluNox.state.session?.state === "idle" && window.PeluNox.state.messages.length === 2), "the turn");

  // Every screen linked from the top bar and the side lists, and from
  // those, once each.
  const seen = new Set();
  const queue = ["#/"];
  const found = {};
  while (queue.length && seen.size < 80) {
    const hash = queue.shift();
    if (seen.has(hash)) continue;
    seen.add(hash);
    await page.goto(harness.manager + "/" + hash);
    await page.waitForLoadState("networkidle").catch(() => {});
    await eventually(() => page.evaluate(() => !document.querySelector(".state-loading, [aria-busy=true]")), "the screen " + hash, 10000).catch(() => {});
    const digits = await latinDigits(page);
    if (digits.length) found[hash] = digits;
    const links = await page.evaluate(() => [...document.querySelectorAll("a[href^='#/']")].map((a) => a.getAttribute("href")));
    for (const l of links) if (!seen.has(l) && !l.startsWith("#/s/") && !l.startsWith("#/window")) queue.push(l);
  }
  console.log("screens walked:", seen.size);

  // The room's notes: each stamp formatted for the reader and isolated, so
  // that the line keeps its order; a bare due date shows as a date.
  for (const l of ["fa", "en"]) {
    await page.goto(harness.manager + "/#/");
    await page.selectOption("#lang-switch", l);
    await page.goto(harness.manager + "/#/office/rooms/" + room.id);
    await eventually(() => page.evaluate(() => [...document.querySelectorAll(".room-msg .md")].some((m) => /Meeting/.test(m.textContent))), "the room's notes");
    const notes = await page.evaluate(() => [...document.querySelectorAll(".room-msg .md")].map((m) => ({
      text: m.textContent.trim(), stamps: [...m.querySelectorAll("bdi > time")].map((t) => t.textContent) })));
    const booked = notes.find((n) => /Meeting/.test(n.text));
    const added = notes.find((n) => /Book the hall/.test(n.text));
    assert.ok(booked && added, JSON.stringify(notes));
    assert.equal(booked.stamps.length, 1, JSON.stringify(booked));
    assert.ok(!/2027-01-01T/.test(booked.text) && booked.text.indexOf("جلسه") < booked.text.indexOf(booked.stamps[0]), JSON.stringify(booked));
    assert.equal(added.stamps[0], l === "fa" ? "۱۵ دی ۱۴۰۵" : "5 Jan 2027", JSON.stringify(added));
    await page.screenshot({ path: `${out}/room-${l}.png` });
  }
  await page.screenshot({ path: out + "/last.png" });
  assert.deepEqual(found, {});

  // A Persian date field takes the Jalali calendar: a day that does not
  // exist is refused and books nothing, a real one books its Gregorian day.
  await page.goto(harness.manager + "/#/");
  await page.selectOption("#lang-switch", "fa");
  await page.goto(harness.manager + "/#/office/board/" + room.id);
  await page.waitForSelector("#event-form input[name=start].jalali-field");
  await page.fill("#event-form input[name=title]", "Offsite");
  await page.fill("#event-form input[name=start]", "۱۴۰۵/۱۲/۳۰ ۱۰:۰۰");
  assert.equal(await page.getAttribute("#event-form input[name=start]", "aria-invalid"), "true");
  await page.click("#event-form button[type=submit]");
  const events = async () => (await harness.api("GET", `/api/groups/${room.id}/office/events`)).events.filter((e) => e.title === "Offsite");
  assert.deepEqual(await events(), []);
  await page.fill("#event-form input[name=start]", "۱۴۱۰/۰۲/۱۴ ۱۰:۰۰");
  assert.equal(await page.getAttribute("#event-form input[name=start]", "aria-invalid"), null);
  await page.click("#event-form button[type=submit]");
  await eventually(async () => (await events()).length === 1, "the event booked");
  assert.match((await events())[0].start, /^2031-05-04T10:00/);
  await page.waitForSelector(".event-card:has-text('Offsite')");
  assert.deepEqual(await latinDigits(page), []);
}
