// The application's side-panel tabs (one list for every chat): read once
// the global stream is open, then kept current by its apptab events; read
// again after a reconnect, since nothing is replayed.
import { signal } from "@preact/signals";
import { api, ApiError, path } from "../api/client";
import { globalStream, readWhenOpen } from "../streams/hub";
import { guarded } from "../shell/alert";
import type { TabLike } from "../shell/registry";

export interface Tab extends TabLike {
  app?: string;
  html?: string;
  text?: string;
  markdown?: string;
  // A document is listed without its text, which may be megabytes: its
  // size is given here, and the text read with the tab's own GET.
  text_bytes?: number;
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

// The tab events that came while the list is being read (null when no
// read is under way), the page's own changes among them. Each is applied
// at once, so that the panel follows it, and again on top of the read's
// answer, which may be older than it is (applying what the answer already
// has changes nothing).
let held: [string, any][] | null = null;
// Reads are numbered: an answer older than the one shown would take the
// list back, and the events wait for the latest read.
let latestRead = 0;
let shownRead = 0;

export async function loadTabs() {
  const read = ++latestRead;
  if (!held) held = [];
  let data: any;
  try {
    data = await api.get<any>("/api/tabs");
  } catch (err) {
    if (read !== latestRead) return;
    // The events are in the list already.
    held = null;
    tabsState.value = "error";
    tabsError.value = (err as Error).message;
    return;
  }
  if (read <= shownRead) return;
  shownRead = read;
  tabs.value = Array.isArray(data?.tabs)
    ? data.tabs.filter((x: any) => x && typeof x.id === "string").map((x: Tab) => withText(x))
    : [];
  for (const id of documentTexts.keys()) if (!tabs.value.some((x) => x.id === id)) documentTexts.delete(id);
  activeTab.value = typeof data?.active === "string" ? data.active : "";
  placements.value = data?.placements && typeof data.placements === "object" ? data.placements : {};
  tabsState.value = "live";
  tabsError.value = "";
  if (read !== latestRead) return;
  const events = held || [];
  held = null;
  for (const [type, data] of events) applyTabEvent(type, data);
}

// One change of the list, from the stream or from the page: applied, and
// kept for the answer of a read under way.
function take(type: string, data: any) {
  if (held && type.startsWith("apptab.")) held.push([type, data]);
  applyTabEvent(type, data);
}

// The texts of listed documents, read once per version of the tab (its id
// and updated_at): the list and the events leave them out.
const documentTexts = new Map<string, { version: string; tab: Tab }>();
const reading = new Set<string>();

function versionOf(tab: Tab) {
  return `${tab.id}\u0000${String(tab.updated_at ?? "")}`;
}

// The tab with its document's text when it is known, else as listed (and
// its text asked for).
function withText(tab: Tab): Tab {
  if (typeof tab.text_bytes !== "number" || typeof tab.markdown === "string") {
    // A whole document (a tab's own read, or the answer that opened it,
    // which gives its Markdown as its text) is known for its version.
    const whole = (typeof tab.markdown === "string" && tab.markdown) || (tab.kind === "markdown" && typeof tab.text === "string" && tab.text);
    if (whole) documentTexts.set(tab.id, { version: versionOf(tab), tab });
    return tab;
  }
  const known = documentTexts.get(tab.id);
  if (known && known.version === versionOf(tab)) return { ...tab, text: known.tab.text, markdown: known.tab.markdown };
  void readText(tab);
  // Until the new version's text is in, the one read before is shown: a
  // document does not turn into its bare name while it is read again.
  if (known) return { ...tab, text: known.tab.text, markdown: known.tab.markdown };
  return tab;
}

async function readText(listed: Tab) {
  const version = versionOf(listed);
  if (reading.has(version)) return;
  reading.add(version);
  try {
    const answer = await api.get<{ tab?: Tab }>(path("/api/tabs", listed.id));
    const whole = answer?.tab;
    if (!whole || versionOf(whole) !== version) return;
    documentTexts.set(listed.id, { version, tab: whole });
    // Still listed as it was: shown with its text now.
    const list = tabs.value;
    const i = list.findIndex((x) => x.id === listed.id && versionOf(x) === version);
    if (i < 0) return;
    const next = list.slice();
    next[i] = { ...list[i], text: whole.text, markdown: whole.markdown };
    tabs.value = next;
  } catch (err) {
    // A tab closed meanwhile has nothing to show; anything else is said.
    if (!(err instanceof ApiError && err.status === 404)) tabsError.value = (err as Error).message;
  } finally {
    reading.delete(version);
  }
}

function upsert(tab: Tab) {
  const list = tabs.value.slice();
  const i = list.findIndex((x) => x.id === tab.id);
  const shown = withText(tab);
  if (i >= 0) list[i] = shown;
  else list.push(shown);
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
      documentTexts.delete(id);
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

// Starts following the list; returns what stops it. The manager feeds a
// stream from before it answers it: the list read once the stream is open
// misses nothing (read while the stream was still being answered, it lost
// a tab opened in between). A stream that fails or is slow to open does
// not hold the panel back: the list is read then, and again once it opens.
let watching = 0;
export function watchTabs(): () => void {
  const g = globalStream();
  let stopped = false;
  watching++;
  const offs = TAB_EVENTS.map((type) => g.on(type, (data) => take(type, data)));
  let seen = g.reconnects.value;
  offs.push(g.reconnects.subscribe((n) => {
    if (n === seen) return;
    seen = n;
    void loadTabs();
  }));
  // What comes before the first read is applied again on top of its answer.
  if (!held) held = [];
  g.acquire();
  void (async () => {
    const again = await readWhenOpen(g, () => !stopped, loadTabs, () => void loadTabs());
    if (again) offs.push(again);
  })();
  return () => {
    stopped = true;
    watching--;
    offs.forEach((off) => off());
    g.release();
    // A read still under way answers nobody.
    held = null;
    shownRead = latestRead;
  };
}

// The manager's sentence for a document it cannot convert ends with
// advice for the model, which has other tools to read it with; a person
// reads the sentence without it.
const MODEL_ADVICE = / \(fall back to read_document \/ read_file if it is not a supported format\)$/;
export const forPerson = (message: string) => message.replace(MODEL_ADVICE, "");

const sameDocument = (a: Tab, b: Tab) =>
  a.id !== b.id && !!a.url && a.url === b.url && a.app === b.app && a.kind === b.kind && !/^https?:\/\//i.test(a.url);

// A document opened (again): the manager reads it afresh into a tab, and
// any other tab the same file was open in is closed, so that the strip
// holds one tab per document, the one just read.
export async function openDocument(file: string, focus: boolean): Promise<Tab | undefined> {
  let answer: any;
  try {
    answer = await api.post<any>("/api/tabs", { app: "document", path: file, focus });
  } catch (err) {
    if (err instanceof Error) err.message = forPerson(err.message);
    throw err;
  }
  const tab: Tab | undefined = answer?.tab;
  if (!tab || typeof tab.id !== "string") return tab;
  take("apptab.opened", { tab, focus });
  // The list the panel follows, or where none is followed (Files reads a
  // document through a tab, the panel not shown) the manager's.
  let open = tabs.value;
  if (!watching) {
    const listed = await api.get<any>("/api/tabs");
    open = Array.isArray(listed?.tabs) ? listed.tabs.filter((x: any) => x && typeof x.id === "string") : [];
  }
  for (const other of open.filter((x) => sameDocument(x, tab))) {
    try {
      await api.del(path("/api/tabs", other.id));
    } catch (err) {
      // Closed meanwhile (by another page): nothing left to close.
      if (!(err instanceof ApiError && err.status === 404)) throw err;
    }
    take("apptab.closed", { tab_id: other.id });
  }
  if (focus) activeTab.value = tab.id;
  return tab;
}

// What the user asks of a tab. The answers come back as events too; the
// list is changed at once so that the panel follows the click.
export const tabActions = {
  async open(target: string) {
    const text = target.trim();
    if (!text) return;
    if (!/^https?:\/\//i.test(text)) {
      await openDocument(text, true);
      return;
    }
    const answer = await api.post<any>("/api/tabs", { app: "browser", url: text, kind: "url", focus: true });
    if (answer?.tab) take("apptab.opened", { tab: answer.tab, focus: true });
  },
  async activate(id: string) {
    take("apptab.activated", { tab_id: id });
    await api.post(path("/api/tabs", id, "activate"));
  },
  async close(id: string) {
    await api.del(path("/api/tabs", id));
    take("apptab.closed", { tab_id: id });
  },
  async undock(id: string) {
    await api.post(path("/api/tabs", id, "undock"));
    take("apptab.undocked", { tab_id: id });
  },
  async dock(id: string) {
    await api.post(path("/api/tabs", id, "dock"));
    take("apptab.docked", { tab_id: id });
  },
  // The user is done with the browser the agent handed over.
  async endHandoff() {
    handoff.value = "";
    await api.post("/api/browser/handoff/end");
  },
};
