// Preact hooks over the stream hub: listen while mounted, and read a
// screen's data with its loading / error / live states, again after every
// reconnect of the streams it depends on.
import { useEffect, useLayoutEffect, useRef, useState, useCallback } from "preact/hooks";
import { epoch } from "../api/company";
import { globalStream, type Handler, type Stream } from "./hub";

// Holds `stream` open while the component is mounted and calls `fn` for
// each of `types`.
export function useEvents(stream: Stream | null, types: string[], fn: Handler) {
  const latest = useRef(fn);
  latest.current = fn;
  const key = types.join(",");
  useEffect(() => {
    if (!stream) return;
    stream.acquire();
    const offs = types.map((t) => stream.on(t, (d, ty) => latest.current(d, ty)));
    return () => {
      offs.forEach((off) => off());
      stream.release();
    };
  }, [stream, key]);
}

export type Loaded<T> =
  | { state: "loading"; data?: T }
  | { state: "error"; error: string; data?: T }
  | { state: "live"; data: T };

// Runs `read` now, when `deps` change, after each reconnect of the global
// stream (or the streams given) and when the answers change source (the
// epoch); `reload` runs it again by hand.
export function useLive<T>(read: () => Promise<T>, deps: unknown[], streams: Stream[] = [globalStream()]) {
  const [loaded, setLoaded] = useState<Loaded<T>>({ state: "loading" });
  const run = useRef(0);
  const reload = useCallback(async () => {
    const mine = ++run.current;
    try {
      const data = await read();
      if (mine === run.current) setLoaded({ state: "live", data });
    } catch (err) {
      if (mine === run.current) setLoaded((old) => ({ state: "error", error: (err as Error).message, data: old.data }));
    }
  }, deps);
  // The read starts as soon as the screen is in the page, not a frame
  // later (a plain effect waits for the next paint).
  useLayoutEffect(() => {
    setLoaded((old) => (old.state === "loading" && old.data === undefined ? old : { state: "loading" }));
    reload();
  }, [reload]);
  const counts = streams.map((s) => s.reconnects.value).join(",") + "/" + epoch.value;
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    reload();
  }, [counts]);
  useLayoutEffect(() => {
    for (const s of streams) s.acquire();
    return () => streams.forEach((s) => s.release());
  }, [streams.map((s) => s.url).join(",")]);
  return { ...loaded, reload, set: (data: T) => setLoaded({ state: "live", data }) };
}
