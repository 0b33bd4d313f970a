// Two renderings of the same text compared as the reader gets them: both
// parsed into a page's nodes and written out again with attributes in
// order, runs of white space as one space (kept as they are in <pre>) and
// none beside a block. What only this page adds to its HTML (the text
// direction of blocks, links opening in a new tab, the scrolling box of a
// table, the classes of its cells and task items, the names of task boxes,
// the Files screen's address of a link to a file) is left out.
const BLOCK = new Set(["address", "article", "aside", "blockquote", "body", "dd", "details", "div", "dl", "dt", "fieldset", "figcaption",
  "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "main", "nav", "ol", "p", "pre", "section",
  "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul", "summary"]);
const VOID = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"]);

function attrs(e: Element): string {
  const out: string[] = [];
  for (const a of [...e.attributes].sort((x, y) => x.name.localeCompare(y.name))) {
    if (a.name === "dir" || (e.tagName === "A" && (a.name === "target" || a.name === "rel"))) continue;
    if (a.name === "class" && (/^task-list-item$/.test(a.value) || /^align-/.test(a.value))) continue;
    if (a.name === "align" && /^T[HD]$/.test(e.tagName)) continue;
    if (a.name === "aria-label" && e.tagName === "INPUT") continue;
    // A link to a file opens the Files screen: the page's own address.
    if (e.tagName === "A" && e.hasAttribute("data-file") && (a.name === "href" || a.name === "data-file")) continue;
    out.push(" " + a.name + '="' + a.value.trim().replace(/&/g, "&amp;").replace(/"/g, "&quot;") + '"');
  }
  return out.join("");
}

function write(node: Node, pre: boolean): string {
  if (node.nodeType === 3) {
    const text = (node.textContent || "").replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    return pre ? text : text.replace(/\s+/g, " ");
  }
  if (node.nodeType === 8) return "<!--" + (node.textContent || "") + "-->";
  if (node.nodeType !== 1) return "";
  const e = node as Element;
  const tag = e.tagName.toLowerCase();
  const inner = [...(tag === "template" ? (e as HTMLTemplateElement).content.childNodes : e.childNodes)]
    .map((c) => write(c, pre || tag === "pre")).join("");
  if (tag === "div" && e.getAttribute("class") === "md-table") return inner;
  const open = "<" + tag + attrs(e) + ">";
  return VOID.has(tag) ? open : open + inner + "</" + tag + ">";
}

export function htmlShape(html: string): string {
  const box = document.createElement("template");
  box.innerHTML = html;
  let out = [...box.content.childNodes].map((c) => write(c, false)).join("");
  // No white space next to a block's tags, and none at the ends.
  const tags = [...BLOCK].join("|");
  out = out.replace(new RegExp(`\\s*(</?(?:${tags})\\b[^>]*>)\\s*`, "g"), "$1");
  return out.trim();
}
