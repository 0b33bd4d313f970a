// A plugin that declares a page gets a navigation entry after the entry it
// names, and its page is drawn from the plugin's own folder.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually } from "../lib.mjs";

export default async function ({ harness, page }) {
  const dir = join(harness.workdir, "data", "config", "plugins", "hello-board");
  mkdirSync(join(dir, ".claude-plugin"), { recursive: true });
  writeFileSync(join(dir, ".claude-plugin", "plugin.json"), JSON.stringify({
    name: "hello-board", version: "1.0.0",
    pelunox: { ui: { route: "/hello", label: "Hello board", label_key: "hello.nav", after: "chat", page: "index.html" } },
  }));
  writeFileSync(join(dir, "index.html"), "<!doctype html><title>Hello</title><p id=greeting>Hello from the plugin</p>");
  // Plugins are found when the manager starts.
  await harness.command("restart");

  await page.goto(harness.manager + "/");
  await eventually(async () => (await page.$$eval(".topbar nav a", (l) => l.map((a) => a.textContent))).includes("Hello board"),
    "the plugin's entry");
  const entries = await page.$$eval(".topbar nav a", (l) => l.map((a) => a.textContent));
  assert.equal(entries[entries.indexOf("Chats") + 1], "Hello board", JSON.stringify(entries));
  await page.click(".topbar nav a:text('Hello board')");
  const frame = await (await page.waitForSelector(".plugin-page iframe")).contentFrame();
  await eventually(async () => (await frame.textContent("#greeting").catch(() => null)) === "Hello from the plugin",
    "the plugin's page in its frame");
  assert.equal(await page.getAttribute(".plugin-page iframe", "title"), "Hello board");
}
