// The interface's icons, drawn as SVG of its own so that they show on any
// desktop, with or without a font of emoji. Each takes the colour of the
// text around it (the urgent mark its own), and is hidden from screen
// readers unless given a label.
const S = 'stroke="currentColor" fill="none"';
const PATHS = {
  folder: '<path d="M1.5 3.5h4.5l1.5 1.5h7v8.5h-13z" fill="currentColor" fill-opacity="0.25" stroke="currentColor"/>',
  file: `<path d="M3.5 1.5h6l3 3v10h-9z" ${S}/><path d="M9.5 1.5v3h3" ${S}/>`,
  urgent: '<circle cx="8" cy="8" r="5" fill="#dc2626"/>',
  warning: `<path d="M8 1.8 15 14.2H1z" ${S} stroke-linejoin="round"/><path d="M8 6v4.2M8 11.6v1.2" stroke="currentColor" stroke-width="1.6"/>`,
  pin: '<path d="M5.5 1.5h5l-1 4.5 2.5 2.5h-8L6.5 6z" fill="currentColor" fill-opacity="0.25" stroke="currentColor" stroke-linejoin="round"/>' +
    '<path d="M8 8.5v6" stroke="currentColor"/>',
  check: `<path d="M2.5 8.5 6.5 12.5 13.5 4" ${S} stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>`,
  task: `<path d="M3.5 2.5h9v12h-9z" ${S}/><path d="M6 1.5h4v2H6z" fill="currentColor"/><path d="M5.5 7h5M5.5 9.5h5M5.5 12h3" ${S}/>`,
  calendar: `<path d="M2 3.5h12v10.5H2z" ${S}/><path d="M2 6.5h12M5 2v3M11 2v3" ${S}/>`,
  compress: `<path d="M8 1v5M5.5 3.5 8 6l2.5-2.5M8 15v-5M5.5 12.5 8 10l2.5 2.5M2 8h12" ${S}/>`,
  outbox: `<path d="M1.5 9.5h3.5l1 2h4l1-2h3.5v5h-13z" ${S}/><path d="M8 8V1.5M5.5 4 8 1.5 10.5 4" ${S}/>`,
  archive: `<path d="M2.5 2.5h11v4h-11zM3.5 6.5h9v7.5h-9z" ${S}/><path d="M6.5 9h3" ${S}/>`,
  bolt: '<path d="M9.5 1 3.5 9h4l-1 6 6-8h-4z" fill="currentColor" fill-opacity="0.25" stroke="currentColor" stroke-linejoin="round"/>',
  gear: `<circle cx="8" cy="8" r="2.5" ${S}/><path d="M8 1.5v2.5M8 12v2.5M1.5 8H4M12 8h2.5M3.4 3.4l1.8 1.8M10.8 10.8l1.8 1.8M3.4 12.6l1.8-1.8M10.8 5.2l1.8-1.8" ${S} stroke-width="1.6" stroke-linecap="round"/>`,
  sun: `<circle cx="8" cy="8" r="3" fill="currentColor" fill-opacity="0.25" stroke="currentColor"/><path d="M8 1v2M8 13v2M1 8h2M13 8h2M3 3l1.4 1.4M11.6 11.6 13 13M3 13l1.4-1.4M11.6 4.4 13 3" ${S} stroke-linecap="round"/>`,
  tools: `<path d="M10.5 1.5a3 3 0 0 0-2.8 4L2 11.2 4.8 14l5.7-5.7a3 3 0 0 0 4-2.8l-1.8 1.8-2-.5-.5-2z" ${S} stroke-linejoin="round"/>`,
  clock: `<circle cx="8" cy="8.5" r="5.5" ${S}/><path d="M8 5.5v3l2 1.5M2 3.5 4 1.5M14 3.5 12 1.5" ${S} stroke-linecap="round"/>`,
  stop: '<circle cx="8" cy="8" r="6" fill="currentColor" fill-opacity="0.25" stroke="currentColor"/><path d="M4.5 8h7" stroke="currentColor" stroke-width="2"/>',
} as const;

export type IconName = keyof typeof PATHS;

function attrs(name: IconName, label?: string): Record<string, string> {
  return {
    class: "icon-svg icon-" + name, viewBox: "0 0 16 16", width: "1em", height: "1em", focusable: "false",
    ...(label ? { role: "img", "aria-label": label } : { "aria-hidden": "true" }),
  };
}

export function Icon({ name, label }: { name: IconName; label?: string }) {
  return <svg {...(attrs(name, label) as any)} dangerouslySetInnerHTML={{ __html: PATHS[name] }} />;
}

// The same icon as a page node, for views built without components.
export function iconNode(name: IconName, label?: string): SVGSVGElement {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  for (const [k, v] of Object.entries(attrs(name, label))) svg.setAttribute(k, v);
  svg.innerHTML = PATHS[name];
  return svg;
}

// The marks the manager's own notes carry, as emoji, at their start and
// inside their text (a briefing's urgent and overdue tasks, a finished one),
// and the icon each is drawn as.
export const NOTE_MARKS: Record<string, IconName> = {
  "\u{1F4CB}": "task", "\u{1F4C5}": "calendar", "\u{1F5DC}": "compress", "\u{1F4E4}": "outbox",
  "\u{1F5C4}": "archive", "\u{1F534}": "urgent", "\u{1F4CC}": "pin",
  "\u2705": "check", "\u26A0": "warning", "\u26A1": "bolt", "\u2699": "gear", "\u2600": "sun",
  "\u{1F6E0}": "tools", "\u23F0": "clock", "\u26D4": "stop",
};

// Each such mark in the text of `root` (not in code) drawn as its icon.
export function noteMarks(root: HTMLElement) {
  const marks = "(" + Object.keys(NOTE_MARKS).join("|") + ")\uFE0F?";
  const pattern = new RegExp(marks, "gu");
  const holds = new RegExp(marks, "u");
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => (n.parentElement?.closest("code, pre") ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  const found: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if (holds.test(n.nodeValue || "")) found.push(n as Text);
  for (const node of found) {
    const text = node.nodeValue || "";
    const runs: (string | Node)[] = [];
    let last = 0;
    for (const m of text.matchAll(pattern)) {
      if (m.index! > last) runs.push(text.slice(last, m.index));
      runs.push(iconNode(NOTE_MARKS[m[1]]));
      last = m.index! + m[0].length;
    }
    if (last < text.length) runs.push(text.slice(last));
    node.replaceWith(...runs);
  }
}
