// The current place: the hash path ("#/settings" -> "/settings"), or the
// tab id of a standalone tab window ("/window/<tab id>").
import { signal } from "@preact/signals";

function hashPath(): string {
  const h = location.hash.replace(/^#/, "");
  return h.startsWith("/") ? h : "/" + h;
}

export const currentPath = signal(hashPath());
window.addEventListener("hashchange", () => (currentPath.value = hashPath()));

export function go(path: string) {
  location.hash = "#" + path;
}

// The tab id when this page is a standalone tab window.
export function standaloneTabId(): string | null {
  const m = location.pathname.match(/^\/window\/([^/]+)\/?$/);
  if (!m) return null;
  try {
    return decodeURIComponent(m[1]);
  } catch {
    return null;
  }
}
