// A chat of 50,000 messages opens at its end having read only its latest
// page, reads older pages as the reader scrolls up until its first message
// is drawn, and the tab's memory stays small all the way: the manager
// answers pages as it does (the latest `limit` messages before the cursor).
import assert from "node:assert/strict";
import { eventually } from "../lib.mjs";

const COUNT = 50000;
const LIMIT_MB = 100;

export default async function ({ harness, page, context }) {
  const session = await harness.api("POST", "/api/sessions", {});
  const messages = Array.from({ length: COUNT }, (_, i) => ({
    id: "m" + i, role: i % 2 ? "assistant" : "user",
    content: `message ${i}: the build passed and the tests ran; the next step is the review\n\nwith a second paragraph`,
    parts: [], completed_at: "2026-01-01T00:00:00Z",
  }));
  const asked = [];
  await page.route((u) => u.pathname === "/api/sessions/" + session.id, (r) => {
    const u = new URL(r.request().url());
    const limit = Number(u.searchParams.get("limit") || COUNT);
    const cursor = u.searchParams.get("cursor");
    asked.push({ limit, cursor });
    const end = cursor ? messages.findIndex((m) => m.id === cursor) : COUNT;
    const begin = Math.max(0, end - limit);
    return r.fulfill({ status: 200, contentType: "application/json",
      body: JSON.stringify({ session: { ...session, state: "idle" }, messages: messages.slice(begin, end), todos: [],
        total: COUNT, next_cursor: begin > 0 ? messages[begin].id : null }) });
  });
  // The session's stream opens late: the chat is read without it first and
  // read again once it opens, by then with the reader on the way up, who
  // stays there (no older page is read twice).
  let streamHeld = false;
  await page.route((u) => u.pathname === "/api/sessions/" + session.id + "/events", async (r) => {
    if (!streamHeld) {
      streamHeld = true;
      await new Promise((done) => setTimeout(done, 7000));
    }
    return r.continue();
  });
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const heapMb = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    const { metrics } = await cdp.send("Performance.getMetrics");
    const used = metrics.find((m) => m.name === "JSHeapUsedSize").value;
    return used / 1048576;
  };

  await page.goto(harness.manager + "/#/s/" + encodeURIComponent(session.id));
  await page.waitForSelector(`#messages li[data-id="m${COUNT - 1}"]`);
  await eventually(() => page.evaluate(() => {
    const l = document.getElementById("messages");
    return l.scrollHeight - l.scrollTop - l.clientHeight < 4;
  }), "the end of the chat in view");
  assert.ok(asked.every((a) => a.limit < 1000 && !a.cursor), `the latest page only (limit ${asked[0].limit})`);
  const opened = await heapMb();

  // Up to the first message, with the wheel over the list.
  const box = await page.locator("#messages").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  let peak = opened;
  let turns = 0;
  await eventually(async () => {
    await page.mouse.wheel(0, -20000);
    if (++turns % 50 === 0) peak = Math.max(peak, await heapMb());
    return page.evaluate(() => !!document.querySelector('#messages li[data-id="m0"]'));
  }, "the first message drawn", 420000);
  peak = Math.max(peak, await heapMb());
  const rows = await page.$$eval("#messages > li", (l) => l.length);
  console.log(`heap ${opened.toFixed(1)} MB at the end, ${peak.toFixed(1)} MB at most on the way up; ` +
    `${asked.length} pages read; ${rows} rows in the page at the top`);
  assert.ok(rows < 200, `${rows} rows in the page`);
  assert.ok(peak < LIMIT_MB, `the tab's heap reached ${peak.toFixed(1)} MB`);
  const cursors = asked.filter((a) => a.cursor).map((a) => a.cursor);
  assert.ok(asked.every((a) => a.cursor || a.limit < 1000), "only the latest page is read without a cursor");
  assert.ok(asked.length - cursors.length >= 2, "the chat was read again once its stream opened");
  assert.equal(new Set(cursors).size, cursors.length, "an older page was read twice: the reader was taken back");
}
