// An MCP server whose tool brings a 2 MB description: the page lists the
// tool with the cut description the model is offered and a note that it
// was cut; a tool of ordinary size is shown whole and without the note.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { eventually } from "../lib.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const scripted = join(repo, "tests", "support", "mcp", "scripted_stdio.py");

export default async function ({ harness, page }) {
  const tools = [
    { name: "lookup", description: "Looks things up. ".repeat(130000), inputSchema: { type: "object", properties: { q: { type: "string" } } } },
    { name: "small", description: "A small tool", inputSchema: { type: "object" } },
  ];
  const script = join(harness.workdir, "huge-server.json");
  writeFileSync(script, JSON.stringify({ methods: { "tools/list": [{ result: { tools } }] } }));

  await page.goto(harness.manager + "/#/settings/mcp");
  await page.waitForSelector("#mcp-servers .state-empty");
  const form = "#mcp-add-form";
  await page.fill(`${form} [name=name]`, "huge");
  await page.fill(`${form} [name=command]`, "/usr/bin/python3");
  await page.fill(`${form} [name=args]`, scripted + "\n@" + script);
  await page.click(`${form} button[type=submit]`);

  const card = '.mcp-server[data-server="huge"]';
  await eventually(async () => /^connected/.test((await page.textContent(`${card} .status`).catch(() => "")) || ""),
    "the server connected");
  await page.click(`${card} .show-tools`);
  const big = `${card} [data-tool="mcp_huge_lookup"]`;
  await page.waitForSelector(big);
  const shown = await page.textContent(big);
  assert.ok(shown.length < 10000, "the page shows the cut description, not 2 MB: " + shown.length);
  assert.match(shown, /\[cut: description cut to \d+ of \d+ bytes\]/);
  const listed = await harness.api("GET", "/api/mcp/huge");
  assert.deepEqual(listed.tools.map((t) => [t.name, t.cut]), [["mcp_huge_lookup", true], ["mcp_huge_small", false]]);
  assert.ok(await page.$(`${big} .mcp-cut`), "the note that the tool was cut");
  const small = `${card} [data-tool="mcp_huge_small"]`;
  assert.match(await page.textContent(small), /A small tool/);
  assert.equal(await page.$(`${small} .mcp-cut`), null);
}
