// Which rows of a long list to draw: those in view and a few on each side.
export const ROW_HEIGHT = 26;

export function visibleRange(count: number, scrollTop: number, height: number, overscan = 10): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + height) / ROW_HEIGHT) + overscan);
  return [first, Math.max(first, last)];
}

// The folder that holds a path, for paths as the manager gives them.
export function parentOf(p: string): string {
  const trimmed = p.length > 1 ? p.replace(/[\\/]+$/, "") : p;
  const at = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  if (at < 0) return trimmed;
  if (at === 0) return "/";
  if (/^[A-Za-z]:$/.test(trimmed.slice(0, at))) return trimmed.slice(0, at + 1);
  return trimmed.slice(0, at);
}

export function baseName(p: string): string {
  const trimmed = p.replace(/[\\/]+$/, "");
  return trimmed.slice(Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\")) + 1);
}
