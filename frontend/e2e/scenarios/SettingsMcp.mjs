// An MCP server from the npm registry added from the page, connected, its
// tools listed, edited (reconnected with its new settings), then removed:
// no restart and no file written by hand.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { eventually } from "../lib.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const server = join(repo, "tests", "support", "mcp", "node_modules", "@modelcontextprotocol", "server-memory", "dist", "index.js");

export default async function ({ harness, page }) {
  assert.ok(existsSync(server), "the npm peers are installed: " + server);
  const file = join(harness.workdir, "data", "config", "ai", "mcp", "memory.toml");
  page.on("dialog", (d) => d.accept());
  await page.goto(harness.manager + "/#/settings/mcp");
  await page.waitForSelector("#mcp-servers .state-empty");

  const form = "#mcp-add-form";
  await page.fill(`${form} [name=name]`, "memory");
  await page.fill(`${form} [name=command]`, process.execPath);
  await page.fill(`${form} [name=args]`, server);
  await page.click(`${form} .pair-rows[data-name=env] .pair-add`);
  await page.fill(`${form} [name=env_key]`, "MEMORY_FILE_PATH");
  await page.fill(`${form} [name=env_value]`, join(harness.workdir, "memory-graph.jsonl"));
  await page.click(`${form} button[type=submit]`);

  const card = '.mcp-server[data-server="memory"]';
  await eventually(async () => /^connected/.test((await page.textContent(`${card} .status`).catch(() => "")) || ""),
    "the added server connected");
  assert.ok(readFileSync(file, "utf8").includes("server-memory"), "the page wrote the server's file");
  await page.click(`${card} .show-tools`);
  await page.waitForSelector(`${card} [data-tool="mcp_memory_read_graph"]`);
  const tools = await page.$$eval(`${card} [data-tool]`, (l) => l.map((e) => e.getAttribute("data-tool")));
  assert.ok(tools.includes("mcp_memory_create_entities"), JSON.stringify(tools));
  // The manager itself lists it connected, without a restart.
  const listed = await harness.api("GET", "/api/mcp");
  assert.match(listed.servers.find((s) => s.name === "memory")?.status || "", /^connected/);

  // An edit rewrites the file and reconnects the server.
  const graph2 = join(harness.workdir, "memory-graph-2.jsonl");
  const beforeEdit = readFileSync(file, "utf8");
  await page.click(`${card} .edit`);
  assert.equal(await page.inputValue("#mcp-edit-form [name=env_key]"), "MEMORY_FILE_PATH", "the variable shown as its row");
  await page.fill("#mcp-edit-form [name=env_value]", graph2);
  await page.click("#mcp-edit-form button[type=submit]");
  await page.waitForSelector("#mcp-edit-form", { state: "detached" });
  // The file is written again; its environment values are kept protected,
  // never in the clear.
  await eventually(async () => readFileSync(file, "utf8") !== beforeEdit, "the edited file");
  assert.ok(!readFileSync(file, "utf8").includes("memory-graph-2.jsonl"), "an environment value stored in the clear");
  await eventually(async () => /^connected/.test((await page.textContent(`${card} .status`).catch(() => "")) || ""),
    "connected again after the edit");

  // A row with a value and no usable name is refused on the page, naming the row.
  await page.fill(`${form} [name=name]`, "other");
  await page.click(`${form} .pair-rows[data-name=env] .pair-add`);
  await page.click(`${form} .pair-rows[data-name=env] .pair-add`);
  await page.locator(`${form} [name=env_key]`).nth(0).fill("A");
  await page.locator(`${form} [name=env_value]`).nth(0).fill("1");
  await page.locator(`${form} [name=env_key]`).nth(1).fill("not a variable");
  await page.locator(`${form} [name=env_value]`).nth(1).fill("x");
  await page.click(`${form} button[type=submit]`);
  await eventually(async () => (await page.textContent("body")).includes("Row 2 of the environment needs a name without “=” or spaces."),
    "the refused environment row");

  await page.click(`${card} .remove`);
  await page.waitForSelector(card, { state: "detached" });
  await page.waitForSelector("#mcp-servers .state-empty");
  assert.equal(existsSync(file), false);
  assert.deepEqual((await harness.api("GET", "/api/mcp")).servers, []);
}
