// A pack exported from the page of one manager and installed from the page
// of another with a fresh data folder: the staff member (with its persona)
// and the room arrive in the new company the wizard named, and the pack is
// listed as installed there. A workspace file whose content looks like a
// key stays out of an export until the user ticks it on the screen.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Harness, eventually } from "../lib.mjs";

export default async function ({ harness, page, out }) {
  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true });
  await harness.api("POST", "/api/staff", { name: "ana", title: "Analyst" });
  await harness.api("PUT", "/api/staff/ana", { name: "ana", persona: "# Ana\n\nCareful with numbers." });
  const room = (await harness.api("POST", "/api/groups", { title: "Ops", members: ["ana"], proposition: "Run the office" })).group;

  await page.goto(harness.manager + "/#/office/packs");
  await page.fill("#pack-export input[name=name]", "Ops pack");
  // Nothing chosen: refused with a sentence, and nothing downloaded.
  let downloads = 0;
  page.on("download", () => downloads++);
  await page.waitForSelector("#pack-export input[name=staff-ana]");
  await page.click("#pack-export button[type=submit]");
  await eventually(async () => /Choose at least one staff member, room or workspace/.test(await page.textContent("#alert")), "the refusal");
  assert.equal(downloads, 0);
  await page.check("#pack-export input[name=staff-ana]");
  await page.check(`#pack-export input[name=groups-${room.id}]`);
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#pack-export button[type=submit]")]);
  const zip = join(out, "ops-pack.zip");
  await download.saveAs(zip);
  assert.equal(download.suggestedFilename(), "ops-pack.zip");

  const fresh = await Harness.start(process.argv[3]);
  try {
    await fresh.api("PATCH", "/api/settings/modules", { groups_enabled: true, companies_enabled: true });
    await page.goto(fresh.manager + "/#/office/packs");
    await page.waitForSelector("main.packs .state-empty");
    await page.setInputFiles("#pack-file", zip);
    await page.waitForSelector(".pack-wizard");
    assert.match(await page.textContent(".pack-wizard"), /Ops pack/);
    await page.selectOption(".pack-wizard select[name=company]", "__new");
    await page.fill(".pack-wizard input[name=new_company_name]", "Ops Co");
    // Without a folder the plan names what is missing and nothing installs.
    await page.click("#pack-plan");
    await page.waitForSelector(".pack-plan .conflicts:has-text('pack_root')");
    assert.ok(await page.isDisabled("#pack-install"));
    await page.fill(".pack-wizard input[name=pack_root]", fresh.workdir);
    await page.click("#pack-plan");
    await eventually(async () => !(await page.isDisabled("#pack-install")), "a plan without conflicts");
    await page.click("#pack-install");
    await page.waitForSelector(".pack-result:has-text('Ops Co')");

    const co = (await fresh.api("GET", "/api/companies")).companies.find((c) => c.name === "Ops Co");
    assert.ok(co, "the company made by the install");
    const staff = await fresh.api("GET", "/api/staff/ana");
    assert.equal(staff.staff.company, co.id);
    assert.match(staff.persona, /Careful with numbers/);
    const rooms = await fresh.api("GET", "/api/groups", undefined, { "x-company-id": co.id });
    assert.deepEqual(rooms.groups.map((g) => [g.title, g.members.includes("ana")]), [["Ops", true]]);

    // Installed packs are listed per company: the new one's list has it.
    await page.click(".pack-result button");
    await page.selectOption("#company-switch", co.id);
    await eventually(async () => (await page.textContent("ul.installed").catch(() => "")).includes("Ops pack"), "the pack listed as installed");
  } finally {
    await fresh.stop();
  }

  // A workspace file whose content looks like a key is left out and named
  // on the screen; ticked, it goes into the next export.
  const space = join(out, "keys-space");
  mkdirSync(space, { recursive: true });
  writeFileSync(join(space, "config.toml"), 'api_key = "sk-proj-Zq81mXwP0a7LkT2vRb5N9cYdE4hJ6sUo"\n');
  writeFileSync(join(space, "notes.md"), "# Notes\n");
  const made = await harness.api("POST", "/api/workspaces", { name: "Keys", path: space });
  const wid = made.id ?? made.workspace?.id;
  await page.goto(harness.manager + "/#/office/packs");
  await page.waitForSelector(`#pack-export input[name=workspaces-${wid}]`);
  await page.check(`#pack-export input[name=workspaces-${wid}]`);
  const [first] = await Promise.all([page.waitForEvent("download"), page.click("#pack-export button[type=submit]")]);
  const firstZip = join(out, "without-key.zip");
  await first.saveAs(firstZip);
  const path = `files/${wid}/config.toml`;
  await page.waitForSelector("#pack-withheld");
  assert.match(await page.textContent("#pack-withheld"), new RegExp(path.replace(/[.]/g, "\\.")));
  assert.match(await page.textContent("#pack-export [role=status]"), /config\.toml left out: it holds what looks like a provider key/);
  const listed = (zip) => execFileSync("unzip", ["-Z1", zip], { encoding: "utf8" }).split("\n");
  assert.ok(!listed(firstZip).includes(path), "the key file left out");
  assert.ok(listed(firstZip).includes(`files/${wid}/notes.md`));
  await page.check(`#pack-withheld input[name="include-${path}"]`);
  const [second] = await Promise.all([page.waitForEvent("download"), page.click("#pack-export button[type=submit]")]);
  const secondZip = join(out, "with-key.zip");
  await second.saveAs(secondZip);
  assert.ok(listed(secondZip).includes(path), "the chosen file packed");
}
