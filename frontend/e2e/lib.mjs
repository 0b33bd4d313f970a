// What the browser scenarios share: the harness (scripted provider and a
// manager, see tests/webui/e2e_harness.cpp), headless chromium through
// playwright-core, and waiting on conditions (never on fixed sleeps).
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";

// Required, not imported: importing the package as a module has node scan
// its bundles for their export names first, a third of a second of CPU in
// every scenario.
export const { chromium } = createRequire(import.meta.url)("playwright-core");

export const CHROMIUM = "/usr/bin/chromium";

// The user's credential of each manager the harnesses started, by its
// address: the scenario's own calls to a manager carry it as the scripts of
// a user do (Authorization: Bearer), unless they name an Authorization.
const credentials = new Map();
const plainFetch = globalThis.fetch;
function credentialOf(url) {
  const text = typeof url === "string" ? url : url instanceof URL ? url.href : url?.url;
  if (typeof text !== "string") return undefined;
  for (const [base, token] of credentials) if (text === base || text.startsWith(base + "/")) return token;
  return undefined;
}
globalThis.fetch = function (input, init = {}) {
  const token = credentialOf(input);
  if (!token) return plainFetch(input, init);
  const headers = new Headers(init.headers || (input instanceof Request ? input.headers : undefined));
  if (!headers.has("authorization")) headers.set("authorization", "Bearer " + token);
  return plainFetch(input, { ...init, headers });
};

// Opens the interface of every manager of the harness in the browser
// context as `pelunox web` does: through a one-time link of the manager's,
// which hands the context the page's cookie. The scenario's own context has
// it already; a context a scenario makes itself starts without it.
export async function openInterfaces(harness, context) {
  for (const base of Object.keys(harness.tokens || {})) {
    const link = (await (await fetch(base + "/api/open-link", { method: "POST" })).json()).url;
    const opened = await context.request.get(link, { maxRedirects: 0 });
    if (opened.status() !== 200) throw new Error(`the one-time link of ${base} answered ${opened.status()}`);
  }
}

// The scenario's browser context: the interface of every harness started
// (before or after, a scenario's second one too) opens in it.
const started = [];
let interfaceContext;
export async function openInterfacesIn(context) {
  interfaceContext = context;
  for (const h of started) await openInterfaces(h, context);
}

// fetch without the credential (what a page or program without it gets).
export const fetchWithoutCredential = plainFetch;

export class Harness {
  static async start(binary) {
    const h = new Harness();
    h.child = spawn(binary, [], { stdio: ["pipe", "pipe", "inherit"] });
    h.lines = [];
    h.waiters = [];
    createInterface({ input: h.child.stdout }).on("line", (line) => {
      let value;
      try {
        value = JSON.parse(line);
      } catch {
        return;
      }
      const w = h.waiters.shift();
      if (w) w(value);
      else h.lines.push(value);
    });
    h.exited = new Promise((resolve) => h.child.on("exit", resolve));
    const first = await h.next();
    if (first.error) throw new Error("the harness did not start: " + first.error);
    Object.assign(h, first);
    for (const [base, token] of Object.entries(first.tokens || {})) credentials.set(base, token);
    started.push(h);
    if (interfaceContext) await openInterfaces(h, interfaceContext);
    return h;
  }
  next() {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve) => this.waiters.push(resolve));
  }
  // A line to the harness and its answer. A manager started again knows
  // none of the pages' keys of the one before: the scenario's context opens
  // the interface again, as the user would, unless `reopen` is false.
  async command(text, { reopen = true } = {}) {
    this.child.stdin.write(text + "\n");
    const answer = await this.next();
    if (answer.error) throw new Error(answer.error);
    if (text === "restart" && reopen && interfaceContext) await openInterfaces(this, interfaceContext);
    return answer;
  }
  // A call to the manager from outside the page.
  async api(method, path, body, headers = {}) {
    const init = { method, headers: { ...headers } };
    if (body !== undefined) {
      init.headers["content-type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const res = await fetch(this.manager + path, init);
    const text = await res.text();
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }
  async stop() {
    if (this.child.exitCode !== null) return;
    this.child.stdin.end();
    const quit = await Promise.race([this.exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 20000))]);
    if (!quit) this.child.kill("SIGTERM");
  }
}

export const BROWSER_ARGS = ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-gpu"];

// The test run's browser (e2e/browser.mjs) when PELUNOX_E2E_BROWSER names
// the file with its address and it answers; a browser of the scenario's own
// otherwise (a scenario run by hand).
export async function launchBrowser() {
  const shared = process.env.PELUNOX_E2E_BROWSER;
  if (shared && existsSync(shared)) {
    try {
      const { endpoint } = JSON.parse(readFileSync(shared, "utf8"));
      return await chromium.connect(endpoint, { timeout: 15000 });
    } catch (err) {
      console.error(`the shared browser did not answer (${err.message}): starting one`);
    }
  }
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: BROWSER_ARGS });
}

export function haveChromium() {
  return existsSync(CHROMIUM);
}

// Polls `check` until it answers something true; the last answer goes into
// the failure.
export async function eventually(check, what, limitMs = 30000) {
  const until = Date.now() + limitMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (err) {
      last = err.message;
    }
    if (Date.now() > until) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Adds the scripted provider with its models by HTTP (for scenarios that
// are not about the providers page).
export async function addProvider(h, models = ["scripted-model"]) {
  const p = await h.api("POST", "/api/providers", { name: "scripted", base_url: h.provider, api_key: "sk-e2e" });
  await h.api("POST", `/api/providers/${encodeURIComponent(p.id)}/models/bulk`, { model_ids: models });
  return p;
}

// Waits until `fn` holds in every one of the pages (tabs of one browser);
// answers how long that took, in milliseconds.
export async function everywhere(pages, fn, arg, what, limitMs = 20000) {
  const start = Date.now();
  try {
    await Promise.all(pages.map((p) => p.waitForFunction(fn, arg, { polling: 25, timeout: limitMs })));
  } catch (err) {
    throw new Error(`${what}: ${err.message}`);
  }
  return Date.now() - start;
}

// Turns the share of the installation whose page this is on under `name`
// (its relay connected first); answers the share's key.
export async function shareFrom(page, base, name) {
  await page.goto(base + "/#/secretary/remote");
  await page.locator('.relay-state[data-connected="true"]').waitFor();
  await page.locator('input[name="share_enabled"]').check();
  await page.locator('input[name="share_name"]').fill(name);
  await page.locator(".share-form button[type=submit]").click();
  return (await page.locator(".share-key").innerText()).trim();
}
