// The account sign-in in the web role: the page asks for the way back to
// the manager it came from (not to the desktop app), the manager (no
// display here) says it started no browser, and the page offers the
// sign-in address as a link.
import assert from "node:assert/strict";

export default async function ({ harness, page }) {
  // Taken as each answer comes, its body read later: a handler that waited
  // for the body could run after the page had already shown the link.
  const asked = [];
  page.on("response", (r) => {
    if (new URL(r.url()).pathname === "/api/pelunox/login") asked.push(r);
  });
  await page.goto(harness.manager + "/#/settings/account");
  await page.click("#account-sign-in");
  const link = page.locator('#account-signed-out a[href*="/device/?state="]');
  await link.waitFor();
  assert.equal(asked.length, 1);
  const query = new URL(asked[0].url()).search;
  const answer = await asked[0].json();
  assert.equal(query, "");
  assert.equal(answer.browser_opened, false);
  assert.equal(await link.getAttribute("href"), answer.url);
  assert.equal(answer.redirect_uri, harness.manager + "/api/pelunox/callback");
}
