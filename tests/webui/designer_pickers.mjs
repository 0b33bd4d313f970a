// A workflow's path and MCP settings chosen through the designer alone, in
// English and in Persian: the watched folder of a folder trigger and the
// watched file of a file trigger picked in the workspace's folder by the
// keyboard alone (the picker opens again where the field's path is), and an
// MCP step's server and tool picked from a real MCP server's tools, its
// arguments given as rows that take the tool's parameter types. The saved
// draft is read back from the manager equal to what was chosen.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { eventually } from "../../frontend/e2e/lib.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const memoryServer = join(repo, "tests", "support", "mcp", "node_modules", "@modelcontextprotocol", "server-memory", "dist", "index.js");

async function chooseLanguage(page, lang) {
  await page.waitForSelector("#lang-switch");
  if ((await page.evaluate(() => document.documentElement.lang)) === lang) return;
  await page.selectOption("#lang-switch", lang);
  await eventually(async () => (await page.evaluate(() => document.documentElement.lang)) === lang, lang + " chosen");
}

// Tabs forward inside the open dialog until the focused control's text is
// `text`, then presses Enter on it: the keyboard alone, no click.
async function tabToAndEnter(page, dialog, text) {
  for (let i = 0; i < 40; i++) {
    const at = await page.evaluate((sel) => {
      const a = document.activeElement;
      return { inside: !!document.querySelector(sel)?.contains(a), text: a ? a.textContent.trim() : "" };
    }, dialog);
    assert.ok(at.inside, "focus left the dialog");
    if (at.text === text) return page.keyboard.press("Enter");
    await page.keyboard.press("Tab");
  }
  throw new Error(`no control "${text}" in ${dialog}`);
}

const settingOf = (page, key) => page.inputValue(`.wf-inspector [data-setting="${key}"]`);

async function addNode(page, kind) {
  const before = await page.$$eval("#wf-nodes li", (l) => l.length);
  await page.click(`.wf-kind[data-kind="${kind}"]`);
  await eventually(async () => (await page.$$eval("#wf-nodes li", (l) => l.length)) === before + 1, `the ${kind} node added`);
  return page.getAttribute(".wf-inspector", "data-node");
}

// Opens the inspector's path picker by the keyboard; answers the folder it
// opened at, relative to the workspace ("." for the workspace itself).
async function openPicker(page) {
  await page.focus(".wf-inspector .pick-file:not([disabled])");
  await page.keyboard.press("Enter");
  await page.waitForSelector("dialog.file-picker[open] .folder-at");
  await eventually(() => page.evaluate(() => document.querySelector("dialog.file-picker").contains(document.activeElement)),
    "focus inside the picker");
  return page.textContent("dialog.file-picker .folder-at");
}

async function pickerClosed(page) {
  await eventually(async () => !(await page.$("dialog.file-picker")), "the picker closed");
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("pick-file")), true, "focus back on the picker's button");
}

export default async function ({ harness, page }) {
  assert.ok(existsSync(memoryServer), "the npm peers are installed: " + memoryServer);
  const root = join(harness.workdir, "space");
  mkdirSync(join(root, "inbox", "deep"), { recursive: true });
  mkdirSync(join(root, "reports"), { recursive: true });
  writeFileSync(join(root, "inbox", "order.txt"), "one\n");
  writeFileSync(join(root, "readme.txt"), "top\n");
  const space = await harness.api("POST", "/api/workspaces", { name: "Space", path: root });
  const wid = space.id ?? space.workspace?.id;
  assert.ok(wid, JSON.stringify(space));
  const added = await harness.api("POST", "/api/mcp-configs", {
    name: "memory", type: "stdio", command: process.execPath, args: [memoryServer],
    env: { MEMORY_FILE_PATH: join(harness.workdir, "memory-graph.jsonl") },
  });
  assert.ok(!added.error, JSON.stringify(added));
  await eventually(async () => /^connected/.test((await harness.api("GET", "/api/mcp")).servers.find((s) => s.name === "memory")?.status || ""),
    "the MCP server connected");

  const cases = [
    { lang: "en", name: "Watch the inbox", tool: "search_nodes", arg: ["query", "alpha"], want: { query: "alpha" }, shown: "alpha" },
    // An array parameter typed as JSON in its row is stored as the array.
    { lang: "fa", name: "پایش صندوق", tool: "open_nodes", arg: ["names", '["الف", "ب"]'], want: { names: ["الف", "ب"] }, shown: '["الف","ب"]' },
  ];
  for (const c of cases) {
    await page.goto(harness.manager + "/#/workflows/graph");
    await chooseLanguage(page, c.lang);
    await page.fill("#wf-name", c.name);
    await page.selectOption("#wf-workspace", wid);
    const id = await page.inputValue("#wf-id");

    // The folder trigger: folders only, chosen as the folder itself.
    const folderNode = await addNode(page, "start.folder");
    assert.equal(await openPicker(page), ".", "an empty field opens at the workspace");
    assert.deepEqual(await page.$$eval("dialog.file-picker .folders li", (l) => l.map((e) => e.dataset.type)), ["folder", "folder"],
      "only folders offered for a watched folder");
    await tabToAndEnter(page, "dialog.file-picker", "inbox/");
    await eventually(async () => (await page.textContent("dialog.file-picker .folder-at")) === "inbox", "into inbox");
    await tabToAndEnter(page, "dialog.file-picker", await page.textContent("dialog.file-picker button.primary"));
    await pickerClosed(page);
    assert.equal(await settingOf(page, "path"), "inbox");
    // Opened again, it opens in the folder the field names.
    assert.equal(await openPicker(page), "inbox");
    await page.keyboard.press("Escape");
    await pickerClosed(page);

    // The file trigger: a file, and no "use this folder".
    const fileNode = await addNode(page, "start.file_update");
    await openPicker(page);
    await tabToAndEnter(page, "dialog.file-picker", "inbox/");
    await eventually(async () => (await page.textContent("dialog.file-picker .folder-at")) === "inbox", "into inbox");
    assert.equal(await page.$("dialog.file-picker button.primary"), null, "a file trigger takes no folder");
    await tabToAndEnter(page, "dialog.file-picker", "order.txt");
    await pickerClosed(page);
    assert.equal(await settingOf(page, "path"), "inbox/order.txt");
    // A file's picker opens at the folder holding it.
    assert.equal(await openPicker(page), "inbox");
    await page.keyboard.press("Escape");
    await pickerClosed(page);

    // The MCP step: the server from the configured ones, the tool from its
    // tools, the arguments as rows with the tool's parameter names offered.
    const mcpNode = await addNode(page, "act.mcp");
    await page.selectOption('.wf-inspector select[data-setting="server"]', "memory");
    await eventually(async () => (await page.$$eval('.wf-inspector select[data-setting="tool"] option', (l) => l.map((o) => o.value))).includes(c.tool),
      "the server's tools offered");
    await page.selectOption('.wf-inspector select[data-setting="tool"]', c.tool);
    await page.click(".wf-inspector .pair-rows[data-name=args] .pair-add");
    await eventually(async () => (await page.$$eval(".wf-inspector .pair-rows[data-name=args] datalist option", (l) => l.map((o) => o.value))).includes(c.arg[0]),
      "the tool's parameters offered as names");
    await page.fill(".wf-inspector input[name=args_key]", c.arg[0]);
    await page.fill(".wf-inspector input[name=args_value]", c.arg[1]);
    // A row left without a name is not saved.
    await page.click(".wf-inspector .pair-rows[data-name=args] .pair-add");

    await page.click("#wf-save");
    await eventually(async () => !!(await page.$("#wf-note")), "saved");
    const stored = await harness.api("GET", `/api/workspaces/${wid}/workflows/${encodeURIComponent(id)}`);
    const extra = (n) => stored.workflow.nodes.find((x) => x.id === n)?.extra;
    assert.deepEqual(extra(folderNode), { path: "inbox" });
    assert.deepEqual(extra(fileNode), { path: "inbox/order.txt" });
    assert.deepEqual(extra(mcpNode), { server: "memory", tool: c.tool, args: c.want });

    // Read again, the rows show what is stored.
    await page.reload();
    await page.waitForSelector(`#wf-nodes li[data-node="${mcpNode}"] button`);
    await page.click(`#wf-nodes li[data-node="${mcpNode}"] button`);
    await page.waitForSelector(`.wf-inspector[data-node="${mcpNode}"]`);
    assert.equal(await page.inputValue(".wf-inspector input[name=args_key]"), c.arg[0]);
    assert.equal(await page.inputValue(".wf-inspector input[name=args_value]"), c.shown);
  }
}
