// The shapes of the relay settings and shares, and how a share, a request
// or a connection is named on the page (the relay's frames carry whichever
// of a name, a device and a service the other side gave).
export interface Share {
  service?: string;
  name?: string | null;
  device?: string | null;
  [key: string]: unknown;
}

export interface Bridge {
  mode?: string;
  local_port?: number;
  service?: string;
  connected?: boolean;
  connecting?: boolean;
  system_id?: string;
  instance_id?: string;
  device_name?: string;
  share?: { enabled?: boolean; name?: string; key?: string; pending_requests?: Record<string, unknown>[]; connections?: unknown[] };
  remote?: { host?: string; ssh_port?: number; ssh_user?: string; bridge_port?: number; deployed?: boolean; last_error?: string };
  pelunox?: { enabled?: boolean; service?: string; url?: string; logged_in?: boolean; last_error?: string };
  binary?: unknown;
}

function text(v: unknown): string {
  return typeof v === "string" ? v.trim() : "";
}

// "Name (device)" when both differ, else the first of name, device, service.
export function shareLabel(s: Share): string {
  const name = text(s.name), device = text(s.device), service = text(s.service);
  if (name && device && name !== device) return `${name} (${device})`;
  return name || device || service || "?";
}

// The side that asked or is connected: the requester's own name first.
export function requestLabel(r: Record<string, unknown>): string {
  const name = text(r.requester_name) || text(r.name);
  const device = text(r.requester_device) || text(r.device);
  const service = connectionService(r);
  const main = name || device || service || "?";
  return device && device !== main ? `${main} (${device})` : main;
}

// A request of an installation granted a connection before: the name it
// had then and when ("at", as the manager wrote it); null for a new one.
export function grantedBefore(r: Record<string, unknown>): { name: string; at: string } | null {
  const g = r.granted_before;
  if (!g || typeof g !== "object" || Array.isArray(g)) return null;
  const o = g as Record<string, unknown>;
  const at = text(o.at);
  return at ? { name: text(o.name), at } : null;
}

// The service a connection is ended by.
export function connectionService(r: Record<string, unknown>): string {
  return text(r.requester_service) || text(r.service);
}
