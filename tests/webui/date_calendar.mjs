// The date fields' calendar by the keyboard alone, in English (Gregorian,
// weeks from Sunday) and in Persian (Jalali, weeks from Saturday, Persian
// digits, arrows that follow the right-to-left page): opened with Enter
// at the field's day, moved by arrows and Page Down, picked with Enter,
// and the task the form then adds is read back from the manager with the
// day chosen and the time the field had. Escape leaves the field as it was.
import assert from "node:assert/strict";
import { eventually } from "../../frontend/e2e/lib.mjs";

async function chooseLanguage(page, lang) {
  await page.waitForSelector("#lang-switch");
  if ((await page.evaluate(() => document.documentElement.lang)) === lang) return;
  await page.selectOption("#lang-switch", lang);
  await eventually(async () => (await page.evaluate(() => document.documentElement.lang)) === lang, lang + " chosen");
}

const calendar = (page) => page.evaluate(() => {
  const d = document.querySelector("dialog.calendar");
  const a = document.activeElement;
  if (!d) return null;
  return {
    open: d.open,
    title: d.querySelector(".calendar-title").textContent,
    focused: d.contains(a) ? a.dataset.date || a.className : "outside",
    head: [...d.querySelectorAll(".calendar-grid th abbr")].map((x) => x.textContent),
    firstRow: [...d.querySelector(".calendar-grid tbody tr").querySelectorAll("td")].map((td) => td.textContent),
    tabbable: [...d.querySelectorAll(".calendar-grid button")].filter((b) => b.tabIndex >= 0).length,
  };
});

export default async function ({ harness, page, out }) {
  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true });
  await harness.api("POST", "/api/staff", { name: "ana", title: "Analyst" });
  const room = (await harness.api("POST", "/api/groups", { title: "Ops", members: ["ana"] })).group;
  const cases = [
    // 2027-01-15 is a Friday; January 2027 begins on a Friday.
    { lang: "en", due: "2027-01-15T14:30", title: "January 2027", firstRow: ["", "", "", "", "", "1", "2"], head: 7,
      // Right is the next day; Down a week on; Page Down a month on.
      keys: ["ArrowRight", "ArrowDown", "PageDown"], want: "2027-02-23", wantTitle: "February 2027" },
    // 2027-01-15 is 25 Dey 1405; Dey begins on a Tuesday, three cells after Saturday.
    { lang: "fa", due: "2027-01-15T14:30", title: "دی ۱۴۰۵", firstRow: ["", "", "", "۱", "۲", "۳", "۴"], head: 7,
      // Left is the next day on a right-to-left page.
      keys: ["ArrowLeft", "ArrowDown", "PageDown"], want: "2027-02-22", wantTitle: "اسفند ۱۴۰۵" },
  ];
  for (const c of cases) {
    await page.goto(harness.manager + "/#/office/board/" + room.id);
    await chooseLanguage(page, c.lang);
    await page.waitForSelector("#task-form .pick-date");
    await page.fill('#task-form input[name="title"]', "Call " + c.lang);
    // The field's own form: typed in the page's calendar.
    const typed = c.lang === "fa" ? "۱۴۰۵/۱۰/۲۵ ۱۴:۳۰" : c.due;
    await page.fill('#task-form input[name="due"]', typed);

    // Escape leaves the field as it was, focus back on the button.
    await page.focus("#task-form .pick-date");
    await page.keyboard.press("Enter");
    await page.waitForSelector("dialog.calendar[open]");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Escape");
    await eventually(async () => !(await page.$("dialog.calendar")), "closed by Escape");
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("pick-date")), true, "focus back on the button");
    assert.equal(await page.inputValue('#task-form input[name="due"]'), typed);

    await page.keyboard.press("Enter");
    await page.waitForSelector("dialog.calendar[open]");
    let at = await calendar(page);
    assert.equal(at.title, c.title, "opened at the field's month");
    assert.equal(at.focused, "2027-01-15", "focus on the field's day");
    assert.deepEqual(at.firstRow, c.firstRow, "the month's first week");
    assert.equal(at.head.length, c.head);
    assert.equal(at.tabbable, 1, "one day in the Tab order");
    if (c.lang === "fa") assert.ok(at.head.every((d) => /^[\u0600-\u06FF]$/.test(d)), JSON.stringify(at.head));
    // Tab stays inside and comes back round to the day.
    for (let i = 0; i < 25; i++) {
      await page.keyboard.press("Tab");
      assert.notEqual((await calendar(page)).focused, "outside", "Tab left the calendar");
    }
    while ((await calendar(page)).focused !== "2027-01-15") await page.keyboard.press("Tab");
    for (const key of c.keys) await page.keyboard.press(key);
    at = await calendar(page);
    assert.equal(at.focused, c.want, "moved by the keys");
    assert.equal(at.title, c.wantTitle);
    await page.screenshot({ path: `${out}/calendar-${c.lang}.png` });
    // No Latin digit in the Persian grid.
    if (c.lang === "fa")
      assert.doesNotMatch(await page.textContent("dialog.calendar"), /[0-9]/);
    await page.keyboard.press("Enter");
    await eventually(async () => !(await page.$("dialog.calendar")), "closed by the choice");

    // The field takes the day in the render after the calendar closes.
    const chosen = c.lang === "fa" ? "۱۴۰۵/۱۲/۰۳ ۱۴:۳۰" : c.want + "T14:30";
    await eventually(async () => (await page.inputValue('#task-form input[name="due"]')) === chosen, "the day chosen in the field");
    await page.click('#task-form button[type="submit"]');
    await eventually(async () => {
      const tasks = await harness.api("GET", `/api/groups/${room.id}/office/tasks`);
      const list = Array.isArray(tasks) ? tasks : tasks.tasks || [];
      return list.some((x) => x.title === "Call " + c.lang && x.due.startsWith(c.want + "T14:30"));
    }, "the task read back with the day chosen");
  }
}
