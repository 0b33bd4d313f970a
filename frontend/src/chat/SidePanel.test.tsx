import { afterEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { PanelToggle, SidePanel, TabView } from "./SidePanel";
import { activeTab, applyTabEvent, placements, tabs, tabsState } from "./tabs";
import { FakeSource } from "../streams/fake_source";
import { setSourceFactory } from "../streams/hub";
import { registerStrings } from "../i18n";
import { en } from "./strings.en";
import { fa } from "./strings.fa";
import { zh } from "./strings.zh";

registerStrings({ en, fa, zh });

afterEach(() => {
  delete window.__PELUNOX__;
  document.body.replaceChildren();
});

const live = { id: "web-7", title: "Shop", url: "https://shop.example/", kind: "url" };

describe("the live browser tab", () => {
  it("reserves its rectangle through the desktop bridge, passes on the picked element and hides when gone", async () => {
    const calls: [string, any][] = [];
    window.__PELUNOX__ = { desktop: true, invoke: async (cmd: string, args?: any) => void calls.push([cmd, args]) };
    const root = document.body.appendChild(document.createElement("div"));
    await act(() => render(<TabView tab={live} />, root));
    expect(calls[0][0]).toBe("browser_view_sync");
    expect(Object.keys(calls[0][1])).toEqual(["x", "y", "width", "height", "visible"]);
    const pick = [...root.querySelectorAll("button")].find((b) => b.textContent === "Pick an element")!;
    await act(() => pick.click());
    expect(calls.map((c) => c[0])).toContain("browser_pick_start");
    await act(() => void window.dispatchEvent(new CustomEvent("browser://element-picked", { detail: { selector: "#buy" } })));
    expect(root.querySelector(".picked")?.textContent).toContain("#buy");
    await act(() => void window.dispatchEvent(new CustomEvent("browser://element-picked", { detail: { cancelled: true } })));
    expect(root.querySelector(".picked")).toBeNull();
    const mode = root.querySelector("select")!;
    mode.value = "window";
    await act(() => void mode.dispatchEvent(new Event("change")));
    expect(calls).toContainEqual(["browser_display_set", { mode: "window" }]);
    await act(() => render(null, root));
    expect(calls[calls.length - 1][0]).toBe("browser_view_hide");
  });

  it("starts at the window's display mode and stops a pick on request", async () => {
    const calls: string[] = [];
    window.__PELUNOX__ = { desktop: true, invoke: async (cmd: string) => (calls.push(cmd), cmd === "browser_display_get" ? "hidden" : null) };
    const root = document.body.appendChild(document.createElement("div"));
    await act(() => render(<TabView tab={live} />, root));
    await act(async () => {});
    expect(root.querySelector("select")!.value).toBe("hidden");
    const button = (label: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === label);
    await act(() => button("Pick an element")!.click());
    await act(async () => {});
    await act(() => button("Stop picking")!.click());
    await act(async () => {});
    expect(calls).toContain("browser_pick_stop");
    expect(button("Pick an element")).toBeTruthy();
  });

  it("is named, not drawn, without the desktop bridge", async () => {
    const root = document.body.appendChild(document.createElement("div"));
    await act(() => render(<TabView tab={live} />, root));
    expect(root.textContent).toContain("desktop app only");
    expect(root.querySelector(".browser-slot")).toBeNull();
  });
});

describe("the tab list", () => {
  it("follows the stream's events", () => {
    tabs.value = [];
    activeTab.value = "";
    placements.value = {};
    applyTabEvent("apptab.opened", { tab: { id: "a", title: "A" }, focus: true });
    applyTabEvent("apptab.opened", { tab: { id: "b", title: "B" }, focus: false });
    expect(activeTab.value).toBe("a");
    applyTabEvent("apptab.updated", { tab: { id: "b", title: "B2" }, focus: true });
    expect(tabs.value.map((x) => x.title)).toEqual(["A", "B2"]);
    expect(activeTab.value).toBe("b");
    applyTabEvent("apptab.undocked", { tab_id: "a" });
    expect(placements.value).toEqual({ a: "window", b: "strip" });
    applyTabEvent("apptab.closed", { tab_id: "b", tab: { id: "b" } });
    expect(tabs.value.map((x) => x.id)).toEqual(["a"]);
    expect(activeTab.value).toBe("a");
    applyTabEvent("apptab.closed", { tab_id: "nope" });
    applyTabEvent("apptab.opened", { tab: null });
    expect(tabs.value.map((x) => x.id)).toEqual(["a"]);
  });

  it("draws a tab opened while the list is still being read, and says it is loading only while it has none", async () => {
    tabs.value = [];
    activeTab.value = "";
    placements.value = {};
    tabsState.value = "loading";
    FakeSource.reset();
    setSourceFactory((url) => new FakeSource(url));
    // The read is never answered.
    vi.stubGlobal("fetch", () => new Promise(() => {}));
    const root = document.body.appendChild(document.createElement("div"));
    try {
      await act(() => render(<><PanelToggle /><SidePanel /></>, root));
      await act(() => FakeSource.find("/api/events")!.open());
      await act(() => root.querySelector<HTMLButtonElement>("#panel-toggle")!.click());
      expect(root.querySelector(".tab-view")!.textContent).toBe("Loading tabs…");
      await act(() => applyTabEvent("apptab.opened", { tab: { id: "n", title: "Groceries", kind: "text", content: "milk, bread" }, focus: true }));
      expect(root.querySelector(".tab-view")!.textContent).toBe("milk, bread");
      // With a tab open the panel still hides, and shows again.
      const toggle = root.querySelector<HTMLButtonElement>("#panel-toggle")!;
      await act(() => toggle.click());
      expect([root.querySelector("#side-panel"), toggle.getAttribute("aria-expanded")]).toEqual([null, "false"]);
      await act(() => toggle.click());
      expect([root.querySelector(".tab-view")?.textContent, toggle.getAttribute("aria-expanded")]).toEqual(["milk, bread", "true"]);
    } finally {
      await act(() => render(null, root));
      vi.unstubAllGlobals();
    }
  });
});
