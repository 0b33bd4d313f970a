// Colours the code blocks of a finished text. The highlighter loads with
// the first code block (its own chunk), and works on the text of the block
// only: its output is escaped text in spans, never the model's markup.
type Highlighter = (code: string, language: string) => string | null;

let loading: Promise<Highlighter> | null = null;

function load(): Promise<Highlighter> {
  loading ??= (async () => {
    const [{ default: hljs }, ...langs] = await Promise.all([
      import("highlight.js/lib/core"),
      import("highlight.js/lib/languages/javascript"),
      import("highlight.js/lib/languages/typescript"),
      import("highlight.js/lib/languages/python"),
      import("highlight.js/lib/languages/bash"),
      import("highlight.js/lib/languages/json"),
      import("highlight.js/lib/languages/cpp"),
      import("highlight.js/lib/languages/rust"),
      import("highlight.js/lib/languages/go"),
      import("highlight.js/lib/languages/sql"),
      import("highlight.js/lib/languages/xml"),
      import("highlight.js/lib/languages/css"),
      import("highlight.js/lib/languages/yaml"),
      import("highlight.js/lib/languages/diff"),
    ]);
    const names = ["javascript", "typescript", "python", "bash", "json", "cpp", "rust", "go", "sql", "xml", "css", "yaml", "diff"];
    names.forEach((name, i) => hljs.registerLanguage(name, langs[i].default));
    return (code, language) => (hljs.getLanguage(language) ? hljs.highlight(code, { language, ignoreIllegals: true }).value : null);
  })();
  return loading;
}

// Blocks waiting for the highlighter, with what to call once their text
// is coloured. Colouring waits for moments the page is idle, so that
// opening or scrolling a long chat is not held up: a slice of work at a
// time, blocks in the page first; blocks of rows out of the page (kept to
// be shown again) come after them.
const pending = new Map<HTMLElement, (() => void) | undefined>();
let queued = false;

type Deadline = { timeRemaining(): number };
const whenIdle: (fn: (d: Deadline) => void) => unknown = typeof requestIdleCallback === "function"
  ? (fn) => requestIdleCallback(fn, { timeout: 1000 })
  : (fn) => setTimeout(() => fn({ timeRemaining: () => 8 }), 0);

function colour(highlight: Highlighter, code: HTMLElement) {
  if (code.dataset.highlighted) return;
  const language = code.className.replace(/^language-/, "").toLowerCase();
  const html = highlight(code.textContent || "", language);
  if (html === null) return;
  code.innerHTML = html;
  code.dataset.highlighted = "1";
  code.classList.add("hljs");
}

// At most this long at a time: an idle period may be long, and a scroll
// starting in it would wait for the whole of it.
const SLICE_MS = 6;

function pump(highlight: Highlighter, deadline: Deadline) {
  const order = [...pending.keys()].sort((a, b) => Number(b.isConnected) - Number(a.isConnected));
  const until = performance.now() + SLICE_MS;
  for (const code of order) {
    // A timed-out wait still does one block, so that colouring goes on.
    if ((deadline.timeRemaining() < 2 || performance.now() > until) && code !== order[0]) break;
    const done = pending.get(code);
    pending.delete(code);
    colour(highlight, code);
    done?.();
  }
  if (pending.size) whenIdle((d) => pump(highlight, d));
  else queued = false;
}

export function highlightCode(root: HTMLElement, done?: () => void) {
  const blocks = root.querySelectorAll<HTMLElement>("pre > code[class^='language-']");
  if (!blocks.length) return;
  blocks.forEach((b, i) => pending.set(b, i === blocks.length - 1 ? done : undefined));
  if (queued) return;
  queued = true;
  void load().then((highlight) => whenIdle((d) => pump(highlight, d))).catch(() => {
    queued = false;
  });
}
