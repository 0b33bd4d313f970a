// Persian chosen in the language switch turns the whole page right to left
// with Persian texts, and stays chosen after a reload; English turns it back.
import assert from "node:assert/strict";
import { eventually } from "../lib.mjs";

export default async function ({ harness, page, out }) {
  await page.goto(harness.manager + "/");
  await page.waitForSelector("#lang-switch");
  assert.equal(await page.getAttribute("html", "dir"), "ltr");
  await page.selectOption("#lang-switch", "fa");
  const look = () => page.evaluate(() => ({
    dir: document.documentElement.dir,
    lang: document.documentElement.lang,
    direction: getComputedStyle(document.querySelector(".sidebar")).direction,
    nav: document.getElementById("nav-chat").textContent,
    newChat: document.getElementById("new-chat").textContent,
    placeholder: document.getElementById("input").placeholder,
    sidebarRight: document.querySelector(".sidebar").getBoundingClientRect().left > window.innerWidth / 2,
  }));
  await eventually(async () => (await look()).dir === "rtl", "the page right to left");
  const fa = await look();
  assert.deepEqual(
    { lang: fa.lang, direction: fa.direction, nav: fa.nav, newChat: fa.newChat, sidebarRight: fa.sidebarRight },
    { lang: "fa", direction: "rtl", nav: "گفتگوها", newChat: "گفتگوی تازه", sidebarRight: true });
  assert.match(fa.placeholder, /^پیام/);
  await page.screenshot({ path: out + "/persian.png" });

  await page.reload();
  await eventually(async () => (await look()).dir === "rtl", "Persian kept after a reload");
  // Settings → Language sets it back.
  await page.goto(harness.manager + "/#/settings/language");
  await page.check('input[name=language][value=en]');
  await eventually(async () => (await page.getAttribute("html", "dir")) === "ltr", "the page left to right again");
  assert.equal(await page.textContent("#nav-chat"), "Chats");
}
