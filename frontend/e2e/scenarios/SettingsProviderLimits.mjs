// The model requests' limits on the providers page: the stored values are
// shown with their units; a value that is not a whole number in range is
// named beside its field and nothing is sent; a change the manager refuses
// shows the manager's sentence and keeps what was typed; a saved change is
// what the manager holds, and what the page shows when opened again.
import assert from "node:assert/strict";
import { eventually } from "../lib.mjs";

export default async function ({ harness, page }) {
  const stored = () => harness.api("GET", "/api/settings/providers");
  const form = "#provider-limits";
  const field = (key) => `#limit-${key}`;
  await page.goto(harness.manager + "/#/settings");
  await page.waitForSelector(field("first_byte_timeout_secs"));
  assert.equal(await page.inputValue(field("first_byte_timeout_secs")), "60");
  assert.equal(await page.inputValue(field("request_timeout_secs")), "900");
  assert.equal(await page.inputValue(field("max_retries")), "5");
  assert.equal(await page.inputValue(field("retry_window_secs")), "300");
  assert.equal(await page.textContent("#limit-first_byte_timeout_secs-unit"), "seconds");
  assert.equal(await page.textContent("#limit-max_retries-unit"), "times");

  // Unreadable values: each named, none sent, everything typed kept.
  const before = await stored();
  for (const [key, typed, sentence] of [
    ["max_retries", "lots", "Enter a whole number from 0 to 100."],
    ["max_retries", "101", "Enter a whole number from 0 to 100."],
    ["retry_window_secs", "-5", "Enter a whole number of seconds from 0 to 86400."],
    ["request_timeout_secs", "1.5", "Enter a whole number of seconds from 0 to 86400."],
  ]) {
    await page.fill(field("first_byte_timeout_secs"), "20");
    await page.fill(field(key), typed);
    await page.click(`${form} button[type=submit]`);
    await page.waitForSelector(`#limit-${key}-problem`);
    assert.equal(await page.textContent(`#limit-${key}-problem`), sentence, `${key} = ${typed}`);
    assert.equal(await page.getAttribute(field(key), "aria-invalid"), "true");
    assert.deepEqual(await stored(), before, `nothing sent for ${key} = ${typed}`);
    assert.equal(await page.inputValue(field(key)), typed, "the typed value stays");
    assert.equal(await page.inputValue(field("first_byte_timeout_secs")), "20");
    await page.fill(field(key), String(before[key]));
  }

  await page.fill(field("max_retries"), "2");
  await page.click(`${form} button[type=submit]`);
  await eventually(async () => (await stored()).max_retries === 2, "the change saved");
  assert.deepEqual(await stored(), { ...before, first_byte_timeout_secs: 20, max_retries: 2 });
  await page.waitForSelector(`${form} [role=status]:text-is("Saved.")`);

  // Refused by the manager: its sentence in the form, the typed value kept.
  await page.fill(field("request_timeout_secs"), "10");
  await page.click(`${form} button[type=submit]`);
  await page.waitForSelector(`${form} [role=alert]`);
  assert.equal(await page.textContent(`${form} [role=alert]`),
    "the wait for the first byte cannot be longer than the time a whole request may take");
  assert.equal(await page.inputValue(field("request_timeout_secs")), "10");
  assert.equal((await stored()).request_timeout_secs, 900);

  await page.reload();
  await page.waitForSelector(field("first_byte_timeout_secs"));
  await eventually(async () => (await page.inputValue(field("max_retries"))) === "2", "the stored values shown again");
  assert.equal(await page.inputValue(field("first_byte_timeout_secs")), "20");
  assert.equal(await page.inputValue(field("request_timeout_secs")), "900");
}
