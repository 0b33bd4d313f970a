// The application's side-panel tabs (one list for every chat): read once,
// then kept current by the global stream's apptab events; read again after
// a reconnect, since nothing is replayed.
import { signal } from "@preact/signals";
import { api, path } from "../api/client";
import { globalStream } from "../streams/hub";
import { guarded } from "../shell/alert";
import type { TabLike } from "../shell/registry";

export interface Tab extends TabLike {
  app?: string;
  html?: string;
  text?: string;
  markdown?: string;
  results?: { title?: string; url?: string; snippet?: string }[];
  status?: string;
  message?: string;
}

export const tabs = signal<Tab[]>([]);
export const activeTab = signal<string>("");
// Tab id -> "strip" or "window".
export const placements = signal<Record<string, string>>({});
export const tabsState = signal<"loading" | "error" | "live">("loading");
export const tabsError = signal("");
// Why the agent handed the browser over, while it waits for the user.
export const handoff = signal("");

export async function loadTabs() {
  try {
    const data = await api.get<any>("/api/tabs");
    tabs.value = Array.isArray(data?.tabs) ? data.tabs.filter((x: any) => x && typeof x.id === "string") : [];
    activeTab.value = typeof data?.active === "string" ? data.active : "";
    placements.value = data?.placements && typeof data.placements === "object" ? data.placements : {};
    tabsState.value = "live";
    tabsError.value = "";
  } catch (err) {
    tabsState.value = "error";
    tabsError.value = (err as Error).message;
  }
}

function upsert(tab: Tab) {
  const list = tabs.value.slice();
  const i = list.findIndex((x) => x.id === tab.id);
  if (i >= 0) list[i] = tab;
  else list.push(tab);
  tabs.value = list;
}

// One apptab event applied to the list.
export function applyTabEvent(type: string, data: any) {
  if (!data || typeof data !== "object") return;
  switch (type) {
    case "apptab.opened":
    case "apptab.updated":
      if (data.tab && typeof data.tab.id === "string") {
        upsert(data.tab);
        if (!(data.tab.id in placements.value)) placements.value = { ...placements.value, [data.tab.id]: "strip" };
        if (data.focus) activeTab.value = data.tab.id;
      }
      break;
    case "apptab.closed": {
      const id = data.tab_id || data.tab?.id;
      tabs.value = tabs.value.filter((x) => x.id !== id);
      if (activeTab.value === id) activeTab.value = tabs.value[tabs.value.length - 1]?.id || "";
      break;
    }
    case "apptab.activated":
      activeTab.value = String(data.tab_id || "");
      break;
    case "apptab.docked":
    case "apptab.undocked":
      placements.value = { ...placements.value, [String(data.tab_id)]: type === "apptab.docked" ? "strip" : "window" };
      break;
    case "browser.handoff.started":
      handoff.value = typeof data.reason === "string" && data.reason ? data.reason : " ";
      guarded(loadTabs)();
      break;
  }
}

const TAB_EVENTS = ["apptab.opened", "apptab.updated", "apptab.closed", "apptab.activated", "apptab.docked",
  "apptab.undocked", "browser.handoff.started"];

// Starts following the list; returns what stops it.
export function watchTabs(): () => void {
  const g = globalStream();
  g.acquire();
  const offs = TAB_EVENTS.map((type) => g.on(type, (data) => applyTabEvent(type, data)));
  let seen = g.reconnects.value;
  offs.push(g.reconnects.subscribe((n) => {
    if (n === seen) return;
    seen = n;
    void loadTabs();
  }));
  void loadTabs();
  return () => {
    offs.forEach((off) => off());
    g.release();
  };
}

// What the user asks of a tab. The answers come back as events too; the
// list is changed at once so that the panel follows the click.
export const tabActions = {
  async open(target: string) {
    const text = target.trim();
    if (!text) return;
    const body = /^https?:\/\//i.test(text)
      ? { app: "browser", url: text, kind: "url", focus: true }
      : { app: "document", path: text, focus: true };
    const answer = await api.post<any>("/api/tabs", body);
    if (answer?.tab) applyTabEvent("apptab.opened", { tab: answer.tab, focus: true });
  },
  async activate(id: string) {
    activeTab.value = id;
    await api.post(path("/api/tabs", id, "activate"));
  },
  async close(id: string) {
    await api.del(path("/api/tabs", id));
    applyTabEvent("apptab.closed", { tab_id: id });
  },
  async undock(id: string) {
    await api.post(path("/api/tabs", id, "undock"));
    applyTabEvent("apptab.undocked", { tab_id: id });
  },
  async dock(id: string) {
    await api.post(path("/api/tabs", id, "dock"));
    applyTabEvent("apptab.docked", { tab_id: id });
  },
  // The user is done with the browser the agent handed over.
  async endHandoff() {
    handoff.value = "";
    await api.post("/api/browser/handoff/end");
  },
};
