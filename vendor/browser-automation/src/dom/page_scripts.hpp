#pragma once
// The scripts the DOM service and the element input run in a page. They run
// in an isolated script world of their own, which shares the page's DOM but
// not its globals, so the page cannot read or change the numbered elements.

namespace pelunox::browser_automation::dom {

// The name of that world.
inline constexpr const char* kMarksWorld = "pelunox-marks";

// Walks the document (open shadow roots included) and returns
// {"text": numbered-element text, "elements": [[tag, attributes, text, x, y,
// width, height]], "nodes": elements seen} (arrays, not objects: the reply
// is smaller and quicker to read). Element n of the text is
// elements[n - 1], kept in the world for the clicks that follow.
inline constexpr const char* kCaptureScript = R"JS((() => {
  const INTERACTIVE = new Set(["A", "BUTTON", "INPUT", "SELECT", "TEXTAREA", "SUMMARY", "OPTION", "LABEL"]);
  const ROLES = new Set(["button", "link", "checkbox", "radio", "tab", "menuitem", "menuitemcheckbox",
    "menuitemradio", "option", "switch", "textbox", "combobox", "searchbox", "slider", "spinbutton", "treeitem"]);
  const SKIP = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "HEAD", "META", "LINK", "svg"]);
  const SHOWN = ["id", "name", "type", "role", "aria-label", "placeholder", "value", "href", "title", "alt",
    "aria-checked", "aria-selected", "aria-expanded", "checked", "disabled", "for"];
  const marks = [];
  const out = [];
  let nodes = 0;
  const squeeze = (s, n) => {
    s = s.replace(/\s+/g, " ").trim();
    return s.length > n ? s.slice(0, n) + "…" : s;
  };
  const interactive = (el) => {
    if (INTERACTIVE.has(el.tagName)) {
      if (el.tagName === "INPUT" && el.type === "hidden") return false;
      if (el.tagName === "A" && !el.hasAttribute("href")) return el.hasAttribute("onclick");
      if (el.tagName === "LABEL") return el.hasAttribute("for") || el.hasAttribute("onclick");
      return !el.disabled;
    }
    const role = el.getAttribute("role");
    if (role && ROLES.has(role)) return true;
    if (el.hasAttribute("onclick") || el.isContentEditable && el.getAttribute("contenteditable") !== null) return true;
    const tab = el.getAttribute("tabindex");
    return tab !== null && Number(tab) >= 0;
  };
  const shown = (el) => el.checkVisibility ? el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })
                                           : el.getClientRects().length > 0;
  const line = (el, n) => {
    let attrs = "";
    const kept = {};
    for (const name of SHOWN) {
      let v = name === "value" && "value" in el && typeof el.value === "string" && el.tagName !== "BUTTON"
        ? el.value : el.getAttribute(name);
      if (v === null || v === undefined || v === "") continue;
      v = squeeze(String(v), 80);
      kept[name] = v;
      attrs += " " + name + "=" + JSON.stringify(v);
    }
    const text = el.tagName === "INPUT" || el.tagName === "TEXTAREA" ? "" : squeeze(el.innerText || el.textContent || "", 100);
    const r = el.getBoundingClientRect();
    marks.push(el);
    return { line: "[" + n + "]<" + el.tagName.toLowerCase() + attrs + ">" + text + " />",
             record: [el.tagName.toLowerCase(), kept, text, r.left + r.width / 2, r.top + r.height / 2, r.width,
                      r.height] };
  };
  const elements = [];
  // `inside`: within a numbered element, whose text its line already
  // shows; `seen`: the parent element is visible.
  const walk = (node, inside, seen) => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === 3) {
        if (inside || !seen) continue;
        const t = child.nodeValue;
        if (t && t.trim()) out.push(squeeze(t, 200));
        continue;
      }
      if (child.nodeType !== 1) continue;
      nodes++;
      if (SKIP.has(child.tagName)) continue;
      const visible = shown(child);
      // A hidden element can hold visible ones (visibility), but nothing
      // below display:none is ever shown.
      if (!visible && getComputedStyle(child).display === "none") continue;
      let within = inside;
      if (visible && interactive(child)) {
        const made = line(child, marks.length + 1);
        out.push(made.line);
        elements.push(made.record);
        within = true;
      }
      if (child.shadowRoot) walk(child.shadowRoot, within, visible);
      walk(child, within, visible);
    }
  };
  if (document.body) walk(document.body, false, shown(document.body));
  globalThis.__pelunoxMarks = marks;
  return { text: out.join("\n"), elements, nodes, url: location.href, title: document.title };
})())JS";

// Scrolls element n (from 1) of the latest capture, or the first element
// matching a selector, to the middle of the viewport and returns its
// centre {x, y, tag}; {missing: reason} when there is none.
inline constexpr const char* kLocateScript = R"JS(((index, selector, focus) => {
  let el = null;
  if (selector !== null) {
    try { el = document.querySelector(selector); } catch (e) { return { missing: "invalid selector: " + selector }; }
    if (!el) return { missing: "no element matches " + selector };
  } else {
    el = (globalThis.__pelunoxMarks || [])[index - 1] || null;
    if (!el) return { missing: "no element [" + index + "] in the latest snapshot" };
    if (!el.isConnected) return { missing: "element [" + index + "] is no longer on the page; take a new snapshot" };
  }
  el.scrollIntoView({ block: "center", inline: "center", behavior: "instant" });
  if (focus) {
    el.focus();
    try {
      if (typeof el.value === "string" && typeof el.setSelectionRange === "function")
        el.setSelectionRange(el.value.length, el.value.length);
    } catch (e) { /* inputs such as email have no caret range */ }
    if (el.isContentEditable) {
      const range = document.createRange();
      range.selectNodeContents(el);
      range.collapse(false);
      const sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
    }
  }
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, tag: el.tagName.toLowerCase() };
}))JS";

}  // namespace pelunox::browser_automation::dom
