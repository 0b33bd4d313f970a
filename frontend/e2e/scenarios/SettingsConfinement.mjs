// The guard's page says whether the model's commands run confined and what
// that covers, as the manager reports it: where the kernel confines them,
// "Active" with the data folder among the hidden ones (the skills' folders
// inside it still reachable) and the manager's port among the closed ones,
// what their temporary folders and their environment are;
// where it cannot, "Not active" with the reason
// and the promise to ask.
import assert from "node:assert/strict";
import { realpathSync } from "node:fs";
import { join } from "node:path";

export default async function ({ harness, page }) {
  const report = await (await fetch(harness.manager + "/api/guard/confinement")).json();
  await page.goto(harness.manager + "/#/settings/guard");
  const state = await (await page.waitForSelector("#guard-confinement-state")).textContent();
  if (report.active) {
    assert.match(state, /^Active \(Landlock ABI \d+\): /, state);
    const hidden = await page.textContent("#guard-confinement-hidden");
    assert.ok(hidden.includes(realpathSync(join(harness.workdir, "data"))), hidden);
    // The skills' folders inside it stay reachable, and the page says so.
    const skills = realpathSync(join(harness.workdir, "data", "config", "ai", "skills"));
    assert.ok(report.kept.includes(skills), JSON.stringify(report.kept));
    assert.ok((await page.textContent("#guard-confinement-kept")).includes(skills));
    const port = new URL(harness.manager).port;
    const ports = await page.textContent("#guard-confinement-ports");
    assert.match(ports, new RegExp(`\\b${port}\\b`));
    // The block the manager's own services take their ports from.
    assert.ok(report.port_range, JSON.stringify(report));
    assert.ok(ports.includes(`${report.port_range[0]} to ${report.port_range[1]}`), ports);
    // What each promise rests on, as the manager reports it.
    const rests = {
      sockets: { gate: "only those made inside their own world" },
      capabilities: { namespace: "only inside a namespace of their own", dropped: "every one given up for good" },
      signals: { landlock: "among their own processes (Landlock)", gate: "the gate keeps them among their own processes" },
    };
    for (const [part, texts] of Object.entries(rests)) {
      const line = await page.textContent(`#guard-confinement-${part}`);
      assert.ok(texts[report[part]] && line.includes(texts[report[part]]), `${part} ${report[part]}: ${line}`);
    }
    // And what a command rule cannot promise.
    if (report.exec)
      assert.ok(
        (await page.textContent("#guard-confinement-rules-limit")).includes("a program the model writes or builds itself"),
      );
  } else {
    assert.ok(state.startsWith("Not active: this system offers no confinement"), state);
    assert.ok(state.includes(report.reason), state);
    assert.ok(state.includes("is asked about first"), state);
    // Each part that does not hold says why, and that the guard asks.
    for (const [part, holds, why] of [
      ["files", report.files, report.files_reason],
      ["network", report.network, report.network_reason],
    ]) {
      if (holds) continue;
      const line = await page.textContent(`#guard-confinement-${part}`);
      assert.ok(line.includes(why), line);
      assert.ok(line.includes("the guard asks before every command that names them"), line);
    }
  }
  // Their temporary folders and their environment, in every state; the
  // system's temporary folders are never listed as writable.
  const temp = await page.textContent("#guard-confinement-temp");
  const wanted = report.temp === "session" ? /are each chat session's own/
    : report.temp === "tmpdir" ? /writes only its own temporary folder, which TMPDIR names/
      : /the system's, shared with you/;
  assert.match(temp, wanted, temp);
  const env = await page.textContent("#guard-confinement-environment");
  assert.ok(env.startsWith("Environment: they get only PATH, HOME"), env);
  for (const w of report.writable || [])
    assert.ok(!["/tmp", "/var/tmp", "/dev/shm"].some((t) => w === t || w.startsWith(t + "/")), w);
  // The rest of the page is still there.
  await page.waitForSelector("#guard-rules-form");
}
