// The desktop window's bridge: commands only the desktop role has, and the
// window events it sends (CustomEvents on window, the payload in `detail`).
// In the web role and in a standalone tab window there is no bridge: the
// features that need it stay hidden.
interface Bridge {
  desktop: boolean;
  apiBase?: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __PELUNOX__?: Bridge;
  }
}

export function isDesktop(): boolean {
  return !!window.__PELUNOX__?.desktop;
}

// Runs a desktop command; rejected with its error text, or when there is no
// bridge.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.__PELUNOX__;
  if (!bridge?.desktop) throw new Error(`"${cmd}" is only available in the desktop window.`);
  try {
    return (await bridge.invoke(cmd, args)) as T;
  } catch (err) {
    throw new Error(typeof err === "string" ? err : (err as Error)?.message || String(err));
  }
}

export type WindowEvent = "update://progress" | "browser://element-picked";

export function onWindowEvent(name: WindowEvent, fn: (detail: any) => void): () => void {
  const listener = (ev: Event) => fn((ev as CustomEvent).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}
