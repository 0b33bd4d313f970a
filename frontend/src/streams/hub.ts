// The manager's event streams: the global one, one per open session and one
// per open room, each a single EventSource however many screens listen.
// Nothing is replayed after a reconnect, so every reconnect is announced and
// the screens read their state again. Types nobody listens to are ignored.
import { signal, type Signal } from "@preact/signals";
import { credentialLost, onCredentialLost, probeCredential } from "../api/credential";
import { browserWorld, TabRelay } from "./tabs";

export type ConnectionState = "connecting" | "live" | "lost";
export type Handler = (data: any, type: string) => void;

// The global and session streams send a heartbeat every 15 s; twice that
// without any frame means the connection is gone even if the socket is not.
export const HEARTBEAT_TIMEOUT_MS = 35_000;
// A stream the server ended (or refused) is opened again after this long.
export const RETRY_MS = 2_000;

// What a stream needs from the browser; tests hand in their own.
export interface SourceLike {
  addEventListener(type: string, fn: (ev: MessageEvent) => void): void;
  close(): void;
  readyState: number;
  onopen: ((ev: Event) => void) | null;
  onerror: ((ev: Event) => void) | null;
}
export type SourceFactory = (url: string) => SourceLike;
// The tabs of a browser share one set of connections (see tabs.ts); a
// browser without Web Locks gives each tab its own.
let relay: TabRelay | null | undefined;
function tabRelay() {
  if (relay === undefined) {
    const world = browserWorld();
    relay = world ? new TabRelay(world) : null;
  }
  return relay;
}
let makeSource: SourceFactory = (url) => {
  const shared = tabRelay();
  return shared ? shared.open(url) : (new EventSource(url) as unknown as SourceLike);
};
export function setSourceFactory(f: SourceFactory) {
  makeSource = f;
  relay = null;
}

export class Stream {
  readonly state: Signal<ConnectionState> = signal("connecting");
  // Counts the connections made since the first; a screen that reads state
  // re-reads it whenever this grows.
  readonly reconnects = signal(0);
  private source: SourceLike | null = null;
  private handlers = new Map<string, Set<Handler>>();
  private hooked = new Set<string>();
  private watchdog: ReturnType<typeof setTimeout> | null = null;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private opened = false;
  private users = 0;

  constructor(
    readonly url: string,
    private readonly heartbeat: boolean,
    // Where the connection comes from: the page's own factory unless given.
    private readonly make: SourceFactory = (u) => makeSource(u),
  ) {}

  // Listens to one event type; returns the function that stops it.
  on(type: string, fn: Handler): () => void {
    let set = this.handlers.get(type);
    if (!set) this.handlers.set(type, (set = new Set()));
    set.add(fn);
    if (this.source) this.hook(this.source, type);
    return () => set!.delete(fn);
  }

  acquire() {
    if (this.users++ === 0) this.connect();
  }

  release() {
    if (--this.users > 0) return;
    this.users = 0;
    this.stop();
  }

  private connect() {
    this.clearTimers();
    // Without a credential the manager knows, asking again is of no use.
    if (credentialLost.value) {
      this.halt();
      return;
    }
    const source = this.make(this.url);
    this.source = source;
    this.hooked.clear();
    for (const type of this.handlers.keys()) this.hook(source, type);
    source.addEventListener("__heartbeat", () => this.alive());
    source.onopen = () => {
      if (this.source !== source) return;
      this.state.value = "live";
      this.armWatchdog();
      if (this.opened) this.reconnects.value++;
      this.opened = true;
    };
    source.onerror = () => {
      if (this.source !== source) return;
      this.state.value = "lost";
      // A closed source (the server refused or ended it) is not retried by
      // the browser: open a new one, unless the refusal was of the page's
      // credential (the question comes back before the retry is due).
      if (source.readyState === 2) {
        this.scheduleRetry();
        void probeCredential();
      }
    };
  }

  private hook(source: SourceLike, type: string) {
    if (this.hooked.has(type)) return;
    this.hooked.add(type);
    source.addEventListener(type, (ev) => {
      if (this.source !== source) return;
      this.alive();
      let data: unknown = null;
      try {
        data = ev.data ? JSON.parse(ev.data) : null;
      } catch {
        return;
      }
      for (const fn of [...(this.handlers.get(type) || [])]) fn(data, type);
    });
  }

  private alive() {
    if (this.state.value !== "live") {
      this.state.value = "live";
    }
    this.armWatchdog();
  }

  private armWatchdog() {
    if (!this.heartbeat) return;
    if (this.watchdog) clearTimeout(this.watchdog);
    this.watchdog = setTimeout(() => {
      // Silent for too long: start over (the reconnect re-reads).
      this.state.value = "lost";
      this.source?.close();
      this.scheduleRetry();
    }, HEARTBEAT_TIMEOUT_MS);
  }

  private scheduleRetry() {
    if (this.retry) return;
    this.retry = setTimeout(() => {
      this.retry = null;
      if (this.users > 0) this.connect();
    }, RETRY_MS);
  }

  private clearTimers() {
    if (this.watchdog) clearTimeout(this.watchdog);
    if (this.retry) clearTimeout(this.retry);
    this.watchdog = this.retry = null;
  }

  // Opens the connection again now (when in use); its opening counts as a
  // reconnect, so the screens read again.
  restart() {
    if (this.users === 0) return;
    const opened = this.opened;
    this.stop();
    this.opened = opened;
    this.connect();
  }

  // Ends the connection for good: the page's credential is gone.
  halt() {
    this.close("lost");
  }

  private stop() {
    this.opened = false;
    this.close("connecting");
  }

  private close(state: ConnectionState) {
    this.clearTimers();
    this.source?.close();
    this.source = null;
    this.state.value = state;
  }
}

const streams = new Map<string, Stream>();
onCredentialLost(() => {
  for (const s of streams.values()) s.halt();
});

function stream(url: string, heartbeat: boolean): Stream {
  let s = streams.get(url);
  if (!s) streams.set(url, (s = new Stream(url, heartbeat)));
  return s;
}

// Every global event type; plugins may publish any name here.
export function globalStream(): Stream {
  return stream("/api/events", true);
}

export function sessionStream(sid: string): Stream {
  return stream("/api/sessions/" + encodeURIComponent(sid) + "/events", true);
}

// Rooms send keep-alive comments only, no heartbeat.
export function roomStream(gid: string): Stream {
  return stream("/api/groups/" + encodeURIComponent(gid) + "/events", false);
}

// Answers true once the stream is open, false when it fails first or is
// not open within the limit.
function streamOpen(stream: Stream, limitMs: number) {
  return new Promise<boolean>((resolve) => {
    let done = false;
    let off: (() => void) | null = null;
    const finish = (live: boolean) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve(live);
      // The signal calls back at once when it already has its answer,
      // before `off` is known.
      queueMicrotask(() => off?.());
    };
    const timer = setTimeout(() => finish(false), limitMs);
    off = stream.state.subscribe((s) => {
      if (s !== "connecting") finish(s === "live");
    });
  });
}

// Calls `fn` the first time the stream is open (at once when it is).
function whenLive(stream: Stream, fn: () => void) {
  let called = false;
  return stream.state.subscribe((s) => {
    if (s === "live" && !called) {
      called = true;
      fn();
    }
  });
}

// How long a first read waits for its stream to open.
const STREAM_WAIT_MS = 5000;

// The first read of what a stream keeps current, made once the stream is
// open: the manager feeds a stream from before it answers it, so nothing
// falls between the read and the stream. A stream that fails or is slow to
// open does not hold the reader back: `read` runs then, and `again` once the
// stream opens. `current` says whether the reader still wants either.
// Answers what stops the wait for `again`, when there is one.
export async function readWhenOpen(stream: Stream, current: () => boolean, read: () => Promise<void>,
  again: () => void): Promise<(() => void) | null> {
  const open = await streamOpen(stream, STREAM_WAIT_MS);
  if (!current()) return null;
  await read();
  if (open || !current()) return null;
  return whenLive(stream, () => {
    if (current()) again();
  });
}

// Closes every stream (a switch to or from remote mode changes their source).
// `source` names where the answers now come from, so that the tabs that see
// the same change open the shared connections once.
export function reopenAll(source = "") {
  if (relay) relay.restart(source);
  for (const s of streams.values()) s.restart();
}
