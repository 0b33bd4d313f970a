// A screen opened while the manager cannot be reached says so in a
// sentence (never the browser's text about a module) and comes up by
// itself once the manager answers again.
import assert from "node:assert/strict";
import { eventually } from "../../frontend/e2e/lib.mjs";

export default async function ({ harness, page }) {
  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true });
  await page.goto(harness.manager + "/");
  await page.waitForSelector("#lang-switch");
  // The manager gone for the page: every request fails as on a closed port.
  let down = true;
  await page.route(() => down, (r) => r.abort("connectionrefused"));
  await page.evaluate(() => (location.hash = "#/office/rooms"));
  await page.waitForSelector(".state-error");
  const said = await page.textContent(".state-error");
  assert.match(said, /The manager cannot be reached; this screen will load when it is back\./);
  assert.doesNotMatch(said, /dynamically imported|assets\//);

  down = false;
  await eventually(async () => (await page.$(".state-error")) === null && (await page.$("#main h1")) !== null, "the screen loaded", 20000);
  assert.equal(await page.evaluate(() => location.hash), "#/office/rooms");
}
