import { describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { setSourceFactory, type SourceLike } from "../streams/hub";
import { registerRoute } from "./registry";
import { App } from "./App";
import "./index";

// Event sources the test feeds by hand.
const sources: { url: string; emit: (type: string, data: unknown) => void; closed: boolean }[] = [];
setSourceFactory((url) => {
  const listeners = new Map<string, ((ev: MessageEvent) => void)[]>();
  const s: SourceLike & { url: string; emit: (t: string, d: unknown) => void; closed: boolean } = {
    url, readyState: 1, onopen: null, onerror: null, closed: false,
    addEventListener: (t, fn) => listeners.set(t, [...(listeners.get(t) || []), fn]),
    close() {
      this.closed = true;
    },
    emit: (t, d) => (listeners.get(t) || []).forEach((fn) => fn(new MessageEvent(t, { data: JSON.stringify(d) }))),
  };
  sources.push(s);
  queueMicrotask(() => s.onopen?.(new Event("open")));
  return s;
});

async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 5)));
  expect(check()).toBe(true);
}

describe("the shell", () => {
  it("shows remote mode until left, and the entries of the modules switched on, live", async () => {
    let remote = true;
    const posted: string[] = [];
    vi.stubGlobal("fetch", async (path: string, init: RequestInit = {}) => {
      if (init.method === "POST") posted.push(path);
      if (path === "/api/remote/deactivate") remote = false;
      const answers: Record<string, unknown> = {
        "/api/health": { status: "ok", role: "manager" },
        "/api/settings/modules": { modules: { groups_enabled: false, workflows_enabled: true } },
        "/api/companies": { companies: [{ id: "default", name: "Default" }], multi: false },
        "/api/remote/status": remote ? { active: true, service: "svc-1", share: { name: "Office PC" } } : { active: false },
        "/api/remote/deactivate": { ok: true },
      };
      return new Response(JSON.stringify(answers[path] ?? {}), { status: 200 });
    });
    registerRoute({ id: "office", path: "/office", view: () => null, nav: { area: "main", label: "Office", order: 30, module: "groups_enabled" } });
    registerRoute({ id: "flows", path: "/flows", view: () => null, nav: { area: "main", label: "Flows", order: 40, module: "workflows_enabled" } });

    const root = document.createElement("div");
    document.body.append(root);
    await act(() => render(<App />, root));
    const banner = () => root.querySelector("#remote-banner");
    const entries = () => [...root.querySelectorAll("nav[aria-label] a")].map((a) => a.textContent);
    await until(() => !!banner());
    expect(banner()!.textContent).toContain("Office PC");
    expect(entries()).toContain("Flows");
    expect(entries()).not.toContain("Office");

    // Entering remote mode at start opened the streams again: the last one
    // is the live one.
    const global = sources.filter((s) => s.url === "/api/events").at(-1)!;
    await act(() => global.emit("modules.updated", { modules: { groups_enabled: true, workflows_enabled: false } }));
    expect(entries()).toContain("Office");
    expect(entries()).not.toContain("Flows");

    const before = sources.length;
    await act(() => (banner()!.querySelector("button") as HTMLButtonElement).click());
    await until(() => !banner());
    expect(posted).toContain("/api/remote/deactivate");
    // Leaving remote mode opens the streams again: their events come from
    // this installation now.
    expect(global.closed).toBe(true);
    expect(sources.length).toBeGreaterThan(before);
    vi.unstubAllGlobals();
  });
});
