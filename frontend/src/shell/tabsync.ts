// What every open tab of the interface must agree on at once: the company
// chosen and the language (both kept in the page's storage, whose changes
// the other tabs hear of), and remote mode (a tab that saw it change tells
// the others over a channel, and they read it again).
import { companyId, epoch } from "../api/company";
import { lang, LANGS, type Lang } from "../i18n";

const CHANNEL = "pelunox.tabs";
const COMPANY_KEY = "pelunox.company";
const LANG_KEY = "pelunox.lang";

let channel: BroadcastChannel | null = null;

// Another tab changed a stored choice: take it over without storing it anew.
export function storedChoiceChanged(key: string | null, value: string | null) {
  if (key === COMPANY_KEY) {
    const id = value || "";
    if (id === companyId.value) return;
    companyId.value = id;
    epoch.value++;
  } else if (key === LANG_KEY) {
    if (value && (LANGS as string[]).includes(value) && value !== lang.value) lang.value = value as Lang;
  }
}

// Runs `read` for every notice, but never twice at once: notices that come
// while it runs (every tab sends one when a share is granted) make one more
// run after it.
export function coalesced(read: () => Promise<unknown>) {
  let running = false;
  let again = false;
  const run = async () => {
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      do {
        again = false;
        await read().catch(() => {});
      } while (again);
    } finally {
      running = false;
    }
  };
  return run;
}

// `remoteChanged` runs when another tab saw remote mode change.
export function startTabSync(remoteChanged: () => Promise<unknown>) {
  if (typeof addEventListener === "function")
    addEventListener("storage", (ev: StorageEvent) => storedChoiceChanged(ev.key, ev.newValue));
  if (typeof BroadcastChannel === "undefined") return;
  channel = new BroadcastChannel(CHANNEL);
  const read = coalesced(remoteChanged);
  channel.onmessage = (ev) => {
    if (ev.data?.t === "remote") void read();
  };
}

export function tellRemoteChanged() {
  channel?.postMessage({ t: "remote" });
}
