// What the automation screens share: the workspaces of the company (the
// workflow and channel routes are addressed through one) and the one the
// user works in, kept across visits.
import { signal } from "@preact/signals";
import { api } from "../api/client";

export interface Workspace {
  id: string;
  name: string;
  path: string;
}

const KEY = "pelunox.automation.workspace";

function stored(): string {
  try {
    return localStorage.getItem(KEY) || "";
  } catch {
    return "";
  }
}

export const workspaces = signal<Workspace[]>([]);
export const workspaceId = signal<string>(stored());

export function chooseWorkspace(id: string) {
  workspaceId.value = id;
  try {
    localStorage.setItem(KEY, id);
  } catch {
    // Kept for this visit.
  }
}

export async function loadWorkspaces(): Promise<Workspace[]> {
  const list = (await api.get<Workspace[]>("/api/workspaces")) || [];
  workspaces.value = list;
  if (!list.some((w) => w.id === workspaceId.value)) chooseWorkspace(list[0]?.id || "");
  return list;
}

export function workspacePath(wid: string, ...rest: string[]): string {
  return ["/api/workspaces", wid, ...rest].map((p, i) => (i === 0 ? p : encodeURIComponent(p))).join("/");
}
