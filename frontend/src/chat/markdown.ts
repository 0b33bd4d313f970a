// A small Markdown renderer for model answers. The text is escaped before
// any markup is added; links keep only http, https and mailto addresses.

export function escapeHtml(text: unknown): string {
  return String(text)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

const SAFE_URL = /^(https?:\/\/|mailto:)[^\s"'<>]*$/i;

function renderInline(text: string): string {
  const spans: string[] = [];
  let source = String(text).replace(/\u0000/g, "");
  source = source.replace(/(`+)([\s\S]*?[^`])\1(?!`)/g, (_m: string, _ticks: string, code: string) => {
    spans.push("<code>" + escapeHtml(code.trim()) + "</code>");
    return "\u0000" + (spans.length - 1) + "\u0000";
  });
  const emphasis = (html: string) => html
    .replace(/\*\*([^*\n]+)\*\*/g, "<strong>$1</strong>")
    .replace(/__([^_\n]+)__/g, "<strong>$1</strong>")
    .replace(/(^|[^*\w])\*([^*\n]+)\*(?!\*)/g, "$1<em>$2</em>")
    .replace(/(^|[^_\w])_([^_\n]+)_(?!\w)/g, "$1<em>$2</em>")
    .replace(/~~([^~\n]+)~~/g, "<del>$1</del>");
  let html = escapeHtml(source);
  // Links are set aside like code spans, so that emphasis never reaches
  // into an address.
  html = html.replace(/\[([^\]\n]+)\]\(([^)\s]+)\)/g, (_m: string, label: string, url: string) => {
    const raw = url.replace(/&amp;/g, "&");
    if (!SAFE_URL.test(raw)) return label;
    spans.push('<a href="' + url + '" target="_blank" rel="noopener noreferrer">' + emphasis(label) + "</a>");
    return "\u0000" + (spans.length - 1) + "\u0000";
  });
  html = emphasis(html);
  // Two rounds: a link label may hold a code span.
  for (let round = 0; round < 2; round++)
    html = html.replace(/\u0000(\d+)\u0000/g, (_m: string, i: string) => spans[Number(i)]);
  return html;
}

// The cells of a table row: split at each "|" that is neither escaped nor
// inside a code span, without the row's outer pipes.
function tableCells(line: string): string[] {
  let row = line.trim();
  if (row.startsWith("|")) row = row.slice(1);
  if (row.endsWith("|") && !row.endsWith("\\|")) row = row.slice(0, -1);
  const cells: string[] = [];
  let cell = "";
  let ticks = 0;
  for (let k = 0; k < row.length; k++) {
    const c = row[k];
    if (c === "\\" && row[k + 1] === "|") {
      cell += "|";
      k++;
    } else if (c === "`") {
      let run = 1;
      while (row[k + run] === "`") run++;
      ticks = ticks === 0 ? run : ticks === run ? 0 : ticks;
      cell += row.slice(k, k + run);
      k += run - 1;
    } else if (c === "|" && ticks === 0) {
      cells.push(cell.trim());
      cell = "";
    } else {
      cell += c;
    }
  }
  cells.push(cell.trim());
  return cells;
}

const DELIMITER = /^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/;

// A table starts at `i`: a row of cells, then a delimiter row of as many.
function tableAt(lines: string[], i: number): boolean {
  return i + 1 < lines.length && lines[i].includes("|") && DELIMITER.test(lines[i + 1]) &&
    tableCells(lines[i]).length === tableCells(lines[i + 1]).length;
}

function table(lines: string[], i: number): { html: string; next: number } {
  const head = tableCells(lines[i]);
  const align = tableCells(lines[i + 1]).map((d) =>
    d.startsWith(":") && d.endsWith(":") ? "center" : d.endsWith(":") ? "end" : d.startsWith(":") ? "start" : "");
  const cell = (tag: string, text: string, k: number) =>
    "<" + tag + (align[k] ? ' style="text-align:' + align[k] + '"' : "") + ' dir="auto">' + renderInline(text) + "</" + tag + ">";
  let html = '<div class="md-table"><table><thead><tr>' + head.map((h, k) => cell("th", h, k)).join("") + "</tr></thead><tbody>";
  let next = i + 2;
  for (; next < lines.length && lines[next].trim() && lines[next].includes("|"); next++) {
    const cells = tableCells(lines[next]);
    // As many cells as the heading: extra ones dropped, missing ones empty.
    html += "<tr>" + head.map((_h, k) => cell("td", cells[k] ?? "", k)).join("") + "</tr>";
  }
  return { html: html + "</tbody></table></div>", next };
}

export function markdown(text: unknown): string {
  const lines = String(text === undefined || text === null ? "" : text).replace(/\r\n?/g, "\n").split("\n");
  const out: string[] = [];
  let i = 0;
  const listItem = /^\s*([-*+]|\d+[.)])\s+(.*)$/;
  while (i < lines.length) {
    const line = lines[i];
    const fence = line.match(/^\s*(```+|~~~+)\s*([\w+#.-]*)\s*$/);
    if (fence) {
      const body: string[] = [];
      i++;
      while (i < lines.length && !lines[i].trim().startsWith(fence[1])) body.push(lines[i++]);
      i++;
      const lang = fence[2] ? ' class="language-' + escapeHtml(fence[2]) + '"' : "";
      out.push('<pre dir="ltr"><code' + lang + ">" + escapeHtml(body.join("\n")) + "</code></pre>");
      continue;
    }
    if (!line.trim()) {
      i++;
      continue;
    }
    const heading = line.match(/^(#{1,6})\s+(.*?)\s*#*\s*$/);
    if (heading) {
      const level = heading[1].length;
      out.push("<h" + level + ' dir="auto">' + renderInline(heading[2]) + "</h" + level + ">");
      i++;
      continue;
    }
    if (/^\s*([-*_])(\s*\1){2,}\s*$/.test(line)) {
      out.push("<hr>");
      i++;
      continue;
    }
    if (/^\s*>/.test(line)) {
      const quoted: string[] = [];
      while (i < lines.length && /^\s*>/.test(lines[i])) quoted.push(lines[i++].replace(/^\s*>\s?/, ""));
      out.push("<blockquote>" + markdown(quoted.join("\n")) + "</blockquote>");
      continue;
    }
    if (tableAt(lines, i)) {
      const drawn = table(lines, i);
      out.push(drawn.html);
      i = drawn.next;
      continue;
    }
    const item = line.match(listItem);
    if (item) {
      const ordered = /\d/.test(item[1]);
      const items: string[] = [];
      while (i < lines.length) {
        const m = lines[i].match(listItem);
        if (m && /\d/.test(m[1]) === ordered) {
          items.push(m[2]);
        } else if (lines[i].trim() && /^\s{2,}/.test(lines[i]) && items.length) {
          items[items.length - 1] += "\n" + lines[i].trim();
        } else {
          break;
        }
        i++;
      }
      const tag = ordered ? "ol" : "ul";
      out.push("<" + tag + ' dir="auto">' +
        items.map((t) => "<li>" + renderInline(t).replace(/\n/g, "<br>") + "</li>").join("") +
        "</" + tag + ">");
      continue;
    }
    const para: string[] = [];
    while (i < lines.length && lines[i].trim() && !listItem.test(lines[i]) &&
           !/^\s*(```|~~~|#{1,6}\s|>)/.test(lines[i]) && !tableAt(lines, i)) {
      para.push(lines[i++]);
    }
    if (!para.length) para.push(lines[i++]);
    out.push('<p dir="auto">' + para.map(renderInline).join("<br>") + "</p>");
  }
  return out.join("\n");
}
