import { afterEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { UpdateNotice } from "./updates";
import { CredentialLost } from "./App";
import { credentialLost } from "../api/credential";
import { waitForHealth } from "./pages/Reset";
import "./index";

async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 5)));
  expect(check(), document.body.innerHTML).toBe(true);
}

afterEach(() => {
  delete window.__PELUNOX__;
  document.body.replaceChildren();
  vi.unstubAllGlobals();
});

describe("updates", () => {
  it("stay hidden without the desktop bridge", async () => {
    const root = document.body.appendChild(document.createElement("div"));
    await act(() => render(<UpdateNotice />, root));
    expect(root.innerHTML).toBe("");
  });

  it("offer the new version, install it with the window's progress, and show a failure", async () => {
    const calls: string[] = [];
    let fail = true;
    window.__PELUNOX__ = {
      desktop: true,
      invoke: async (cmd: string) => {
        calls.push(cmd);
        if (cmd === "check_for_update_startup") return { available: true, version: "2.4.0", notes: "Faster start" };
        if (cmd === "install_update" && fail) throw "download failed: connection reset";
        return { status: "installed" };
      },
    };
    const root = document.body.appendChild(document.createElement("div"));
    await act(() => render(<UpdateNotice />, root));
    await until(() => !!root.textContent?.includes("2.4.0"));
    const button = () => root.querySelector("#update-notice button:not(.icon)") as HTMLButtonElement;
    await act(() => button().click());
    await until(() => !!root.textContent?.includes("download failed: connection reset"));
    fail = false;
    await act(() => button().click());
    // The window reports progress as a fraction.
    await act(() => {
      window.dispatchEvent(new CustomEvent("update://progress", { detail: { phase: "installing", percent: 0.4 } }));
    });
    const bar = root.querySelector("progress") as HTMLProgressElement;
    expect(bar.value).toBeCloseTo(0.4);
    expect(root.textContent).toContain("Installing");
    expect(calls).toEqual(["check_for_update_startup", "install_update", "install_update"]);
  });
});

describe("after a reset", () => {
  it("waits for the old manager to go, then for the new one to answer", async () => {
    // The old manager answers twice more, is gone for three polls, then the
    // new one answers.
    const script = [true, true, false, false, false, true];
    let polls = 0;
    vi.stubGlobal("fetch", async () => {
      const up = script[Math.min(polls++, script.length - 1)];
      if (!up) throw new TypeError("Failed to fetch");
      return new Response('{"status":"ok"}', { status: 200 });
    });
    await waitForHealth(0, async () => {});
    expect(polls).toBe(6);
  });
});

describe("a credential the manager refused", () => {
  afterEach(() => {
    credentialLost.value = false;
  });

  it("is opened again by the desktop window itself, and by the user elsewhere", async () => {
    const calls: string[] = [];
    const root = document.body.appendChild(document.createElement("div"));
    await act(() => render(<CredentialLost />, root));
    expect(root.innerHTML).toBe("");
    await act(() => {
      credentialLost.value = true;
    });
    expect(root.querySelector("#credential-lost code")?.textContent).toBe("pelunox web");
    expect(root.querySelector("#credential-lost button")).toBeNull();

    window.__PELUNOX__ = {
      desktop: true,
      invoke: async (cmd: string) => {
        calls.push(cmd);
        return null;
      },
    };
    await act(() => render(<CredentialLost />, document.body.appendChild(document.createElement("div"))));
    const button = document.querySelector("#credential-lost button") as HTMLButtonElement;
    expect(button.textContent).toBe("Open again");
    await act(() => button.click());
    expect(calls).toEqual(["reopen_interface"]);
  });
});
