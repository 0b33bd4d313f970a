// The language chosen on the page reaches the manager (read back from its
// route) and the Secretary's standing order follows it; in Persian the
// learned-rule revisions, board notes and events, workflow runs and memory
// entries show Jalali dates with Persian digits and no raw stamp, a
// negative priority reads "-1" and the board's dated heading keeps the
// date in its reading order.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually } from "../../frontend/e2e/lib.mjs";
import { workflowRun } from "./workflow_fixture.mjs";

const MONTHS = "فروردین|اردیبهشت|خرداد|تیر|مرداد|شهریور|مهر|آبان|آذر|دی|بهمن|اسفند";
const JALALI = new RegExp(`^[۰-۹]{1,2} (${MONTHS}) [۰-۹]{4}(، [۰-۹]{2}:[۰-۹]{2}(:[۰-۹]{2})?)?$`);
const RAW = /\d{4}-\d\d-\d\d|T\d\d:\d\d|\+00:00/;

const proposal = {
  id: "p-tea", kind: "rule", title: "tea", summary: "The user asked twice for tea times.",
  artifact: "Mention tea times.", setup_md: null,
  evidence: [{ session_id: "s1", message_id: "m1", excerpt: "tea", at: "2026-01-01T00:00:00+00:00" }],
  occurrences: 2, status: "pending", created_at: "2026-01-01T00:00:00+00:00", updated_at: "2026-01-01T00:00:00+00:00",
  staff: null, source: "scribe", action: "create", target: null,
};

// The page's stamps inside `selector`: each <time> text.
const stamps = (page, selector) => page.$$eval(`${selector} time`, (l) => l.map((x) => x.textContent));

function allJalali(list, where) {
  assert.ok(list.length > 0, `no date shown in ${where}`);
  for (const text of list) {
    assert.match(text, JALALI, `${where}: ${JSON.stringify(text)}`);
    assert.doesNotMatch(text, RAW, where);
  }
}

// Left edges of the first occurrence of each text inside the element, as
// drawn (so the bidirectional order is what is measured).
function lefts(page, selector, texts) {
  return page.$eval(selector, (el, texts) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const found = {};
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (const t of texts) {
        const i = n.data.indexOf(t);
        if (i < 0 || t in found) continue;
        const r = document.createRange();
        r.setStart(n, i);
        r.setEnd(n, i + t.length);
        found[t] = r.getBoundingClientRect().left;
      }
    }
    return found;
  }, texts);
}

export default async function ({ harness, page, out }) {
  const data = join(harness.workdir, "data");
  mkdirSync(join(data, "config"), { recursive: true });
  writeFileSync(join(data, "config", "wisdom.json"), JSON.stringify({ corrections: [], proposals: [proposal], revisions: [] }));
  mkdirSync(join(data, "ai", "memory"), { recursive: true });
  writeFileSync(join(data, "ai", "memory", "tea.md"),
    '---\nkind = "preference"\ntags = []\nsalience = 1\ncreated = 1798717520\nupdated = 1798717520\nrecalls = 0\nlinks = []\n---\nTea at four.\n');
  await harness.command("restart");
  assert.equal((await harness.api("POST", `/api/wisdom/proposals/${proposal.id}/approve`)).ok ?? true, true);

  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true });
  await harness.api("POST", "/api/staff", { name: "ana", title: "Analyst" });
  await harness.api("POST", "/api/staff", { name: "bo", title: "Buyer" });
  const room = (await harness.api("POST", "/api/groups", { title: "Ops", members: ["ana", "bo"], member_priorities: { bo: -1, ana: 5 } })).group;
  await harness.api("POST", `/api/groups/${room.id}/notes`, { title: "Supplies", content: "Milk and tea" });
  await harness.api("POST", `/api/groups/${room.id}/office/events`, { title: "Offsite", start: "2031-05-04T10:00" });

  const run = await workflowRun(harness, harness.workdir, "note");

  // The switch reaches the manager, and the Secretary's order follows it.
  const order = async () => (await harness.api("GET", "/api/agents")).agents?.find?.((a) => a.name === "secretary")?.persona || "";
  await page.goto(harness.manager + "/");
  await page.waitForSelector("#lang-switch");
  await page.selectOption("#lang-switch", "fa");
  await eventually(async () => (await harness.api("GET", "/api/pelunox/status")).language === "fa", "the manager's language fa");
  assert.match(await order(), /app language is Persian \(Farsi\)/);
  // A new page with nothing chosen takes the manager's language, also when
  // its first read of it finds no answer.
  await page.evaluate(() => localStorage.clear());
  let reads = 0;
  const status = "**/api/pelunox/status";
  await page.route(status, (route) => (reads++ === 0 ? route.abort("connectionrefused") : route.continue()));
  await page.reload();
  await eventually(async () => (await page.getAttribute("html", "lang")) === "fa", "the manager's language taken");
  await page.unroute(status);
  assert.ok(reads >= 2, `read ${reads} time(s)`);

  await page.goto(harness.manager + "/#/settings/learned-rules");
  await page.waitForSelector("#revisions li");
  allJalali(await stamps(page, "#revisions"), "learned-rule revisions");

  await page.goto(harness.manager + "/#/settings/memory");
  await page.waitForSelector("#memory-view li:has-text('Tea at four') time");
  allJalali(await stamps(page, "#memory-view li:has-text('Tea at four')"), "memory");

  await page.goto(harness.manager + "/#/office/board/" + room.id);
  await page.waitForSelector(".board-events .event-card time");
  allJalali(await stamps(page, ".board-events h3"), "the event's day");
  assert.match((await stamps(page, ".board-events .event-card"))[0], /^[۰-۹]{2}:[۰-۹]{2}$/);
  await page.waitForSelector(".note-card time, .board-notes time");
  allJalali(await stamps(page, ".board-notes"), "board notes");

  await page.goto(harness.manager + "/#/workflows/runs/note/" + encodeURIComponent(run.rid));
  await page.waitForSelector("#run-detail time");
  allJalali(await stamps(page, "#run-detail"), "the run");

  // The briefing's heading: "امروز، <day> <month> <year>", the day at
  // the right (read first) and the year at the left.
  await page.goto(harness.manager + "/#/office/board");
  await page.waitForSelector("#today-title time, #today-title");
  const heading = await page.textContent("#today-title");
  const [, day, , year] = /([۰-۹]{1,2}) (\S+) ([۰-۹]{4})/.exec(heading) || [];
  assert.ok(day && year, heading);
  const at = await lefts(page, "#today-title", [day + " ", " " + year]);
  assert.ok(at[day + " "] > at[" " + year], `the date reversed: ${JSON.stringify(at)}`);

  // A negative priority reads "-۱": the sign at the left of its digit.
  await page.goto(harness.manager + "/#/office/rooms/" + room.id);
  await page.waitForSelector(".turn-order li[data-name=bo], li[data-name=bo]");
  const chip = "li[data-name=bo]";
  assert.match(await page.textContent(chip), /\(-۱\)/);
  const sign = await lefts(page, chip, ["-", "۱"]);
  assert.ok(sign["-"] < sign["۱"], `the sign after its digit: ${JSON.stringify(sign)}`);
  await page.screenshot({ path: join(out, "room-fa.png") });

  // English again: the manager follows.
  await page.selectOption("#lang-switch", "en");
  await eventually(async () => (await harness.api("GET", "/api/pelunox/status")).language === "en", "the manager's language en");
  assert.match(await order(), /app language is English/);
}
