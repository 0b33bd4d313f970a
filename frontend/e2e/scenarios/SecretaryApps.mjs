// The Secretary from its first-run form to a learned app and back: the
// fixture messenger added through the wizard, signed in by the Secretary
// with the code typed on the page when its sign-in asks for it, learned to
// "ready", and removed.
import { join } from "node:path";
import { addProvider, eventually } from "../lib.mjs";

export default async function ({ harness, page, out }) {
  await addProvider(harness);
  await page.goto(harness.manager + "/#/secretary");

  // First run: both numbers, then the (empty) list of apps.
  const setup = page.locator(".setup-form");
  await setup.waitFor();
  await setup.locator('input[name="user_mobile"]').fill("0912 123 4567");
  await setup.locator('input[name="secretary_mobile"]').fill("+1 555 123 4567");
  await setup.locator("button[type=submit]").click();
  await page.locator(".state-empty", { hasText: "No web apps yet" }).waitFor();

  // The wizard: what the app is, how it signs in, what it is for. A
  // refusal is the manager's sentence, and the wizard stays.
  await page.locator("#secretary-add-app").click();
  const wizard = page.locator(".secretary-wizard form");
  for (let step = 0; step < 3; step++) await wizard.locator("button[type=submit]").click();
  await page.locator("#alert", { hasText: "the app name is required" }).waitFor();
  await wizard.locator("button", { hasText: "Back" }).click();
  await wizard.locator("button", { hasText: "Back" }).click();
  await wizard.locator('input[name="name"]').fill("Fixture messenger");
  await wizard.locator('input[name="url"]').fill(harness.messenger + "?rows=3");
  await wizard.locator("button[type=submit]").click();
  await wizard.locator('input[name="login_mode"][value="otp"]').check();
  await wizard.locator("button[type=submit]").click();
  await wizard.locator('input[name="usage"][value="social"]').check();
  await wizard.locator("button[type=submit]").click();

  const card = page.locator(".secretary-app", { hasText: "Fixture messenger" });
  await card.waitFor();
  if ((await card.getAttribute("data-status")) !== "none") throw new Error("a new app is not signed out");

  // The Secretary signs in, in the page's language (Persian here): its
  // notes come in as it goes, and when the page asks for the code, the
  // code field asks with its words.
  await page.locator("#lang-switch").selectOption("fa");
  await card.locator('button[data-act="login"]').click();
  await card.locator(".login-notes li").first().waitFor({ timeout: 60000 });
  const note = await card.locator(".login-notes li").first().innerText();
  if (!/[\u0600-\u06FF]/.test(note)) throw new Error("the sign-in's notes are not in Persian: " + note);
  const code = card.locator(".code-form");
  await code.waitFor({ timeout: 120000 });
  await page.screenshot({ path: join(out, "code-asked.png") });
  // A page opened after the question was asked heard no event: it reads
  // the question from the sign-in's chat.
  await page.reload();
  await code.waitFor();
  await code.locator('input[name="code"]').fill("918273");
  await code.locator("button[type=submit]").click();
  await page.locator("#lang-switch").selectOption("en");
  await page.locator('.secretary-app[data-status="connected"]').waitFor({ timeout: 120000 });

  // Connected: it learns the app, its state shown live, to "ready".
  const id = await card.getAttribute("data-app");
  const status = () => harness.api("GET", "/api/secretary/status");
  await eventually(async () => {
    const s = await status();
    return s.apps?.[0]?.channel_id === "secretary-" + id;
  }, "the app's channel");
  await page.locator('.secretary-app[data-learning="ready"]').waitFor({ timeout: 240000 });
  await card.locator(".learning a", { hasText: "Open the learning chat" }).waitFor();
  await page.screenshot({ path: join(out, "ready.png") });
  if (!(await card.locator(".app-learning").innerText()).includes("Ready")) throw new Error("the learning state is not shown");

  // Switched off in "Settings → Secretary": the page says so.
  await page.locator("#nav-settings").click();
  await page.locator(".sidenav a", { hasText: "Secretary" }).click();
  const settings = page.locator(".secretary-settings");
  await settings.locator('input[name="enabled"]').uncheck();
  await settings.locator("button[type=submit]").click();
  await settings.locator("[role=status]", { hasText: "Saved" }).waitFor();
  if ((await status()).enabled !== false) throw new Error("the switch was not saved");
  await page.locator("#nav-secretary").click();
  await page.locator(".state-off", { hasText: "the Secretary is switched off" }).waitFor();

  // Removed, after the confirmation.
  page.once("dialog", (d) => d.accept());
  await card.locator('button[data-act="remove"]').click();
  await page.locator(".state-empty", { hasText: "No web apps yet" }).waitFor({ timeout: 60000 });
  await eventually(async () => (await status()).apps?.length === 0, "the app removed on the manager");
}
