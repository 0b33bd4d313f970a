// A stand-in for EventSource that a test drives frame by frame (hand it to
// setSourceFactory). Every source made since the last reset() is kept, in
// the order they were made.
import type { SourceLike } from "./hub";

export class FakeSource implements SourceLike {
  static all: FakeSource[] = [];
  readyState = 0;
  onopen: ((ev: Event) => void) | null = null;
  onerror: ((ev: Event) => void) | null = null;
  listeners = new Map<string, ((ev: MessageEvent) => void)[]>();
  closed = false;
  constructor(readonly url: string) {
    FakeSource.all.push(this);
  }
  static reset() {
    FakeSource.all = [];
  }
  static last(): FakeSource {
    return FakeSource.all[FakeSource.all.length - 1];
  }
  // The newest source made for `url`.
  static find(url: string): FakeSource | undefined {
    return [...FakeSource.all].reverse().find((s) => s.url === url);
  }
  addEventListener(type: string, fn: (ev: MessageEvent) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) || []), fn]);
  }
  close() {
    this.closed = true;
    this.readyState = 2;
  }
  open() {
    this.readyState = 1;
    this.onopen?.(new Event("open"));
  }
  // One frame of `type`: a string goes as it is (an ill-formed one too),
  // anything else as JSON.
  emit(type: string, data: unknown) {
    const text = typeof data === "string" ? data : JSON.stringify(data);
    for (const fn of this.listeners.get(type) || []) fn(new MessageEvent(type, { data: text }));
  }
  // A connection error; the browser does not retry a closed source.
  fail(closed = false) {
    this.readyState = closed ? 2 : 0;
    this.onerror?.(new Event("error"));
  }
}
