// The conversation drawn as a window over its messages: only the rows in
// view and a screen's height around them are in the page. A row's height
// is measured once it is drawn (and again whenever it changes) and kept;
// rows never drawn count with the average of those measured. The space of
// the rows above and below the window is the list's ::before and ::after
// (their heights are the --above and --below variables).
// Rows built once
// are kept while their message stays the same, so scrolling back to them
// costs no drawing.

// The gap below each message (.message's margin), unless the list says
// otherwise.
const GAP = 12;
const FIRST_GUESS = 100;
// Within this of the end, the view follows what is added there.
const END_SLACK = 24;
// Rows of the margin built per frame at most.
const MARGIN_BUILDS = 4;

export class Rows {
  private ids: string[] = [];
  private at = new Map<string, number>();
  private heights = new Map<string, number>();
  private measured = { sum: 0, count: 0 };
  // offsets[i] is the top of row i; offsets[n] the whole height.
  private offsets = new Float64Array(1);
  private dirty = true;
  // The rows drawn now: ids[first] up to, not including, ids[last].
  private first = 0;
  private last = 0;
  private built = new Map<string, HTMLElement>();
  private sizes: ResizeObserver;
  private queued = 0;
  // Whether the view shows the end (and keeps showing it as rows grow).
  atEnd = true;
  // scrollTop and scrollHeight as the last scroll event found them, or as
  // this class last set them: a move of its own is never the reader's.
  private lastTop = 0;
  private lastHeight = 0;
  // The reader has just turned the wheel up, pressed a key, touched the
  // list or taken its scroll bar.
  private gesture = false;

  constructor(private list: HTMLElement, private build: (id: string) => HTMLElement, private gap = GAP) {
    this.sizes = new ResizeObserver((entries) => this.resized(entries));
    // The list itself shrinks when something beside it grows (the composer,
    // a notice): the end stays in view then too.
    this.sizes.observe(list);
    // Only the reader's move up leaves the end. A scroll event read after
    // the rows below grew (a late font, a row measured anew) finds the view
    // short of the end without anyone having scrolled. When the rows first
    // shrank, the browser itself moved the view up to the new end before
    // they grew: with no gesture of the reader's, that move keeps the end.
    const gesture = () => (this.gesture = true);
    list.addEventListener("wheel", (ev) => ev.deltaY < 0 && gesture(), { passive: true });
    list.addEventListener("touchmove", gesture, { passive: true });
    // A press counts on the scroll bar only (right of the rows' box, or
    // left of it in a right-to-left page).
    list.addEventListener("pointerdown", (ev) => {
      if (ev.offsetX >= list.clientWidth || ev.offsetX < 0) gesture();
    }, { passive: true });
    list.addEventListener("keydown", gesture);
    list.addEventListener("scroll", () => {
      const top = list.scrollTop;
      const height = list.scrollHeight;
      if (height - top - list.clientHeight < END_SLACK) this.atEnd = true;
      else if (top < this.lastTop && (this.gesture || height >= this.lastHeight)) this.atEnd = false;
      this.gesture = false;
      this.lastTop = top;
      this.lastHeight = height;
      this.schedule();
    }, { passive: true });
  }

  // A new list of messages (a session opened or read again): what was
  // built for the old one is dropped; measured heights stay as guesses.
  reset(ids: string[]) {
    for (const node of this.built.values()) this.sizes.unobserve(node);
    this.built.clear();
    this.list.replaceChildren();
    this.first = this.last = 0;
    this.ids = ids.slice();
    this.reindex();
    this.atEnd = true;
    this.update();
  }

  // The same session read again: rows are built anew from its new list,
  // and a reader who has left the end keeps the row at the top of the view
  // where it was.
  replace(ids: string[]) {
    this.layout();
    const top = this.list.scrollTop;
    const anchor = this.atEnd || !this.ids.length ? undefined : this.ids[this.rowAt(top)];
    const within = anchor === undefined ? 0 : top - this.offsets[this.at.get(anchor)!];
    const keep = anchor !== undefined && ids.includes(anchor);
    this.reset(ids);
    if (!keep) return;
    this.atEnd = false;
    this.pad();
    this.scrollTo(this.offsets[this.at.get(anchor!)!] + within);
    this.update();
  }

  // Older rows put before the first: the rows in view stay where they are.
  prepend(ids: string[]) {
    const fresh = ids.filter((id) => !this.at.has(id));
    if (!fresh.length) return;
    this.layout();
    const top = this.list.scrollTop;
    this.ids = fresh.concat(this.ids);
    this.first += fresh.length;
    this.last += fresh.length;
    this.reindex();
    this.layout();
    this.pad();
    if (!this.atEnd) this.scrollTo(top + this.offsets[fresh.length]);
    this.update();
  }

  append(id: string) {
    if (this.at.has(id)) return;
    this.at.set(id, this.ids.length);
    this.ids.push(id);
    this.dirty = true;
    this.update();
  }

  remove(id: string) {
    const i = this.at.get(id);
    if (i === undefined) return;
    this.forget(id);
    this.ids.splice(i, 1);
    if (i < this.first) this.first--;
    if (i < this.last) this.last--;
    this.reindex();
    this.update();
  }

  // The row of a message as it is in the page, or null when out of view
  // (its old row is dropped: it is built again when scrolled to).
  drawn(id: string): HTMLElement | null {
    const i = this.at.get(id);
    if (i !== undefined && i >= this.first && i < this.last) return this.built.get(id) || null;
    this.forget(id);
    return null;
  }

  // Lets go of the rows (the list is leaving the page).
  stop() {
    this.sizes.disconnect();
    if (this.queued) cancelAnimationFrame(this.queued);
    this.queued = 0;
    this.built.clear();
  }

  // Shows the end now and from then on.
  toEnd() {
    this.atEnd = true;
    this.schedule();
  }

  // Shows a message's row at the top of the view.
  reveal(id: string) {
    const i = this.at.get(id);
    if (i === undefined) return;
    this.layout();
    this.atEnd = false;
    this.scrollTo(this.offsets[i]);
    this.update();
  }

  private scrollTo(top: number) {
    this.list.scrollTop = top;
    this.lastTop = this.list.scrollTop;
    this.lastHeight = this.list.scrollHeight;
  }

  private forget(id: string) {
    const node = this.built.get(id);
    if (!node) return;
    this.sizes.unobserve(node);
    node.remove();
    this.built.delete(id);
  }

  private reindex() {
    this.at.clear();
    this.ids.forEach((id, i) => this.at.set(id, i));
    this.dirty = true;
  }

  private guess() {
    return this.measured.count ? this.measured.sum / this.measured.count : FIRST_GUESS;
  }

  private layout() {
    if (!this.dirty) return;
    const n = this.ids.length;
    if (this.offsets.length !== n + 1) this.offsets = new Float64Array(n + 1);
    const guess = this.guess();
    let y = 0;
    for (let i = 0; i < n; i++) {
      this.offsets[i] = y;
      y += this.heights.get(this.ids[i]) ?? guess;
    }
    this.offsets[n] = y;
    this.dirty = false;
  }

  // The row at height y (the last one whose top is at or above it).
  private rowAt(y: number) {
    let lo = 0;
    let hi = this.ids.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.offsets[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    return Math.max(0, lo);
  }

  private schedule() {
    if (this.queued) return;
    this.queued = requestAnimationFrame(() => {
      this.queued = 0;
      this.update();
    });
  }

  private row(id: string) {
    let node = this.built.get(id);
    if (!node) {
      node = this.build(id);
      this.built.set(id, node);
    }
    return node;
  }

  private attach(from: number, to: number, before: Node | null) {
    if (from >= to) return;
    const batch = document.createDocumentFragment();
    for (let i = from; i < to; i++) {
      const node = this.row(this.ids[i]);
      batch.append(node);
      this.sizes.observe(node);
    }
    this.list.insertBefore(batch, before);
  }

  // Draws the rows the view needs and drops the others.
  update() {
    if (!this.list.isConnected) return;
    this.layout();
    const n = this.ids.length;
    const view = this.list.clientHeight || window.innerHeight;
    const total = this.offsets[n];
    const top = this.atEnd ? Math.max(0, total - view) : this.list.scrollTop;
    // The rows in view are drawn now; of the margin around them only a few
    // rows not built yet are built per frame (the rest in the next frames),
    // so that a fast scroll never holds a frame up.
    let from = n ? this.rowAt(top) : 0;
    let to = n ? Math.min(n, this.rowAt(top + view) + 1) : 0;
    const wantFrom = n ? this.rowAt(top - view) : 0;
    const wantTo = n ? Math.min(n, this.rowAt(top + 2 * view) + 1) : 0;
    let budget = MARGIN_BUILDS;
    const cheap = (i: number) => this.built.has(this.ids[i]) || budget-- > 0;
    while (from > wantFrom && cheap(from - 1)) from--;
    while (to < wantTo && cheap(to)) to++;
    if (from > wantFrom || to < wantTo) this.schedule();
    for (let i = this.first; i < this.last; i++) {
      if (i >= from && i < to) continue;
      const node = this.built.get(this.ids[i]);
      if (!node) continue;
      this.sizes.unobserve(node);
      node.remove();
    }
    if (to <= this.first || from >= this.last) {
      this.attach(from, to, null);
    } else {
      this.attach(from, this.first, this.list.firstChild);
      this.attach(this.last, to, null);
    }
    this.first = from;
    this.last = to;
    this.pad();
    if (this.atEnd) this.scrollTo(this.list.scrollHeight);
  }

  private padding = [-1, -1];

  private pad() {
    const n = this.ids.length;
    const above = Math.round(this.offsets[this.first]);
    const below = Math.round(Math.max(0, this.offsets[n] - this.offsets[this.last]));
    if (above !== this.padding[0]) this.list.style.setProperty("--above", above + "px");
    if (below !== this.padding[1]) this.list.style.setProperty("--below", below + "px");
    this.padding = [above, below];
  }

  private resized(entries: ResizeObserverEntry[]) {
    this.layout();
    // The row at the top of the view stays where it is while rows above
    // it find their real heights.
    const top = this.list.scrollTop;
    const anchor = this.ids.length ? this.ids[this.rowAt(top)] : "";
    const anchorWas = anchor ? this.offsets[this.at.get(anchor)!] : 0;
    let changed = false;
    let listResized = false;
    for (const entry of entries) {
      if (entry.target === this.list) {
        listResized = true;
        continue;
      }
      const node = entry.target as HTMLElement;
      const id = node.dataset.id || "";
      if (!this.at.has(id) || !node.isConnected) continue;
      const box = entry.borderBoxSize?.[0];
      const height = (box ? box.blockSize : node.offsetHeight) + this.gap;
      const old = this.heights.get(id);
      if (old !== undefined && Math.abs(old - height) < 0.5) continue;
      if (old === undefined) this.measured.count++;
      this.measured.sum += height - (old ?? 0);
      this.heights.set(id, height);
      changed = true;
    }
    if (!changed) {
      if (listResized) this.schedule();
      return;
    }
    this.dirty = true;
    this.layout();
    this.pad();
    if (this.atEnd) this.scrollTo(this.list.scrollHeight);
    else if (anchor && this.at.has(anchor)) {
      const moved = this.offsets[this.at.get(anchor)!] - anchorWas;
      if (Math.abs(moved) >= 0.5) this.scrollTo(top + moved);
    }
    this.schedule();
  }
}
