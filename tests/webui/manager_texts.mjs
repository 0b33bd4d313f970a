// What the manager writes for the page reads in the page's language: in
// Persian, a room's notes (a task added, an event booked; their marks drawn
// as the page's icons, their times as its stamps), the built-in personas and their descriptions, the memory's
// general scope, the shipped connectors' descriptions, the error of a
// folder Files cannot read, how the model's commands are confined and why
// the add-on store is out of reach; in
// English they read as the manager wrote them.
import assert from "node:assert/strict";
import { eventually } from "../../frontend/e2e/lib.mjs";

async function choose(page, lang) {
  await page.waitForSelector("#lang-switch");
  if ((await page.evaluate(() => document.documentElement.lang)) === lang) return;
  await page.selectOption("#lang-switch", lang);
  await eventually(async () => (await page.evaluate(() => document.documentElement.lang)) === lang, lang + " chosen");
}

export default async function ({ harness, page }) {
  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true });
  await harness.api("POST", "/api/staff", { name: "ana", title: "Analyst" });
  const room = (await harness.api("POST", "/api/groups", { title: "Ops", members: ["ana"] })).group;
  await harness.api("POST", `/api/groups/${room.id}/office/tasks`, { title: "Book the hall", due: "2031-05-01" });
  await harness.api("POST", `/api/groups/${room.id}/office/events`, { title: "Offsite", start: "2031-05-04T10:00" });

  const cases = {
    en: { task: 'Task added: "Book the hall" → unassigned (due 1 May 2031)', event: /^Event booked: "Offsite" → 4 May 2031, 10:00$/, general: "General",
      build: "The default build agent: execute the task end-to-end with the full tool set.", webhook: /^A plain HTTP\/HTTPS endpoint/,
      folder: "cannot read folder: No such file or directory", how: /^(Landlock rules|covered in a namespace)/,
      store: "Connection to the addon store was refused. The store may be down, or your network is blocking it." },
    fa: { task: "کار افزوده شد: «Book the hall» ← بی‌مسئول (سررسید ۱۱ اردیبهشت ۱۴۱۰)", event: /^رویداد ثبت شد: «Offsite» ← .*۱۴۱۰/, general: "عمومی",
      build: "عامل پیش‌فرض ساخت: کار را از آغاز تا پایان با همهٔ ابزارها انجام می‌دهد.", webhook: /^یک نقطهٔ پایانی سادهٔ HTTP\/HTTPS/,
      folder: "پوشه خوانده نشد: چنین پرونده یا پوشه‌ای نیست", how: /^(قاعده‌های Landlock|در فضای نامی)/,
      store: "فروشگاه افزونه‌ها اتصال را نپذیرفت. شاید فروشگاه از کار افتاده باشد یا شبکهٔ شما جلوی آن را بگیرد." },
  };
  for (const [lang, want] of Object.entries(cases)) {
    await page.goto(harness.manager + "/#/office/rooms/" + room.id);
    await choose(page, lang);
    await page.goto("about:blank");
    await page.goto(harness.manager + "/#/office/rooms/" + room.id);
    const notes = () => page.$$eval(".room-msg .md", (l) => l.map((x) => x.textContent.trim()));
    await eventually(async () => (await notes()).includes(want.task), `${lang}: the task's note`).catch(async (e) => {
      throw new Error(e.message + " " + JSON.stringify(await notes()));
    });
    assert.ok((await notes()).some((n) => want.event.test(n)), `${lang}: the event's note in ${JSON.stringify(await notes())}`);

    await page.goto(harness.manager + "/#/settings/memory");
    await eventually(async () => (await page.textContent("#memory-view")).includes(want.general), `${lang}: the general scope`);
    await page.goto(harness.manager + "/#/settings/personas");
    await eventually(async () => (await page.textContent("main")).includes(want.build), `${lang}: the build persona's description`);
    await page.goto(harness.manager + "/#/workflows/channels");
    await page.waitForSelector("#connector-list");
    const described = await page.$$eval("#connector-list tr", (rows) => rows.map((r) => [r.cells[0].textContent, r.cells[4].textContent]));
    assert.ok(described.some(([name, d]) => name === "generic-webhook" && want.webhook.test(d)), `${lang}: ${JSON.stringify(described)}`);

    await page.goto(harness.manager + "/#/workflows/browser");
    await page.fill("#fb-path", harness.workdir + "/no-such-folder");
    await page.press("#fb-path", "Enter");
    await eventually(async () => ((await page.textContent("main .state-error").catch(() => "")) || "").includes(want.folder),
      `${lang}: the folder's error`);
    // Where the model's commands are confined, how.
    await page.goto(harness.manager + "/#/settings/guard");
    await page.waitForSelector("#guard-confinement ul");
    const how = await page.$("#guard-confinement-how");
    if (how) assert.match(await how.textContent(), want.how, `${lang}: how the folders are hidden`);
    // The add-on store out of reach (the harness's manager has it on a port
    // of this machine nothing listens on): why, in the page's language, and
    // in Persian no English sentence left beside it.
    await page.goto(harness.manager + "/#/settings/store");
    const offline = () => page.textContent("#store-view .store-offline").catch(() => "");
    await eventually(async () => ((await offline()) || "").includes(want.store), `${lang}: the store's reason`).catch(async (e) => {
      throw new Error(e.message + " " + JSON.stringify(await offline()));
    });
    // The network library's own detail at the end stays as it wrote it, as
    // the C library's error texts do.
    const said = ((await offline()) || "").replace(/ \([^()]*\)(?=\))/, "");
    if (lang === "fa") assert.doesNotMatch(said, /[A-Za-z]/, "no English in the store's reason: " + said);
  }
}
