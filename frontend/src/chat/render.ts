// How each kind of part is drawn. Every renderer builds a fresh element
// from the part alone, so that a streamed part can be redrawn by itself.
// Addresses coming from a model or a skill are shown only when they are
// pictures in data form or plain web pages.
import { t } from "../i18n";
import { el } from "./dom";
import { highlightCode } from "./highlight";
import { forgetStream, markdown, streamingBlocks, streamingMarkdown } from "./markdown";
import { isProviderPart, type Message, type Part } from "./parts";
import { formatDollars, formatNumber, isolate } from "../i18n/format";

// Results longer than this show their start; the rest is one click away.
const FOLD_LINES = 24;
const FOLD_CHARS = 4000;

const SAFE_IMAGE = /^data:image\/(png|jpe?g|gif|webp|bmp);/i;
const SAFE_PAGE = /^https?:\/\//i;

// Finished texts as drawn (Markdown, then coloured code): a row drawn
// again, or a session read again, costs no second rendering.
const drawnTexts = new Map<string, string>();
const KEPT_TEXTS = 4000;

function keep(text: string, html: string) {
  if (drawnTexts.size >= KEPT_TEXTS) drawnTexts.delete(drawnTexts.keys().next().value!);
  drawnTexts.set(text, html);
}

// A streaming text renders again only its blocks that changed.
export { streamingMarkdown };

// A text as Markdown; its code is coloured once it stops streaming. A
// text drawn again before its colouring ended is coloured in its new box.
const colouredTexts = new Set<string>();

function colourLater(box: HTMLElement, text: string) {
  if (colouredTexts.has(text)) return;
  highlightCode(box, () => {
    keep(text, box.innerHTML);
    colouredTexts.add(text);
    if (colouredTexts.size > KEPT_TEXTS) colouredTexts.delete(colouredTexts.values().next().value!);
  });
}

// The page's nodes of each streaming text's blocks as last drawn: a block
// whose HTML is as before moves into the new box as it is, so that each
// growth of the text costs the page the parsing and layout of the blocks
// it changed only.
const liveNodes = new Map<string, { html: string; nodes: Node[] }[]>();

function streamInto(box: HTMLElement, key: string, text: string) {
  const before = liveNodes.get(key) || [];
  const drawn = streamingBlocks(key, text).map((b, i) => {
    const old = before[i];
    if (old && old.html === b.html) return old;
    const t = document.createElement("template");
    t.innerHTML = b.html;
    return { html: b.html, nodes: [...t.content.childNodes] };
  });
  box.append(...drawn.flatMap((b) => b.nodes));
  if (!liveNodes.has(key) && liveNodes.size >= 64) liveNodes.delete(liveNodes.keys().next().value!);
  liveNodes.set(key, drawn);
}

// ------------------------------------------------------------- copying

// The names of the languages code blocks are most often written in; any
// other block shows the word its author gave it.
const LANGUAGE_NAMES: Record<string, string> = {
  js: "JavaScript", javascript: "JavaScript", jsx: "JSX", ts: "TypeScript", typescript: "TypeScript", tsx: "TSX",
  py: "Python", python: "Python", sh: "Shell", bash: "Bash", shell: "Shell", zsh: "Zsh", console: "Console",
  json: "JSON", yaml: "YAML", yml: "YAML", toml: "TOML", c: "C", cpp: "C++", "c++": "C++", h: "C", hpp: "C++",
  rs: "Rust", rust: "Rust", go: "Go", sql: "SQL", html: "HTML", xml: "XML", css: "CSS", diff: "Diff", java: "Java",
  kotlin: "Kotlin", swift: "Swift", rb: "Ruby", ruby: "Ruby", php: "PHP", cs: "C#", csharp: "C#", md: "Markdown",
  markdown: "Markdown", dockerfile: "Dockerfile", makefile: "Makefile", cmake: "CMake", ini: "INI", powershell: "PowerShell",
};

export function languageName(code: Element): string {
  const tag = /(?:^|\s)language-(\S+)/.exec(code.className)?.[1] ?? "";
  return LANGUAGE_NAMES[tag.toLowerCase()] ?? tag;
}

// Every code block of a text gets a head: its language's name and a button
// that copies the block's text. Drawn again (a text kept from before, the
// page's language changed), the head's words are written anew.
export function decorateCode(box: HTMLElement) {
  for (const pre of box.querySelectorAll<HTMLElement>("pre")) {
    const code = pre.querySelector(":scope > code");
    if (!code) continue;
    let head = pre.querySelector<HTMLElement>(":scope > .code-head");
    if (!head) {
      head = el("span", { class: "code-head" }, el("span", { class: "code-lang" }),
        el("button", { type: "button", class: "copy-code" }));
      pre.prepend(head);
    }
    const name = languageName(code);
    head.querySelector(".code-lang")!.textContent = name || t("chat.code_text");
    const button = head.querySelector(".copy-code")!;
    button.textContent = t("chat.copy");
    button.setAttribute("aria-label", name ? t("chat.copy_code", { lang: name }) : t("chat.copy_code_plain"));
  }
}

// Into the clipboard; where the page may not write it (an address that is
// not the machine's own), through a selection the browser copies.
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // The older way below.
  }
  const area = el("textarea", { class: "sr-only", "aria-hidden": "true" }) as HTMLTextAreaElement;
  area.value = text;
  document.body.append(area);
  area.select();
  const done = document.execCommand("copy");
  area.remove();
  if (!done) throw new Error(t("chat.copy_failed"));
}

// The button says it was done for a moment, and a reader hears it once.
export function copied(button: HTMLElement) {
  const before = button.textContent;
  const label = button.getAttribute("aria-label");
  const done = t("chat.copied");
  button.textContent = done;
  // The name it is read by says so too (and holds the words shown).
  if (label !== null) button.setAttribute("aria-label", done);
  const announce = document.getElementById("chat-announce");
  if (announce) announce.textContent = done;
  setTimeout(() => {
    if (button.textContent !== done) return;
    button.textContent = before;
    if (label !== null) button.setAttribute("aria-label", label);
  }, 1500);
}

// One listener for every code block's button, those of texts kept from
// before included (their HTML holds no listener of its own).
if (typeof document !== "undefined") {
  document.addEventListener("click", (ev) => {
    const button = (ev.target as Element | null)?.closest?.(".copy-code") as HTMLElement | null;
    const code = button?.closest("pre")?.querySelector(":scope > code");
    if (!button || !code) return;
    void copyText(code.textContent || "").then(() => copied(button), (err) => {
      const announce = document.getElementById("chat-announce");
      if (announce) announce.textContent = String(err?.message || err);
    });
  });
}

// What a person typed, shown as typed: no markup of it is read.
export function typedBlock(text: string) {
  return el("div", { class: "md typed", dir: "auto" }, text);
}

export function textBlock(text: string, streaming = false, key = "") {
  const box = el("div", { class: "md", dir: "auto" });
  const known = streaming ? undefined : drawnTexts.get(text);
  if (streaming && key) {
    streamInto(box, key, text);
  } else if (known !== undefined) {
    box.innerHTML = known;
    colourLater(box, text);
  } else {
    if (key) {
      forgetStream(key);
      liveNodes.delete(key);
    }
    const html = markdown(text);
    box.innerHTML = html;
    if (!streaming) {
      // The rendering as it stands until its code is coloured (read back
      // from the page only then: writing the page out again costs).
      keep(text, html);
      colourLater(box, text);
    }
  }
  if (/^\s*Error:/.test(text)) box.classList.add("error");
  decorateCode(box);
  return box;
}

export function pretty(value: unknown) {
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value, null, 2);
  } catch {
    return String(value);
  }
}

export function folded(summary: any, open: boolean, ...body: any[]) {
  return el("details", { open }, el("summary", {}, summary), ...body);
}

// A long text: its first lines, then the whole of it folded below.
function longText(text: string, cls: string) {
  const lines = text.split("\n");
  if (lines.length <= FOLD_LINES && text.length <= FOLD_CHARS) return el("pre", { class: cls, dir: "auto" }, text);
  const head = lines.slice(0, FOLD_LINES).join("\n").slice(0, FOLD_CHARS);
  return el("div", { class: "long" },
    el("pre", { class: cls, dir: "auto" }, head + "\n\u2026"),
    folded(t("chat.show_all", { lines: lines.length }), false, el("pre", { class: cls, dir: "auto" }, text)));
}

function imageSource(item: any): string {
  if (typeof item === "string") return item;
  if (!item || typeof item !== "object") return "";
  if (typeof item.dataUrl === "string") return item.dataUrl;
  if (typeof item.url === "string") return item.url;
  if (typeof item.data === "string") return "data:" + (item.mime || item.mime_type || "image/png") + ";base64," + item.data;
  return "";
}

function picture(src: string, alt: string) {
  return SAFE_IMAGE.test(src) ? el("img", { class: "inline-image", src, alt, loading: "lazy" }) : null;
}

function diffBlock(patch: string) {
  const pre = el("pre", { class: "diff", dir: "ltr" });
  for (const line of String(patch || "").split("\n")) {
    let cls = "";
    if (line.startsWith("+") && !line.startsWith("+++")) cls = "add";
    else if (line.startsWith("-") && !line.startsWith("---")) cls = "del";
    else if (line.startsWith("@@")) cls = "hunk";
    pre.append(el("span", { class: cls }, line + "\n"));
  }
  return pre;
}

function toolState(st: string) {
  if (st === "complete" || st === "completed") return t("chat.done");
  if (st === "error") return t("chat.failed");
  return t("chat.running");
}

// A search the provider ran itself: its query and the results it found,
// one "- title (address)" line each; anything else it answered (an error
// object; "null" when no result came) is shown as it is.
function searchResult(line: string) {
  let title = line.slice(2);
  let url = "";
  const open = title.lastIndexOf(" (");
  if (title.endsWith(")") && open >= 0) {
    url = title.slice(open + 2, -1);
    title = title.slice(0, open);
  }
  const label = title.trim() || url;
  return el("li", { dir: "auto" }, SAFE_PAGE.test(url)
    ? el("a", { href: url, target: "_blank", rel: "noopener noreferrer", title: url }, label)
    : [label, url ? el("span", { class: "muted", dir: "ltr" }, " " + url) : null]);
}

function webSearch(part: Part) {
  const query = part.input && typeof part.input.query === "string" ? part.input.query : "";
  const output = typeof part.output === "string" ? part.output : pretty(part.output ?? "");
  const lines = output && output !== "null" ? output.split("\n") : [];
  const listed = lines.every((l) => l.startsWith("- "));
  const body = !lines.length ? el("p", { class: "muted" }, t("chat.websearch.none"))
    : listed ? el("ol", { class: "results" }, ...lines.map(searchResult))
    : longText(output, "output");
  return folded([el("span", { class: "tool-name" }, t("chat.websearch")), " ",
    query ? el("q", { dir: "auto" }, query) : null, " ",
    listed ? el("span", { class: "muted" }, t("chat.websearch.count", { count: lines.length })) : null], true, body);
}

function tool(part: Part) {
  if (isProviderPart(part)) return webSearch(part);
  const st = part.state || "running";
  const input = part.input && typeof part.input === "object" ? part.input : part.input ?? {};
  const body: any[] = [];
  // A file being written shows what was written so far.
  if (part.live && typeof input.text === "string") {
    body.push(el("div", { class: "label" }, input.path || part.file || ""), el("pre", { class: "writing", dir: "ltr" }, input.text));
  } else {
    body.push(el("div", { class: "label" }, t("chat.arguments")), el("pre", { dir: "ltr" }, pretty(input)));
  }
  if (part.output !== undefined && part.output !== null)
    body.push(el("div", { class: "label" }, t("chat.result")), longText(pretty(part.output), "output"));
  const images = Array.isArray(part.images) ? part.images : [];
  for (const item of images) body.push(picture(imageSource(item), part.name || ""));
  const path = input && typeof input.path === "string" ? input.path : part.file;
  return folded([el("span", { class: "tool-name" }, part.name || part.tool || "tool"), " ",
    path ? el("span", { class: "muted", dir: "ltr" }, path + " ") : null,
    el("span", { class: "tool-state state-" + st }, toolState(st))], st === "error" || images.length > 0, ...body);
}

// ---------------------------------------------------------------- retry

// One clock for every countdown on the page; it stops when none is left.
let clock: ReturnType<typeof setInterval> | undefined;

function countdownText(next: number) {
  const seconds = Math.max(0, Math.ceil((next - Date.now()) / 1000));
  return seconds > 0 ? t("chat.retry_in", { seconds }) : t("chat.retry_now");
}

function tick() {
  const shown = document.querySelectorAll<HTMLElement>(".countdown[data-next]");
  for (const node of shown) node.textContent = countdownText(Number(node.dataset.next));
  if (!shown.length) {
    clearInterval(clock);
    clock = undefined;
  }
}

function retry(part: Part) {
  const box = el("div", { class: "notice retry", role: "status", dir: "auto" },
    t("chat.retrying", { attempt: part.attempt || 1 }), part.message ? ": " + part.message : "");
  if (typeof part.next === "number" && Number.isFinite(part.next)) {
    box.append(" ", el("span", { class: "countdown", "data-next": String(part.next) }, countdownText(part.next)));
    if (!clock) clock = setInterval(tick, 250);
  }
  if (part.gateway) box.append(" ", el("span", { class: "muted" }, t("chat.gateway_hint")));
  return box;
}

// ---------------------------------------------------------------- the table

function attachment(part: Part) {
  const name = part.name || part.filename || "";
  const image = picture(part.dataUrl || part.url || "", name);
  if (image) return el("figure", { class: "attachment" }, image, name ? el("figcaption", { dir: "auto" }, name) : null);
  return folded([el("span", { class: "tool-name", dir: "auto" }, name || t("chat.file")), " ", el("span", { class: "muted" }, part.mime || "")],
    false, typeof part.content === "string" ? longText(part.content, "output") : null);
}

function embed(part: Part) {
  const src = [part.url, part.dataUrl].find((u) => typeof u === "string" && (SAFE_PAGE.test(u) || /^data:text\/html[;,]/i.test(u)));
  const height = Math.min(Math.max(Number(part.height) || 320, 80), 2000);
  return el("figure", { class: "embed" },
    src ? el("iframe", { src, title: part.title || part.skill || "", style: `height:${height}px`, loading: "lazy",
      sandbox: "allow-scripts allow-forms allow-popups", referrerpolicy: "no-referrer" }) : null,
    part.caption ? el("figcaption", { dir: "auto" }, part.caption) : null);
}

export const RENDERERS: Record<string, (part: Part) => HTMLElement> = {
  text: (part) => textBlock(part.text || "", !!part.live, String(part.id ?? "")),
  reasoning: (part) => folded(t("chat.reasoning"), false, el("div", { class: "reasoning", dir: "auto" }, part.text || "")),
  tool,
  tool_result: (part) => folded([el("span", { class: "tool-name" }, part.title || t("chat.tool_result"))], false,
    el("div", { class: "label" }, t("chat.code")), el("pre", { dir: "ltr" }, part.code || ""),
    el("div", { class: "label" }, t("chat.output")), longText(pretty(part.output ?? ""), "output")),
  file_diff: (part) => folded([el("span", { class: "tool-name" }, part.file || "file"), " ",
    el("span", { class: "add" }, "+" + (part.additions || 0)), " ",
    el("span", { class: "del" }, "\u2212" + (part.deletions || 0)), " ", el("span", { class: "muted" }, part.status || "")],
    true, diffBlock(part.patch)),
  retry,
  error: (part) => {
    const box = el("div", { class: "md error", dir: "auto" }, part.text || part.message || "Error");
    if (part.gateway) box.append(el("p", { class: "muted" }, t("chat.gateway_hint")));
    return box;
  },
  interrupted: () => el("div", { class: "notice interrupted" }, "Agent interrupted."),
  compaction: (part) => folded(part.auto ? t("chat.compacted_auto") : t("chat.compacted_earlier"), false,
    el("div", { class: "md", dir: "auto" }, part.summary || "")),
  persona_switch: (part) => el("div", { class: "notice persona" }, t("chat.now_acting", { agent: part.title || part.agent || "" })),
  image: attachment,
  file: attachment,
  audio: (part) => {
    const src = typeof part.url === "string" && /^data:audio\//i.test(part.url) ? part.url : "";
    return el("div", { class: "audio" }, src ? el("audio", { controls: true, src }) : null);
  },
  skill_output: (part) => el("figure", { class: "skill-output" },
    picture(part.url || part.dataUrl || "", part.skill || ""), el("figcaption", { class: "muted" }, part.skill || "")),
  embed,
  skill_load: (part) => folded(t("chat.skill_loaded", { skill: part.skill || "" }), false,
    el("div", { class: "md", dir: "auto" }, part.prompt || "")),
};


// Tokens and cost of one reply, when the turn recorded them.
export function usageLine(message: Message) {
  const tk = message.tokens && typeof message.tokens === "object" ? message.tokens : null;
  const input = tk ? Number(tk.input) || 0 : 0;
  const output = tk ? (Number(tk.output) || 0) + (Number(tk.reasoning) || 0) : 0;
  const cost = Number(message.cost) || 0;
  if (!input && !output && !cost) return null;
  const parts = [t("chat.tokens", { input: isolate(formatNumber(input)), output: isolate(formatNumber(output)) })];
  if (message.context_limit > 0) parts.push(t("chat.context", { percent: formatNumber(Math.min(100, Math.round((input / message.context_limit) * 100))) }));
  if (cost) parts.push(formatCost(cost));
  if (message.model_id) parts.push(message.model_id);
  return el("span", { class: "usage muted", dir: "auto" }, parts.join(" \u00b7 "));
}

export function formatCost(cost: number) {
  return isolate(formatDollars(cost));
}
