// What the shell knows about the manager: reachability, module switches,
// companies and remote mode. Read at start and after every reconnect of the
// global stream; module switches also change live, and remote mode as soon
// as any tab sees it change.
import { signal } from "@preact/signals";
import { api } from "../api/client";
import { companyId, chooseCompany, epoch } from "../api/company";
import { globalStream, reopenAll } from "../streams/hub";
import type { ModuleFlag } from "./registry";
import { startTabSync, tellRemoteChanged } from "./tabsync";

export type Modules = Partial<Record<ModuleFlag, boolean>>;
export interface Company {
  id: string;
  name?: string;
  [key: string]: unknown;
}
export interface RemoteStatus {
  active: boolean;
  service?: string;
  share?: { name?: string; title?: string; reconnecting?: boolean; [key: string]: unknown } | null;
  // Why remote mode ended without the user leaving it.
  reason?: string;
}

export const modules = signal<Modules>({});
export const companies = signal<{ companies: Company[]; multi: boolean }>({ companies: [], multi: false });
export const remote = signal<RemoteStatus>({ active: false });
// The reason for the end of remote mode that the user has dismissed.
export const remoteEndSeen = signal("");
export const reachable = signal<"unknown" | "yes" | "no">("unknown");
export { epoch };

export async function readModules() {
  const answer = await api.get<{ modules?: Modules }>("/api/settings/modules");
  modules.value = answer?.modules || {};
}

export async function readCompanies() {
  const answer = await api.get<{ companies?: Company[]; multi?: boolean }>("/api/companies");
  const list = Array.isArray(answer?.companies) ? answer.companies : [];
  companies.value = { companies: list, multi: !!answer?.multi };
  // A company that is gone is no longer chosen.
  if (companyId.value && !list.some((c) => c.id === companyId.value)) chooseCompany("default");
}

// While remote mode is on the global stream is the remote manager's: this
// installation's own news of the share (reconnecting, gone) is read here.
const REMOTE_CHECK_MS = 5000;
let remoteCheck: ReturnType<typeof setInterval> | undefined;
function watchRemote() {
  if (remote.value.active && remoteCheck === undefined) {
    remoteCheck = setInterval(() => { readRemote().catch(() => {}); }, REMOTE_CHECK_MS);
  } else if (!remote.value.active && remoteCheck !== undefined) {
    clearInterval(remoteCheck);
    remoteCheck = undefined;
  }
}

// `tell`: say so to the other tabs when it changed (not when told by one).
export async function readRemote(tell = true) {
  const status = await api.get<RemoteStatus>("/api/remote/status");
  // Compared with what is shown when the answer comes: of reads that cross,
  // only the first sees the change.
  const before = remote.value.active;
  remote.value = status && typeof status === "object" ? status : { active: false };
  watchRemote();
  if (before !== remote.value.active) {
    switched();
    if (tell) tellRemoteChanged();
  }
}

// Every list changes source: the streams open again and the views read.
export function switched() {
  reopenAll(remote.value.active ? "remote:" + (remote.value.service ?? "") : "local");
  epoch.value++;
}

export async function leaveRemote() {
  await api.post("/api/remote/deactivate");
  await readRemote();
}

export function switchCompany(id: string) {
  chooseCompany(id);
  epoch.value++;
}

export async function checkHealth(): Promise<boolean> {
  try {
    await api.get("/api/health");
    reachable.value = "yes";
    return true;
  } catch {
    reachable.value = "no";
    return false;
  }
}

let started = false;
export function startPlatform() {
  if (started) return;
  started = true;
  const g = globalStream();
  g.acquire();
  g.on("modules.updated", (data) => {
    if (data && typeof data.modules === "object") modules.value = data.modules;
  });
  // A share granted or ended may switch remote mode, whichever screen is open.
  for (const type of ["bridge.share.granted", "bridge.share.disconnected"]) g.on(type, () => void readRemote().catch(() => {}));
  startTabSync(() => readRemote(false));
  const readAll = () =>
    Promise.allSettled([checkHealth(), readModules(), readCompanies(), readRemote()]);
  readAll();
  let first = true;
  g.reconnects.subscribe(() => {
    if (first) first = false;
    else readAll();
  });
}
