// One headless chromium for every browser scenario of a test run: starting
// a browser costs about a CPU-second, more than many scenarios spend in it.
// Each scenario still gets a context of its own (its own cookies, storage
// and pages) over its own connection, and closes it when it ends.
//
//   node e2e/browser.mjs start FILE   starts the browser in the background
//                                     and writes its address into FILE
//   node e2e/browser.mjs stop FILE    stops it and removes FILE
//
// The browser also stops when FILE goes, when its own process ends, when
// the program that started it (the test runner) ends, and at the latest
// after a run's longest time, so that nothing is left behind by a run that
// was killed.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, openSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { BROWSER_ARGS, CHROMIUM, chromium, eventually } from "./lib.mjs";

const LONGEST_RUN_MS = 3 * 60 * 60 * 1000;

const [mode, file] = process.argv.slice(2);
if (!["start", "stop", "serve"].includes(mode) || !file) {
  console.error("usage: node e2e/browser.mjs start|stop FILE");
  process.exit(2);
}

// A process that has ended but whose parent has not yet taken its end (a
// zombie, such as the browser's under a reaper that waits for its own
// child first) is gone too.
function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  try {
    return !/^\d+ \(.*\) Z /s.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return true;
  }
}

function running() {
  try {
    const { pid } = JSON.parse(readFileSync(file, "utf8"));
    return alive(pid) ? pid : null;
  } catch {
    return null;
  }
}

if (mode === "start") {
  if (!existsSync(CHROMIUM)) {
    // The scenarios skip themselves then.
    console.log("chromium is not installed: no browser started");
    process.exit(0);
  }
  const old = running();
  if (old) process.kill(old, "SIGTERM");
  rmSync(file, { force: true });
  mkdirSync(dirname(file), { recursive: true });
  // Detached and without this process's output, which the test runner
  // waits on until it closes; what it says goes to a log beside FILE, shown
  // here when the browser does not come up.
  const log = file + ".log";
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), "serve", file, String(process.ppid)], {
    detached: true,
    stdio: ["ignore", "ignore", openSync(log, "w")],
  });
  child.unref();
  let exited = null;
  child.on("exit", (code, signal) => (exited = signal || `exit code ${code}`));
  const until = Date.now() + 120000;
  while (!existsSync(file)) {
    const why = exited ? `the shared browser's process ended (${exited})` :
      Date.now() > until ? "timed out waiting for the shared browser" : null;
    if (why) {
      console.error(`${why}\n${readFileSync(log, "utf8")}`);
      if (!exited) process.kill(child.pid, "SIGTERM");
      process.exit(1);
    }
    await new Promise((done) => setTimeout(done, 50));
  }
  console.log(`browser ${JSON.parse(readFileSync(file, "utf8")).pid} started`);
  process.exit(0);
}

if (mode === "stop") {
  const pid = running();
  rmSync(file, { force: true });
  rmSync(file + ".log", { force: true });
  if (pid) {
    process.kill(pid, "SIGTERM");
    await eventually(() => !alive(pid), "the shared browser to stop", 30000);
  }
  process.exit(0);
}

// serve
const server = await chromium.launchServer({ executablePath: CHROMIUM, headless: true, args: BROWSER_ARGS });
let ending = false;
async function end() {
  if (ending) return;
  ending = true;
  await server.close().catch(() => {});
  rmSync(file, { force: true });
  process.exit(0);
}
process.on("SIGTERM", end);
process.on("SIGINT", end);
server.process().on("exit", end);
setTimeout(end, LONGEST_RUN_MS).unref();
const runner = Number(process.argv[4]);
setInterval(() => {
  if ((!existsSync(file + ".tmp") && !existsSync(file)) || (runner > 1 && !alive(runner))) end();
}, 2000);
writeFileSync(file + ".tmp", JSON.stringify({ pid: process.pid, endpoint: server.wsEndpoint() }));
renameSync(file + ".tmp", file);
