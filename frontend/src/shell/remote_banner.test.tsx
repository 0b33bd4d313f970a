import { describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { setSourceFactory, type SourceLike } from "../streams/hub";
import { App } from "./App";
import { readRemote } from "./platform";
import "./index";

setSourceFactory((url) => {
  const s: SourceLike & { url: string } = {
    url, readyState: 1, onopen: null, onerror: null,
    addEventListener: () => {},
    close() {},
  };
  queueMicrotask(() => s.onopen?.(new Event("open")));
  return s;
});

async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 5)));
  expect(check()).toBe(true);
}

describe("the remote-mode banner", () => {
  it("says the remote manager is reconnecting, then why remote mode ended, until dismissed", async () => {
    let status: unknown = { active: true, service: "svc-1", share: { name: "Office PC", reconnecting: true } };
    vi.stubGlobal("fetch", async (path: string) => {
      const answers: Record<string, unknown> = {
        "/api/health": { status: "ok", role: "manager" },
        "/api/settings/modules": { modules: {} },
        "/api/companies": { companies: [{ id: "default", name: "Default" }], multi: false },
        "/api/remote/status": status,
      };
      return new Response(JSON.stringify(answers[path] ?? {}), { status: 200 });
    });
    const root = document.createElement("div");
    document.body.append(root);
    await act(() => render(<App />, root));
    const banner = () => root.querySelector("#remote-banner");
    await until(() => banner()?.getAttribute("data-state") === "reconnecting");
    expect(banner()!.textContent).toContain("Office PC");
    expect(banner()!.textContent).toContain("The remote manager is reconnecting");

    status = { active: true, service: "svc-1", share: { name: "Office PC" } };
    await act(() => readRemote());
    expect(banner()!.getAttribute("data-state")).toBe("on");
    expect(banner()!.textContent).not.toContain("reconnecting");

    status = { active: false, reason: "the owner no longer shares this installation" };
    await act(() => readRemote());
    expect(banner()!.getAttribute("data-state")).toBe("ended");
    expect(banner()!.textContent).toContain("Remote mode ended: the owner no longer shares this installation.");
    await act(() => (banner()!.querySelector("button") as HTMLButtonElement).click());
    expect(banner()).toBeNull();
    // Read again (a reconnect of the stream): what was dismissed stays so.
    await act(() => readRemote());
    expect(banner()).toBeNull();
    vi.unstubAllGlobals();
  });
});
