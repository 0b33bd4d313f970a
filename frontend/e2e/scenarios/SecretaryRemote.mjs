// Two installations sharing through the relay program: the owner turns its
// share on in its own page and approves the request the guest's page sends
// with the key; the guest's whole interface then works on the owner (the
// banner names the share, the Secretary page shows the owner's apps), is
// left and taken up again from the list of shares, and ends when the owner
// ends the connection.
import { join } from "node:path";
import { eventually, shareFrom } from "../lib.mjs";

async function call(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return res.json();
}

export default async function ({ harness, context, page, out }) {
  const guest = harness.manager;
  const owner = harness.second;
  // The owner's Secretary has an app the guest's has not: which installation
  // answers shows on the Secretary page.
  await call(owner, "POST", "/api/secretary/setup", { user_mobile: "09121234567", secretary_mobile: "09351234567" });
  const added = await call(owner, "POST", "/api/secretary/apps", { name: "Owner CRM", url: "https://crm.example", auth: "public" });
  if (!added.ok) throw new Error("the owner's app was not added: " + JSON.stringify(added));

  const ownerPage = await context.newPage();
  const key = await shareFrom(ownerPage, owner, "Office desk");
  if (!/^[0-9a-f]{48}$/.test(key)) throw new Error("no share key shown: " + key);
  await ownerPage.locator(".no-pending, .pending, .state-empty").first().waitFor();

  await page.goto(guest + "/#/secretary/remote");
  await page.locator('.relay-state[data-connected="true"]').waitFor();
  // A key with spaces around it is asked for as the key.
  await page.locator('input[name="share_key"]').fill(`  ${key} `);
  await page.locator(".connect-form button[type=submit]").click();
  await page.locator(".share-outcome", { hasText: "Waiting for the owner" }).waitFor();

  // The owner's page shows the request live and approves it.
  const request = ownerPage.locator(".pending li", { hasText: "guest" });
  await request.waitFor();
  await ownerPage.screenshot({ path: join(out, "owner-request.png") });
  await request.locator("button.primary").click();

  // Granted: the guest's interface works on the owner, and says so.
  const banner = page.locator("#remote-banner");
  await banner.waitFor();
  const said = await banner.innerText();
  if (!said.includes("Office desk") && !said.includes("owner")) throw new Error("the banner does not name the share: " + said);
  await page.locator(".share-outcome", { hasText: "Access granted" }).waitFor();
  await ownerPage.locator('.connections li[data-service="guest"]').waitFor();

  // Every view reads again from the owner: its Secretary app is listed.
  await page.locator("#nav-secretary").click();
  await page.locator('.secretary-app[data-app="owner-crm"], .secretary-app', { hasText: "Owner CRM" }).waitFor();
  await page.screenshot({ path: join(out, "guest-remote.png") });

  // Left from the banner: the guest's own Secretary again (not set up).
  await banner.locator("button").click();
  await banner.waitFor({ state: "detached" });
  await page.locator(".setup-form").waitFor();
  if (await page.locator(".secretary-app").count()) throw new Error("the owner's apps stayed after leaving");

  // Taken up again from the list of shares, without asking anew.
  await page.goto(guest + "/#/secretary/remote");
  const share = page.locator(".shares li", { hasText: "Office desk" });
  await share.waitFor();
  await share.locator("button.use-share").click();
  await banner.waitFor();
  await share.locator(".badge").waitFor();

  // The owner ends the connection: the guest leaves remote mode by itself
  // (its page hears of it through the owner's stream closing, as it reads
  // the owner's events while remote), and its views read from itself again.
  await ownerPage.locator('.connections li[data-service="guest"] button').click();
  // The banner turns into the sentence saying why remote mode ended, until
  // the user dismisses it.
  const ended = page.locator('#remote-banner[data-state="ended"]');
  await ended.waitFor();
  await ended.locator("button").click();
  await banner.waitFor({ state: "detached" });
  await share.locator("button.use-share").waitFor();
  await eventually(async () => (await call(guest, "GET", "/api/remote/status")).active === false, "remote mode off on the guest");
  await ownerPage.locator('.connections li[data-service="guest"]').waitFor({ state: "detached" });
  await page.screenshot({ path: join(out, "guest-ended.png") });
}
