// Remote mode in every tab at once: ten tabs of the guest are open when the
// owner grants the share asked for in one of them; every tab shows the
// banner within a second of the first, and leaving from another tab's
// banner takes every tab out within a second. Each tab notes when its banner
// came and went by its own clock (one clock for the whole browser), so the
// figures are the interface's and not the time the test takes to look at
// ten tabs on a busy machine.
import assert from "node:assert/strict";
import { everywhere, shareFrom } from "../../frontend/e2e/lib.mjs";

const TABS = 10;

// Notes in the page the first moment the remote banner is in it and the
// first moment after that it is gone.
function watchBanner() {
  if (window.__bannerWatch) return;
  window.__bannerWatch = true;
  const now = () => performance.timeOrigin + performance.now();
  const look = () => {
    const there = !!document.getElementById("remote-banner");
    if (there && window.__bannerCame === undefined) window.__bannerCame = now();
    if (!there && window.__bannerCame !== undefined && window.__bannerWent === undefined) window.__bannerWent = now();
  };
  new MutationObserver(look).observe(document, { childList: true, subtree: true });
  look();
}

async function spread(pages, name, from) {
  const times = await Promise.all(pages.map((p) => p.evaluate((n) => window[n], name)));
  assert.ok(times.every((t) => typeof t === "number"), `${name} noted in every tab: ${times}`);
  return Math.round(Math.max(...times) - (from ?? Math.min(...times)));
}

export default async function ({ harness, context, page }) {
  const guest = harness.manager;
  const owner = harness.second;

  const ownerPage = await context.newPage();
  const key = await shareFrom(ownerPage, owner, "Office desk");

  await context.addInitScript(watchBanner);
  const pages = [page];
  for (let i = 1; i < TABS; i++) pages.push(await context.newPage());
  await Promise.all(pages.slice(1).map((p) => p.goto(guest + "/#/office/staff")));
  await page.goto(guest + "/#/secretary/remote");
  await everywhere(pages.slice(1), () => !!document.querySelector("table.staff-table"), null, "every tab shows the staff");
  await page.locator('.relay-state[data-connected="true"]').waitFor();
  await Promise.all(pages.map((p) => p.evaluate(watchBanner)));
  await page.locator('input[name="share_key"]').fill(key);
  await page.locator(".connect-form button[type=submit]").click();
  const request = ownerPage.locator(".pending li", { hasText: "guest" });
  await request.waitFor();
  await request.locator("button.primary").click();

  await Promise.race(pages.map((p) => p.locator("#remote-banner").waitFor({ timeout: 30_000 })));
  await everywhere(pages, () => !!document.getElementById("remote-banner"), null, "the banner in every tab");
  const shown = await spread(pages, "__bannerCame");
  assert.ok(shown < 1000, `remote mode reached every tab ${shown} ms after the first`);

  // Left in another tab: timed from its own banner going, as the manager
  // takes its time to leave.
  await pages[7].locator("#remote-banner button").click();
  await pages[7].locator("#remote-banner").waitFor({ state: "detached", timeout: 30_000 });
  await everywhere(pages, () => !document.getElementById("remote-banner"), null, "the banner gone from every tab");
  const left = await pages[7].evaluate(() => window.__bannerWent);
  const gone = await spread(pages, "__bannerWent", left);
  assert.ok(gone < 1000, `leaving reached every tab ${gone} ms after the tab it was done in`);
  assert.equal((await (await fetch(guest + "/api/remote/status")).json()).active, false);
}
