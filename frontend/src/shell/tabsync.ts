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

// `remoteChanged` runs when another tab saw remote mode change.
export function startTabSync(remoteChanged: () => void) {
  if (typeof addEventListener === "function")
    addEventListener("storage", (ev: StorageEvent) => storedChoiceChanged(ev.key, ev.newValue));
  if (typeof BroadcastChannel === "undefined") return;
  channel = new BroadcastChannel(CHANNEL);
  channel.onmessage = (ev) => {
    if (ev.data?.t === "remote") remoteChanged();
  };
}

export function tellRemoteChanged() {
  channel?.postMessage({ t: "remote" });
}
