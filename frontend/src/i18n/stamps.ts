// The stamps inside a drawn text of the manager's own (a system note, a
// trigger's line) shown for the reader: each one formatted and isolated in
// a <bdi>, so that it keeps its order in a line of either direction, and
// so is each name it quotes. Code is left as it is.
import { stampsInText } from "./format";

export function readerStamps(root: HTMLElement) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => (n.parentElement?.closest("code, pre") ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  const found: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if (/\d{4}-\d{2}-\d{2}|"[^"\n]+"/.test(n.nodeValue || "")) found.push(n as Text);
  for (const node of found) {
    const runs = stampsInText(node.nodeValue || "");
    if (runs.every((p) => typeof p === "string") && !/"[^"\n]+"/.test(node.nodeValue || "")) continue;
    node.replaceWith(...runs.flatMap((p) => {
      if (typeof p === "string") return quoted(p);
      const bdi = document.createElement("bdi");
      const time = document.createElement("time");
      time.dateTime = p.at.toISOString();
      time.title = p.raw;
      time.textContent = p.text;
      bdi.append(time);
      return bdi;
    }));
  }
}

// A name the note quotes ("Meeting جلسه") is a value of its own too.
function quoted(text: string): (string | Node)[] {
  const out: (string | Node)[] = [];
  let last = 0;
  for (const m of text.matchAll(/"([^"\n]+)"/g)) {
    out.push(text.slice(last, m.index! + 1));
    const bdi = document.createElement("bdi");
    bdi.textContent = m[1];
    out.push(bdi, '"');
    last = m.index! + m[0].length;
  }
  out.push(text.slice(last));
  return out.filter((p) => p !== "");
}
