// Every office and automation screen, with data, shows a record that has a
// name by its name: none of the twelve-hex ids the manager gives workspaces,
// rooms and routines appears in the text of a page (nor as the shown text of
// a choice in a list). A room member's chat is listed in the chat screen
// under the member's and the room's names; a room is not made without a
// title.
import assert from "node:assert/strict";
import { addProvider, eventually } from "../../frontend/e2e/lib.mjs";

// What a reader sees: the page's text and the shown text of every select's
// chosen option, without the address bar's own words.
const seen = (page) => page.evaluate(() => {
  const main = document.querySelector("main") || document.body;
  const chosen = [...main.querySelectorAll("select")].map((s) => s.selectedOptions[0]?.textContent || "");
  return main.innerText + "\n" + chosen.join("\n");
});

export default async function ({ harness, page }) {
  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true, workflows_enabled: true });
  const space = await harness.api("POST", "/api/workspaces", { name: "Ledger office", path: harness.workdir });
  const wid = space.id ?? space.workspace?.id;
  await harness.api("POST", "/api/staff", { name: "ana", title: "Analyst", assignments: [{ workspace: wid, task: "books" }] });
  const room = (await harness.api("POST", "/api/groups", { title: "Ops room", members: ["ana"], workspace: wid })).group;
  const made = await harness.api("POST", "/api/routines", { title: "Weekly ledger", cron: "0 9 * * 1", prompt: "Check", workspace_id: wid });
  const routine = made.routine ?? made;
  await harness.api("PUT", `/api/workspaces/${wid}/channels`, {
    id: "desk", title: "Desk", connector: "generic-webhook", workspace: wid, routing: { mode: "group", group: room.id },
  });
  await harness.api("POST", `/api/workspaces/${wid}/workflows`, {
    id: "ledger-flow", name: "Ledger flow",
    nodes: [{ id: "go", kind: "start.on_demand", label: "", routes: ["done"], extra: {} },
      { id: "post", kind: "act.group.post", label: "", routes: ["done"], extra: { group: room.id, text: "hi" } }],
    edges: [{ from: "go", route: "done", to: "post" }],
  });
  const ids = { workspace: wid, room: room.id, routine: routine.id };
  for (const [what, id] of Object.entries(ids)) assert.match(id || "", /^[0-9a-f]{12}$/, what + " id");

  // A member's turn in the room makes the member's chat there.
  await addProvider(harness);
  const chunk = (d) => ({ choices: [{ index: 0, delta: d }] });
  await harness.command("step " + JSON.stringify({ sse: [chunk({ tool_calls: [{ index: 0, id: "call_0", type: "function",
    function: { name: "final_answer", arguments: JSON.stringify({ answer: "On it." }) } }] })] }));
  await harness.api("POST", `/api/groups/${room.id}/messages`, { content: "Please check the books" });
  const member = await eventually(async () => {
    const listed = await harness.api("GET", "/api/sessions?workspace_id=" + wid);
    return (Array.isArray(listed) ? listed : listed.sessions || []).find((x) => x.title === `group:${room.id}:ana`);
  }, "the member's chat", 30000);

  const screens = ["/#/",
    "/#/office", "/#/office/staff", "/#/office/staff/ana", "/#/office/rooms", `/#/office/rooms/${room.id}`,
    `/#/office/rooms/${room.id}/edit`, "/#/office/board", `/#/office/board/${room.id}`, "/#/office/routines", "/#/office/packs",
    "/#/workflows", "/#/workflows/channels", `/#/workflows/w/${wid}/ledger-flow`, "/#/workflows/runs", "/#/workflows/files",
  ];
  const found = [];
  for (const lang of ["en", "fa"]) {
    for (const screen of screens) {
      await page.goto(harness.manager + screen);
      if (lang === "fa" && screen === screens[0]) {
        await page.selectOption("#lang-switch", "fa");
        await eventually(async () => (await page.evaluate(() => document.documentElement.lang)) === "fa", "Persian chosen");
      }
      // Read once the screen has drawn what it loads.
      await page.waitForLoadState("networkidle");
      await eventually(async () => !(await page.$("main .state-loading, main [aria-busy=true]")), screen + " loaded");
      if (screen.endsWith("/channels")) {
        // The form too, whose room is picked by name.
        await page.click('#channel-list li[data-id="desk"] .channel-edit');
        await page.waitForSelector('#channel-form select[name="routing_group"]');
      }
      if (screen.includes("ledger-flow")) {
        await page.click('#wf-nodes li[data-node="post"] button');
        await page.waitForSelector('.wf-inspector select[data-setting="group"]');
      }
      if (screen === "/#/") {
        const chat = `#session-list a[href="#/s/${member.id}"]`;
        await page.waitForSelector(chat);
        assert.equal(await page.$eval(chat, (a) => a.firstChild.textContent), lang === "fa" ? "ana در Ops room" : "ana in Ops room");
      }
      const text = await seen(page);
      for (const [what, id] of Object.entries(ids)) if (text.includes(id)) found.push(`${lang} ${screen}: the ${what} id`);
    }
  }
  assert.deepEqual(found, [], "ids shown where names exist");

  // "Create a room" with no title: refused, and said why.
  const before = (await harness.api("GET", "/api/groups")).groups.length;
  await page.goto(harness.manager + "/#/office/rooms-new");
  await page.click(".room-form button[type=submit]");
  await eventually(async () => /عنوان/.test(await page.textContent("#alert")), "the refusal");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("name")), "title");
  assert.equal((await harness.api("GET", "/api/groups")).groups.length, before);
}
