// A new user on a fresh manager: the chat points to the providers page,
// adding the scripted provider offers its models at once, the default picked
// there answers the first chat, and a reload keeps both the chat and the
// model. The stored key never comes back to the page.
import assert from "node:assert/strict";
import { eventually } from "../lib.mjs";

export default async function ({ harness, page, out }) {
  await page.goto(harness.manager + "/");
  await page.waitForSelector("#setup-hint:not([hidden])");
  assert.match(await page.textContent("#setup-hint"), /No AI provider is set up yet/);
  await page.click("#setup-link");
  await page.waitForSelector("#settings-view");
  await page.fill("#provider-name", "scripted");
  await page.fill("#provider-base", harness.provider);
  await page.fill("#provider-key", "sk-newcomer");
  await page.press("#provider-key", "Enter");
  await eventually(() => page.locator(".discover-form input[name=model]").count().then((n) => n === 2), "the offered models");
  await page.check('.discover-form input[name=default-choice][value="scripted-mini"]');
  assert.equal(await page.isChecked('.discover-form input[name=model][value="scripted-mini"]'), true);
  await page.click(".discover-form button[type=submit]");
  await page.waitForSelector('.models li[data-model="scripted-mini"] input[type=radio]:checked');
  // Write-only: the field is empty again and the key appears nowhere.
  assert.equal(await page.inputValue("#provider-key"), "");
  assert.equal((await page.content()).includes("sk-newcomer"), false);
  assert.match(await page.textContent(".provider"), /key set/);

  await page.click("#nav-chat");
  await page.waitForSelector("#setup-hint[hidden]", { state: "attached" });
  assert.equal(await page.textContent("#model-line"), "Model: scripted-mini (scripted)");
  await page.fill("#input", "Hello there");
  await page.press("#input", "Enter");
  await eventually(() => page.evaluate(() =>
    window.PeluNox.state.session?.state === "idle" &&
    [...document.querySelectorAll("#messages li.role-assistant")].some((e) => e.textContent.includes("Done."))),
    "the first answer");
  assert.match(page.url(), /#\/s\//);
  await page.screenshot({ path: out + "/first-chat.png" });

  await page.reload();
  await eventually(() => page.evaluate(() =>
    [...document.querySelectorAll("#messages li")].map((e) => e.className.includes("role-user") ? "user" : "assistant").join()),
    "the chat after a reload").then((roles) => assert.equal(roles, "user,assistant"));
  assert.equal(await page.textContent("#model-line"), "Model: scripted-mini (scripted)");
  assert.equal(await page.locator("#session-list li[data-id]").count(), 1);
}
