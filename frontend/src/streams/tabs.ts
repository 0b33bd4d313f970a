// One set of event streams for all the interface's tabs of a browser. A
// browser keeps at most six connections per host, and each stream holds one
// for as long as it is open, so with a stream per tab the sixth tab never
// loaded. Here one tab, the leader (whoever holds a Web Lock), opens the real
// EventSources and relays their frames over a BroadcastChannel; every tab,
// the leader too, reads them through stand-ins that look like an
// EventSource. The leader keeps a stream open while any tab holds it: each
// tab holds a lock of its own for its lifetime, so a tab that is gone
// without a word is found by the locks it no longer holds. When the leader
// goes, the next tab takes over and every tab announces its streams again;
// their stand-ins see the new connection open, which the screens take as a
// reconnect and read again.
import type { SourceLike } from "./hub";

const CHANNEL = "pelunox.streams";
const LEADER_LOCK = "pelunox.streams.leader";
const TAB_LOCK = "pelunox.tab.";
// How often the leader looks for tabs that are gone.
const SWEEP_MS = 5_000;

type Ready = 0 | 1 | 2;
type Msg =
  | { t: "open"; tab: string; key: string; url: string; types: string[] }
  | { t: "types"; tab: string; key: string; url: string; types: string[] }
  | { t: "close"; tab: string; key: string }
  | { t: "restart"; source: string }
  | { t: "leader" }
  | { t: "state"; url: string; ready: Ready }
  | { t: "event"; url: string; type: string; data: string };

// What the relay needs from the browser; tests hand in their own.
export interface TabWorld {
  channel(name: string): { postMessage(m: unknown): void; onmessage: ((ev: { data: any }) => void) | null; close?(): void };
  // Calls `granted` once the named lock is this tab's; it stays held while
  // the page lives.
  hold(name: string, granted: () => void): void;
  // The names of the locks held now.
  held(): Promise<string[]>;
  source(url: string): SourceLike;
}

export function browserWorld(): TabWorld | null {
  const locks = typeof navigator !== "undefined" ? (navigator as any).locks : undefined;
  if (typeof BroadcastChannel === "undefined" || !locks?.request || !locks?.query) return null;
  return {
    channel: (name) => new BroadcastChannel(name) as any,
    hold: (name, granted) => {
      locks.request(name, () => {
        granted();
        return new Promise(() => {});
      }).catch(() => {});
    },
    held: async () => ((await locks.query()).held || []).map((l: { name: string }) => l.name),
    source: (url) => new EventSource(url) as unknown as SourceLike,
  };
}

// What a tab's stream reads: frames and the state of the leader's connection.
class StandIn implements SourceLike {
  readyState: Ready = 0;
  onopen: ((ev: Event) => void) | null = null;
  onerror: ((ev: Event) => void) | null = null;
  private listeners = new Map<string, Set<(ev: MessageEvent) => void>>();

  constructor(
    readonly key: string,
    readonly url: string,
    private readonly relay: TabRelay,
  ) {}

  types() {
    return [...this.listeners.keys()];
  }

  addEventListener(type: string, fn: (ev: MessageEvent) => void) {
    let set = this.listeners.get(type);
    const fresh = !set;
    if (!set) this.listeners.set(type, (set = new Set()));
    set.add(fn);
    if (fresh && this.readyState !== 2) this.relay.wantTypes(this, [type]);
  }

  close() {
    if (this.readyState === 2) return;
    this.readyState = 2;
    this.relay.closed(this);
  }

  frame(type: string, data: string) {
    if (this.readyState === 2) return;
    for (const fn of [...(this.listeners.get(type) || [])]) fn({ data } as MessageEvent);
  }

  state(ready: Ready) {
    if (this.readyState === 2 || ready === this.readyState) return;
    this.readyState = ready;
    // Ended for good: the stream opens a new one when it wants to go on.
    if (ready === 2) this.relay.closed(this);
    if (ready === 1) this.onopen?.(new Event("open"));
    else this.onerror?.(new Event("error"));
  }
}

// The leader's side: the real connections and which tab holds which.
interface Real {
  url: string;
  source: SourceLike;
  ready: Ready;
  hooked: Set<string>;
  types: Set<string>;
  holders: Map<string, Set<string>>;
}

class Leader {
  private reals = new Map<string, Real>();
  private absent = new Set<string>();
  private source = "";
  private sweeper: ReturnType<typeof setInterval>;

  constructor(
    private readonly world: TabWorld,
    private readonly tab: string,
    private readonly send: (m: Msg) => void,
  ) {
    this.sweeper = setInterval(() => void this.sweep(), SWEEP_MS);
  }

  handle(m: Msg) {
    if (m.t === "open" || m.t === "types") this.hold(m.tab, m.key, m.url, m.types, m.t === "open");
    else if (m.t === "close") this.drop(m.tab, m.key);
    else if (m.t === "restart") this.restart(m.source);
  }

  private hold(tab: string, key: string, url: string, types: string[], opening: boolean) {
    let r = this.reals.get(url);
    if (!r) {
      r = { url, source: null as unknown as SourceLike, ready: 0, hooked: new Set(), types: new Set(), holders: new Map() };
      this.reals.set(url, r);
      this.connect(r);
    } else if (opening && r.ready === 2) {
      // The server ended or refused it: a stream opened anew asks again.
      this.connect(r);
    }
    let keys = r.holders.get(tab);
    if (!keys) r.holders.set(tab, (keys = new Set()));
    keys.add(key);
    for (const type of types) {
      r.types.add(type);
      this.hook(r, type);
    }
    if (opening) this.send({ t: "state", url, ready: r.ready });
  }

  // Many tabs ask at once when they see the answers change source: the
  // first asking for a source makes the connections, the others find them
  // made for it already.
  private restart(source: string) {
    if (source && source === this.source) return;
    this.source = source;
    for (const r of this.reals.values()) this.connect(r);
  }

  private drop(tab: string, key: string) {
    for (const r of this.reals.values()) {
      const keys = r.holders.get(tab);
      if (!keys?.delete(key)) continue;
      if (!keys.size) r.holders.delete(tab);
      if (!r.holders.size) this.end(r);
    }
  }

  private end(r: Real) {
    r.source.close();
    this.reals.delete(r.url);
  }

  private connect(r: Real) {
    r.source?.close();
    const source = this.world.source(r.url);
    r.source = source;
    r.hooked = new Set();
    r.ready = 0;
    this.send({ t: "state", url: r.url, ready: 0 });
    for (const type of r.types) this.hook(r, type);
    source.onopen = () => {
      if (r.source !== source) return;
      r.ready = 1;
      this.send({ t: "state", url: r.url, ready: 1 });
    };
    source.onerror = () => {
      if (r.source !== source) return;
      r.ready = source.readyState === 2 ? 2 : 0;
      this.send({ t: "state", url: r.url, ready: r.ready });
    };
  }

  private hook(r: Real, type: string) {
    if (r.hooked.has(type)) return;
    r.hooked.add(type);
    const source = r.source;
    source.addEventListener(type, (ev) => {
      if (r.source === source) this.send({ t: "event", url: r.url, type, data: ev.data });
    });
  }

  // A tab whose lock is gone in two looks in a row is gone; its holds go
  // with it (two looks, because a new tab may speak before its lock is in).
  private async sweep() {
    let held: Set<string>;
    try {
      held = new Set(await this.world.held());
    } catch {
      return;
    }
    const tabs = new Set<string>();
    for (const r of this.reals.values()) for (const tab of r.holders.keys()) tabs.add(tab);
    const gone = new Set<string>();
    for (const tab of tabs) if (tab !== this.tab && !held.has(TAB_LOCK + tab)) gone.add(tab);
    for (const tab of gone) {
      if (!this.absent.has(tab)) continue;
      for (const r of [...this.reals.values()]) {
        r.holders.delete(tab);
        if (!r.holders.size) this.end(r);
      }
    }
    this.absent = gone;
  }

  stop() {
    clearInterval(this.sweeper);
    for (const r of this.reals.values()) r.source.close();
    this.reals.clear();
  }
}

export class TabRelay {
  readonly tab = Math.random().toString(36).slice(2) + Date.now().toString(36);
  private standIns = new Map<string, StandIn>();
  private count = 0;
  private leader: Leader | null = null;
  private channel;

  constructor(private readonly world: TabWorld) {
    this.channel = world.channel(CHANNEL);
    this.channel.onmessage = (ev) => this.receive(ev.data as Msg);
    world.hold(TAB_LOCK + this.tab, () => {});
    world.hold(LEADER_LOCK, () => this.lead());
    if (typeof addEventListener === "function")
      addEventListener("pagehide", () => {
        for (const s of [...this.standIns.values()]) s.close();
      });
  }

  get leading() {
    return this.leader !== null;
  }

  // A stand-in for an EventSource on `url`.
  open(url: string): SourceLike {
    const s = new StandIn(this.tab + ":" + ++this.count, url, this);
    this.standIns.set(s.key, s);
    this.toLeader({ t: "open", tab: this.tab, key: s.key, url, types: [] });
    return s;
  }

  // Every connection is made again, as the answers now come from `source`
  // (a name of where they come from; "" for a restart in any case).
  restart(source = "") {
    this.toLeader({ t: "restart", source });
  }

  wantTypes(s: StandIn, types: string[]) {
    this.toLeader({ t: "types", tab: this.tab, key: s.key, url: s.url, types });
  }

  closed(s: StandIn) {
    this.standIns.delete(s.key);
    this.toLeader({ t: "close", tab: this.tab, key: s.key });
  }

  private lead() {
    this.leader = new Leader(this.world, this.tab, (m) => {
      this.channel.postMessage(m);
      this.receive(m, true);
    });
    this.channel.postMessage({ t: "leader" } satisfies Msg);
    this.announce();
  }

  private announce() {
    for (const s of this.standIns.values()) this.toLeader({ t: "open", tab: this.tab, key: s.key, url: s.url, types: s.types() });
  }

  private toLeader(m: Msg) {
    if (this.leader) this.leader.handle(m);
    else this.channel.postMessage(m);
  }

  private receive(m: Msg, own = false) {
    if (!m || typeof m !== "object") return;
    switch (m.t) {
      case "state":
        for (const s of [...this.standIns.values()]) if (s.url === m.url) s.state(m.ready);
        break;
      case "event":
        for (const s of [...this.standIns.values()]) if (s.url === m.url) s.frame(m.type, m.data);
        break;
      case "leader":
        if (!own) this.announce();
        break;
      default:
        if (this.leader && !own) this.leader.handle(m);
    }
  }

  stop() {
    this.leader?.stop();
    this.channel.onmessage = null;
    this.channel.close?.();
  }
}
