// A schedule is typed as cron's five fields and read back in words, with
// the time it next runs, as it is typed: in the routine form, in the list
// of routines (instead of the bare fields) and in a room's schedule
// trigger; a text that is not a schedule says so. In English and Persian.
import assert from "node:assert/strict";
import { eventually } from "../../frontend/e2e/lib.mjs";

export default async function ({ harness, page }) {
  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true });
  await page.goto(harness.manager + "/#/office/routines");
  await page.click("#new-routine");
  await page.fill(".routine-form input[name=title]", "Evening check");
  await page.fill(".routine-form textarea[name=prompt]", "Check the books");
  const reading = ".routine-form .cron-reading";
  await page.fill(".routine-form input[name=cron]", "30 18 * * ");
  await eventually(async () => /Not a schedule/.test(await page.textContent(reading)), "a half-typed schedule refused");
  await page.fill(".routine-form input[name=cron]", "30 18 * * 1,5");
  await eventually(async () => /^Every Monday and Friday at 18:30 · next /.test(await page.textContent(reading)), "the schedule in words");
  assert.equal(await page.getAttribute(".routine-form input[name=cron]", "aria-describedby"), "cron-reading");
  await page.click(".routine-form button[type=submit]");
  const card = ".routine:has-text('Evening check') .cron-reading";
  await page.waitForSelector(card);
  assert.match(await page.textContent(card), /^Every Monday and Friday at 18:30 · next \d+ \w+ \d{4}, 18:30$/);

  await page.selectOption("#lang-switch", "fa");
  await eventually(async () => /^هر دوشنبه و جمعه ساعت ۱۸:۳۰ · نوبت بعد /.test(await page.textContent(card)), "the schedule in Persian words");

  // A room's schedule trigger reads its fields the same way.
  await page.goto(harness.manager + "/#/office/rooms-new");
  await page.click(".triggers button.add-trigger");
  await page.selectOption(".triggers select[name$='-kind']", "schedule");
  await page.fill(".triggers .cron-field input", "0 9 * * 1-5");
  await eventually(async () => /^دوشنبه تا جمعه ساعت ۰?۹:۰۰ · نوبت بعد /.test(await page.textContent(".triggers .cron-reading")),
    "the trigger's schedule in words");
}
