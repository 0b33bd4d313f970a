// The page's one Markdown renderer: CommonMark with GitHub's tables, task
// lists, strikethrough and autolinks (markdown-it), then a sanitizer pass
// (DOMPurify) over the HTML it made. Raw HTML in a text is kept only as
// far as the sanitizer lets it through: no script, no handler, no frame,
// no script address, no form control but the task lists' check boxes.
// Pictures are drawn only from image data, never fetched from an address
// a model wrote.
import DOMPurify from "dompurify";
import MarkdownIt, { type StateCore, type Token } from "markdown-it";

export function escapeHtml(text: unknown): string {
  return String(text)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

const parser = new MarkdownIt({ html: true, linkify: true });

// GitHub's autolinks: addresses with a scheme, "www." names and mail
// addresses; a bare "example.com" stays text.
parser.linkify.set({ fuzzyLink: false, fuzzyEmail: true });
parser.linkify.add("www.", {
  validate(text: string, pos: number) {
    const tail = text.slice(pos);
    const m = /^[a-z0-9-]+(\.[a-z0-9-]+)+[^\s<]*/i.exec(tail);
    if (!m) return 0;
    // Trailing punctuation and an unbalanced closing bracket belong to
    // the sentence, not to the address.
    let end = m[0].length;
    let s = m[0];
    for (;;) {
      if (/[?!.,:*_~'"]$/.test(s)) s = s.slice(0, -1);
      else if (s.endsWith(")") && (s.match(/\(/g)?.length ?? 0) < (s.match(/\)/g)?.length ?? 0)) s = s.slice(0, -1);
      else break;
    }
    end = s.length;
    return end;
  },
  normalize(match: { url: string }) {
    match.url = "http://" + match.url;
  },
});

// GitHub's autolinks end where cmark-gfm ends them: trailing punctuation,
// an unbalanced ")" and a trailing entity-like "&name;" belong to the
// sentence around the address, not to it.
function autolinkEnd(link: string): string {
  let end = link.length;
  for (;;) {
    const c = link[end - 1];
    if (end === 0) break;
    if ("?!.,:*_~'\"".includes(c)) end--;
    else if (c === ";") {
      let at = end - 2;
      while (at > 0 && /[a-z]/i.test(link[at])) at--;
      end = at < end - 2 && link[at] === "&" ? at : end - 1;
    } else if (c === ")") {
      const part = link.slice(0, end);
      if ((part.match(/\(/g)?.length ?? 0) < (part.match(/\)/g)?.length ?? 0)) end--;
      else break;
    } else break;
  }
  return link.slice(0, end);
}

type LinkMatch = { index: number; lastIndex: number; text: string; url: string };
function trimMatch(source: string, m: LinkMatch): LinkMatch {
  // linkify-it stops before a ";", which may close an entity-like tail.
  const whole = source[m.lastIndex] === ";" ? m.text + ";" : m.text;
  const kept = autolinkEnd(whole);
  if (kept.length >= m.text.length) return m;
  const cut = m.text.length - kept.length;
  m.text = kept;
  m.lastIndex = m.index + kept.length;
  m.url = m.url.slice(0, m.url.length - cut);
  return m;
}
// A bare mail address as GitHub reads one: its domain of letters, digits,
// "-" and "_" in two or more dotted labels, straight after the "@".
const MAIL = /^[a-z0-9.\-_+]+@[a-z0-9\-_]+(\.[a-z0-9\-_]+)+$/i;
function mailOk(source: string, m: LinkMatch & { schema?: string }): boolean {
  if (m.schema !== "mailto:" || /^mailto:/i.test(m.text)) return true;
  return MAIL.test(m.text) && !/[-_]$/.test(m.text) && !/^[a-z0-9\-_]/i.test(source[m.lastIndex] ?? "");
}
{
  const linkify = parser.linkify;
  const match = linkify.match.bind(linkify);
  const matchAtStart = linkify.matchAtStart.bind(linkify);
  linkify.match = (text: string) => {
    const found = match(text);
    return found && (found.map((m) => trimMatch(text, m as LinkMatch)).filter((m) => m.text.length > 0 && mailOk(text, m)) as any);
  };
  linkify.matchAtStart = (text: string) => {
    const m = matchAtStart(text);
    return m && (trimMatch(text, m as LinkMatch) as any);
  };
}

// GitHub's strikethrough: a run of one or two tildes opens and a run of as
// many closes; longer runs are text. The two lengths pair only with their
// own kind, so each is a delimiter of a marker of its own.
const TILDE = 0x7e;
const ONE_TILDE = 0x1007e;
parser.inline.ruler.at("strikethrough", (state, silent) => {
  if (silent || state.src.charCodeAt(state.pos) !== TILDE) return false;
  const scanned = state.scanDelims(state.pos, true);
  const token = state.push("text", "", 0);
  token.content = "~".repeat(scanned.length);
  if (scanned.length <= 2) {
    state.delimiters.push({ marker: scanned.length === 1 ? ONE_TILDE : TILDE, length: 0, token: state.tokens.length - 1,
      end: -1, open: scanned.can_open, close: scanned.can_close } as any);
  }
  state.pos += scanned.length;
  return true;
});
function strike(state: any, delimiters: any[]) {
  for (const open of delimiters) {
    if ((open.marker !== TILDE && open.marker !== ONE_TILDE) || open.end === -1) continue;
    const close = delimiters[open.end];
    for (const [at, type, nesting] of [[open.token, "s_open", 1], [close.token, "s_close", -1]] as const) {
      const t = state.tokens[at];
      t.type = type;
      t.tag = "s";
      t.nesting = nesting;
      t.markup = t.content;
      t.content = "";
    }
  }
}
parser.inline.ruler2.at("strikethrough", (state: any) => {
  strike(state, state.delimiters);
  for (const meta of state.tokens_meta) if (meta?.delimiters) strike(state, meta.delimiters);
  return false;
});

// GitHub's tag filter: raw HTML may not open or close the elements whose
// content the browser reads as raw text or hides (a title, a text area, a
// style sheet, a script, a frame...): their "<" is written as text, so
// that an answer naming one ("put it in a <style> element") keeps the rest
// of its text. A template and a noscript hide their content the same way.
const FILTERED = /<(\/?)(title|textarea|style|xmp|iframe|noembed|noframes|script|plaintext|template|noscript)(?=[\s>]|\/>|$)/gi;
export function tagFilter(html: string): string {
  return html.replace(FILTERED, "&lt;$1$2");
}
// Drawings and formulas the text opens but never closes would take the rest
// of their paragraph into them: unclosed, they are text.
const FOREIGN = /^<(svg|math)(?=[\s>]|\/>)/i;
function foreignUnclosed(state: StateCore) {
  for (const block of state.tokens) {
    if (block.type !== "inline" || !block.children) continue;
    const kids = block.children;
    kids.forEach((t, i) => {
      const m = t.type === "html_inline" && !/\/>$/.test(t.content) ? FOREIGN.exec(t.content) : null;
      if (!m) return;
      const closer = new RegExp("^</" + m[1] + "\\s*>$", "i");
      if (kids.slice(i + 1).some((k) => k.type === "html_inline" && closer.test(k.content))) return;
      t.type = "text";
    });
  }
}
parser.core.ruler.after("inline", "foreign_unclosed", foreignUnclosed);
parser.renderer.rules.html_inline = (tokens, idx) => tagFilter(tokens[idx].content);
parser.renderer.rules.html_block = (tokens, idx) => tagFilter(tokens[idx].content);

// Task list items: "[ ] " or "[x] " at the start of an item's first
// paragraph becomes a check box that cannot be changed.
function taskLists(state: StateCore) {
  const tokens = state.tokens;
  for (let i = 2; i < tokens.length; i++) {
    const inline = tokens[i];
    if (inline.type !== "inline" || tokens[i - 1].type !== "paragraph_open" || tokens[i - 2].type !== "list_item_open") continue;
    const m = /^\[([ xX])\](?=\s|$)/.exec(inline.content);
    const first = inline.children?.[0];
    if (!m || !first || first.type !== "text" || !first.content.startsWith(m[0])) continue;
    first.content = first.content.slice(3);
    // The box is named by its item's text (what a reader hears for it).
    const words = inline.children!.filter((c) => c.type === "text" || c.type === "code_inline").map((c) => c.content).join("").trim();
    const box = new state.Token("html_inline", "", 0);
    box.content = '<input type="checkbox"' + (m[1] === " " ? "" : ' checked=""') + ' disabled=""' +
      (words ? ' aria-label="' + escapeHtml(words) + '"' : "") + " />";
    inline.children!.unshift(box);
    tokens[i - 2].attrJoin("class", "task-list-item");
  }
}
parser.core.ruler.after("inline", "task_lists", taskLists);

// Struck-out text is a deletion, as GitHub draws it.
parser.renderer.rules.s_open = () => "<del>";
parser.renderer.rules.s_close = () => "</del>";

// Tables scroll sideways inside their own box.
parser.renderer.rules.table_open = () => '<div class="md-table"><table>\n';
parser.renderer.rules.table_close = () => "</table></div>\n";

// ------------------------------------------------------------ sanitizing

const SAFE_IMAGE = /^data:image\/(png|jpe?g|gif|webp|bmp);/i;
const WEB_LINK = /^(https?:\/\/|mailto:)/i;
const AUTO_DIR = new Set(["P", "LI", "H1", "H2", "H3", "H4", "H5", "H6", "UL", "OL", "TD", "TH", "BLOCKQUOTE", "DT", "DD"]);

// The Files screen's place for a file named by its path.
export const FILE_LINK = "#/workflows/browser/f/";

// The file a link's address names: a path without a scheme, its query and
// fragment left out; nothing for an address of any scheme, a host-relative
// one ("//host/...") or an anchor.
export function filePath(href: string): string {
  if (/^[a-z][a-z0-9+.-]*:/i.test(href) || href.startsWith("//") || href.startsWith("#") || href.startsWith("?")) return "";
  let path = href.replace(/[?#].*$/, "");
  try {
    path = decodeURIComponent(path);
  } catch {
    return "";
  }
  // Nothing that reads as a scheme once decoded, no control characters.
  if (!path || /^[^/]*:/.test(path) || /[\u0000-\u001f\u007f]/.test(path)) return "";
  return path;
}

const ABSOLUTE = /^(\/|[A-Za-z]:[\\/])/;

// The file links of a chat's text placed in its working folder: a relative
// path is read from that folder. A chat without one has no folder to read
// it from (the manager's own is not the chat's): its relative links are
// shown as the text they are.
export function placeFileLinks(root: ParentNode, folder: string) {
  for (const link of Array.from(root.querySelectorAll<HTMLAnchorElement>("a[data-file]"))) {
    const file = link.dataset.file || "";
    if (ABSOLUTE.test(file)) continue;
    if (!folder) {
      const text = document.createElement("span");
      text.className = "file-ref";
      text.setAttribute("dir", "auto");
      text.append(...Array.from(link.childNodes));
      link.replaceWith(text);
      continue;
    }
    const full = folder.replace(/[\\/]+$/, "") + "/" + file.replace(/^(\.\/)+/, "");
    link.dataset.file = full;
    link.setAttribute("href", FILE_LINK + encodeURIComponent(full));
  }
}

let purifier: ReturnType<typeof DOMPurify> | null = null;

function sanitizer() {
  if (purifier) return purifier;
  purifier = DOMPurify(window);
  purifier.addHook("uponSanitizeElement", (node, data) => {
    // The only form control a text may hold is a task's disabled box.
    if (data.tagName === "input") {
      const box = node as HTMLInputElement;
      if (box.getAttribute("type") !== "checkbox") box.remove();
      else box.setAttribute("disabled", "");
    }
  });
  purifier.addHook("afterSanitizeAttributes", (node) => {
    const e = node as Element;
    if (!e.tagName) return;
    if (AUTO_DIR.has(e.tagName) && !e.hasAttribute("dir")) e.setAttribute("dir", "auto");
    if (e.tagName === "PRE" || e.tagName === "CODE") e.setAttribute("dir", "ltr");
    // Links lead only to web pages, mail addresses, places in the text and
    // files. An anchor ("#part") keeps its address and stays in this tab:
    // a click on it goes to that place in the text (see below), never to
    // another screen. A file's (a path with no scheme, as a model cites a
    // file of its folder) opens it in the Files screen.
    if (e.tagName === "A" && e.getAttribute("href")?.startsWith("#")) {
      e.removeAttribute("target");
      return;
    }
    if (e.tagName === "A" && e.hasAttribute("href") && !WEB_LINK.test(e.getAttribute("href")!)) {
      const file = filePath(e.getAttribute("href")!);
      e.removeAttribute("href");
      if (file) {
        e.setAttribute("href", FILE_LINK + encodeURIComponent(file));
        e.setAttribute("data-file", file);
        return;
      }
    }
    if (e.tagName === "A" && e.hasAttribute("href")) {
      e.setAttribute("target", "_blank");
      e.setAttribute("rel", "noopener noreferrer");
    }
  });
  return purifier;
}

const PURIFY = {
  // Nothing that fetches from an address on its own: media, frames,
  // style sheets, pictures inside drawings, backgrounds.
  FORBID_TAGS: ["style", "form", "button", "select", "textarea", "iframe", "frame", "object", "embed", "link", "meta", "base",
    "video", "audio", "source", "track", "picture", "image", "feImage"],
  FORBID_ATTR: ["style", "srcset", "formaction", "action", "background", "poster", "ping", "xlink:href"],
  ADD_ATTR: ["target"],
  ADD_TAGS: ["#comment"],
  FORCE_BODY: true,
};

// A picture from an address is not fetched (an address a model wrote can
// carry what it read to whoever serves it): it shows as a link to the
// picture, its description as the link's text.
function pictureLinks(html: string): string {
  if (!html.includes("<img")) return html;
  const box = document.createElement("template");
  box.innerHTML = html;
  let changed = false;
  for (const img of box.content.querySelectorAll("img")) {
    const src = img.getAttribute("src") || "";
    if (SAFE_IMAGE.test(src)) continue;
    // Inside a link it is that link's text.
    const nested = !!img.closest("a") || !WEB_LINK.test(src);
    const link = document.createElement(nested ? "span" : "a");
    link.className = "picture-link";
    if (!nested) {
      link.setAttribute("href", src);
      link.setAttribute("target", "_blank");
      link.setAttribute("rel", "noopener noreferrer");
    }
    if (img.title) link.title = img.title;
    link.textContent = img.alt || src;
    if (nested && src) link.title = src;
    img.replaceWith(link);
    changed = true;
  }
  return changed ? box.innerHTML : html;
}

function clean(html: string): string {
  if (!html.trim()) return "";
  // Tables and alignment: markdown-it writes the cells' alignment as a
  // style, which the sanitizer removes; keep it as a class instead.
  const aligned = html.replace(/<(t[hd]) style="text-align:(left|right|center)">/g,
    (_m, tag: string, side: string) => `<${tag} class="align-${side === "left" ? "start" : side === "right" ? "end" : "center"}">`);
  return pictureLinks(String(sanitizer().sanitize(aligned, PURIFY)));
}

// ---------------------------------------------------------------- anchors

// A heading's anchor as GitHub names it: in lower case, without marks
// other than "-" and "_", each space a "-".
export function headingSlug(text: string): string {
  return text.trim().toLowerCase().replace(/[^\p{L}\p{M}\p{N}\p{Pc} -]/gu, "").replace(/ /g, "-");
}

// The place an anchor of a text names: in the text itself first, then in
// the page's other texts; an element of that id or name, else a heading
// whose anchor it is.
export function anchorTarget(text: Element, href: string): Element | null {
  let name = href.replace(/^#/, "");
  try {
    name = decodeURIComponent(name);
  } catch {
    // Kept as written.
  }
  if (!name) return null;
  const texts = [text, ...[...document.querySelectorAll(".md")].filter((t) => t !== text)];
  for (const t of texts) {
    const named = [...t.querySelectorAll("[id], a[name]")].find((e) => e.id === name || e.getAttribute("name") === name);
    if (named) return named;
  }
  const slug = name.toLowerCase();
  for (const t of texts) {
    const heading = [...t.querySelectorAll("h1, h2, h3, h4, h5, h6")].find((h) => headingSlug(h.textContent || "") === slug);
    if (heading) return heading;
  }
  return null;
}

// An anchor in a text goes to its place, which takes the focus; the
// page's own address (its screen) stays as it is, whether or not the
// place is there.
if (typeof document !== "undefined") {
  document.addEventListener("click", (ev) => {
    const link = (ev.target as Element | null)?.closest?.(".md a[href^='#']") as HTMLAnchorElement | null;
    if (!link || link.hasAttribute("data-file") || ev.defaultPrevented) return;
    ev.preventDefault();
    const place = anchorTarget(link.closest(".md")!, link.getAttribute("href")!) as HTMLElement | null;
    if (!place) return;
    if (!place.hasAttribute("tabindex") && !place.matches("a[href], input, button, select, textarea")) place.setAttribute("tabindex", "-1");
    place.scrollIntoView({ block: "start" });
    place.focus({ preventScroll: true });
  });
}

// --------------------------------------------------------------- drawing

// The parser itself, for comparing its HTML with other renderings: what it
// writes is not yet sanitized, so the page draws only markdown()'s.
export const markdownParser = parser;

// How much text an HTML fragment shows, blanks left out.
function shownLength(html: string): number {
  const box = document.createElement("template");
  box.innerHTML = html;
  return (box.content.textContent || "").replace(/\s+/g, "").length;
}

const hasRawHtml = (tokens: Token[]) =>
  tokens.some((t) => t.type === "html_block" || (t.children || []).some((c) => c.type === "html_inline"));

export function markdown(text: unknown): string {
  const source = String(text === undefined || text === null ? "" : text);
  const env: any = {};
  const tokens = parser.parse(source, env);
  const whole = clean(parser.renderer.render(tokens, parser.options, env));
  if (!hasRawHtml(tokens)) return whole;
  // Raw HTML can leave an element open that the sanitizer drops whole,
  // with everything parsed into it: a formula's part outside its formula
  // (<math><mtext><table><mglyph>...) takes the paragraphs after it. Drawn
  // as a whole the text keeps the elements its raw HTML wraps around its
  // blocks (a <details> around a list); each block sanitized on its own,
  // no block can take another one: the text is drawn so when drawn whole
  // it would show less.
  const blocks = topLevelBlocks(tokens).map(([from, to]) => clean(parser.renderer.render(tokens.slice(from, to), parser.options, env))).join("");
  return shownLength(whole) < shownLength(blocks) ? blocks : whole;
}

// A text rendered block by block: the blocks at the top level of the text,
// each as its source lines and its HTML. A streaming text renders again
// only the blocks whose lines changed (in practice its last one or two).
export type Block = { source: string; html: string };
const streams = new Map<string, { refs: string; blocks: Block[] }>();
const KEPT_STREAMS = 64;

function topLevelBlocks(tokens: Token[]): [number, number][] {
  const out: [number, number][] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < tokens.length; i++) {
    depth += tokens[i].nesting;
    if (depth === 0) {
      out.push([start, i + 1]);
      start = i + 1;
    }
  }
  return out;
}

export function streamingMarkdown(key: string, text: string): string {
  return streamingBlocks(key, text).map((b) => b.html).join("");
}

export function streamingBlocks(key: string, text: string): readonly Block[] {
  const env: any = {};
  const tokens = parser.parse(text, env);
  const refs = JSON.stringify(env.references ?? {});
  let known = streams.get(key);
  // A link definition further down changes blocks above it: draw afresh.
  if (!known || known.refs !== refs) known = { refs, blocks: [] };
  const lines = text.split("\n");
  const blocks: Block[] = [];
  let k = 0;
  for (const [from, to] of topLevelBlocks(tokens)) {
    const map = tokens[from].map;
    const source = map ? lines.slice(map[0], map[1]).join("\n") : "";
    const before = known.blocks[k];
    if (map && before && before.source === source) {
      blocks.push(before);
    } else {
      blocks.push({ source, html: clean(parser.renderer.render(tokens.slice(from, to), parser.options, env)) });
    }
    k++;
  }
  if (!streams.has(key) && streams.size >= KEPT_STREAMS) streams.delete(streams.keys().next().value!);
  streams.set(key, { refs, blocks });
  return blocks;
}

export function forgetStream(key: string) {
  streams.delete(key);
}
