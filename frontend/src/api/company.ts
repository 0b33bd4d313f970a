// The company the interface works in. Company-scoped calls carry it in the
// "x-company-id" header; no choice (or "default") sends no header, which the
// manager reads as the default company.
import { signal } from "@preact/signals";

const KEY = "pelunox.company";

function stored(): string {
  try {
    return localStorage.getItem(KEY) || "";
  } catch {
    return "";
  }
}

export const companyId = signal<string>(stored());

// Grows whenever every screen must read again because the answers change
// source (a company switch, remote mode entered or left); useLive reads
// again on its own.
export const epoch = signal(0);

export function chooseCompany(id: string) {
  companyId.value = id === "default" ? "" : id;
  try {
    if (companyId.value) localStorage.setItem(KEY, companyId.value);
    else localStorage.removeItem(KEY);
  } catch {
    // A page without storage keeps the choice for this visit only.
  }
}

// The route families whose answers depend on the company.
const SCOPED = [
  "/api/staff", "/api/groups", "/api/routines", "/api/skills", "/api/workflows", "/api/secretary",
  "/api/memory", "/api/memories", "/api/channels", "/api/workspaces", "/api/addons",
];

export function companyScoped(path: string): boolean {
  return SCOPED.some((p) => path === p || path.startsWith(p + "/") || path.startsWith(p + "?"));
}
