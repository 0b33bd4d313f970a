// The page bridge of the in-app browsing engine: one entry point,
// window.__pelunox_ab2.run(action, args), that always resolves to a plain
// object. It runs at the start of every document in a script world of its
// own, so the page's scripts can neither see nor replace it, nor change the
// DOM functions it calls.
(function () {
  "use strict";
  if (window.__pelunox_ab2) return;

  var INTERACTIVE_TAGS = ["button", "input", "select", "textarea", "a", "details", "summary", "option", "optgroup"];
  var INTERACTIVE_ROLES = ["button", "link", "menuitem", "option", "radio", "checkbox", "tab", "textbox", "combobox",
    "slider", "spinbutton", "search", "searchbox", "row", "cell", "gridcell", "listbox"];
  var SEARCH_HINTS = ["search", "magnify", "glass", "lookup", "find", "query", "search-icon", "search-btn",
    "search-button", "searchbox"];
  var SNAPSHOT_ATTRS = ["type", "placeholder", "aria-label", "title", "role", "value", "name", "alt", "aria-expanded",
    "aria-checked", "data-state", "href"];
  var DEFAULT_LIMIT = 384;

  // Element number -> {liveEl, selector, bounds} of the last snapshot.
  var elementMap = {};
  var nextIndex = 1;

  function tagOf(el) { return el.tagName.toLowerCase(); }

  function isPassword(el) {
    return tagOf(el) === "input" && String(el.type || "").toLowerCase() === "password";
  }

  function isVisible(el) {
    if (!el || el.nodeType !== 1) return false;
    var style = getComputedStyle(el);
    if (el.offsetParent === null && el !== document.body && el !== document.documentElement &&
        style.position !== "fixed") return false;
    if (style.display === "none") return false;
    if (style.visibility === "hidden") return false;
    return parseFloat(style.opacity) > 0;
  }

  function roleOf(el) {
    var explicit = el.getAttribute("role");
    if (explicit) return explicit;
    var tag = tagOf(el);
    if (tag === "a") return "link";
    if (tag === "button") return "button";
    if (tag === "input") {
      var type = (el.getAttribute("type") || "text").toLowerCase();
      if (type === "checkbox") return "checkbox";
      if (type === "radio") return "radio";
      if (type === "range") return "slider";
      return "textbox";
    }
    if (tag === "select") return "combobox";
    if (tag === "textarea") return "textbox";
    return null;
  }

  function isInteractive(el, tag, role) {
    if (tag === "html" || tag === "body") return false;
    if (typeof el.onclick === "function") return true;
    if (tag === "iframe" || tag === "frame") {
      var r = el.getBoundingClientRect();
      if (r.width > 100 && r.height > 100) return true;
    }
    if (INTERACTIVE_TAGS.indexOf(tag) >= 0) return true;
    if (role && INTERACTIVE_ROLES.indexOf(role) >= 0) return true;
    if (el.hasAttribute("tabindex")) return true;
    if (el.getAttribute("onclick")) return true;
    var cls = (el.getAttribute("class") || "").toLowerCase();
    var id = String(el.id || "").toLowerCase();
    for (var i = 0; i < SEARCH_HINTS.length; i++)
      if (cls.indexOf(SEARCH_HINTS[i]) >= 0 || id.indexOf(SEARCH_HINTS[i]) >= 0) return true;
    return getComputedStyle(el).cursor === "pointer";
  }

  // A password field shows its placeholder, never its value.
  function textOf(el, tag) {
    if (tag === "input" || tag === "textarea" || tag === "select") {
      if (isPassword(el)) return el.getAttribute("placeholder") || "";
      return el.value || el.getAttribute("placeholder") || "";
    }
    return String(el.innerText || el.textContent || "").trim().slice(0, 200);
  }

  function attrsOf(el) {
    var out = {};
    var password = isPassword(el);
    for (var i = 0; i < SNAPSHOT_ATTRS.length; i++) {
      var name = SNAPSHOT_ATTRS[i];
      if (name === "value" && password) continue;
      var v = el.getAttribute(name);
      if (v) out[name] = v;
    }
    return out;
  }

  // From the element up to (not including) the root element; an id ends the
  // path. Ids are escaped so that the path matches the element again.
  function cssPath(el) {
    var steps = [];
    var node = el;
    while (node && node.nodeType === 1 && node !== document.documentElement) {
      var step = tagOf(node);
      if (node.id) {
        steps.unshift(step + "#" + CSS.escape(node.id));
        break;
      }
      var k = 1;
      for (var sib = node.previousElementSibling; sib; sib = sib.previousElementSibling)
        if (sib.tagName === node.tagName) k++;
      if (k > 1) step += ":nth-of-type(" + k + ")";
      steps.unshift(step);
      var parent = node.parentNode;
      if (parent && parent.nodeType === 11 && parent.host) parent = parent.host;
      node = parent;
    }
    return steps.join(" > ");
  }

  function snapshot(args) {
    elementMap = {};
    nextIndex = 1;
    var limit = args.max ? Number(args.max) : DEFAULT_LIMIT;
    var kept = 0;
    function visit(el, depth) {
      if (kept >= limit || !isVisible(el)) return null;
      var tag = tagOf(el);
      var role = roleOf(el);
      var interactive = isInteractive(el, tag, role);
      var text = textOf(el, tag);
      var index = null;
      if (interactive) {
        index = nextIndex++;
        elementMap[index] = { liveEl: el, selector: cssPath(el), bounds: el.getBoundingClientRect() };
      }
      var children = [];
      for (var c = el.firstElementChild; c; c = c.nextElementSibling) {
        var node = visit(c, depth + 1);
        if (node) {
          children.push(node);
          kept++;
        }
      }
      var shadow = el.shadowRoot;
      if (!interactive && !text && children.length === 0 && !shadow) return null;
      return {
        tag: tag, role: role, text: text, attrs: attrsOf(el), depth: depth, index: index,
        isInteractive: interactive, isShadowHost: !!shadow, shadowType: shadow ? shadow.mode : null,
        isScrollable: el.scrollHeight > el.clientHeight || el.scrollWidth > el.clientWidth,
        scrollHeight: el.scrollHeight, clientHeight: el.clientHeight, inShadow: false, children: children
      };
    }
    var tree = document.body ? visit(document.body, 0) : null;
    return { url: location.href, title: document.title, ready: document.readyState, tree: tree,
      selectorMap: elementMap };
  }

  function targetOf(args) {
    if (typeof args.index === "number") {
      var entry = elementMap[args.index];
      return entry ? entry.liveEl : null;
    }
    if (typeof args.selector === "string" && args.selector) {
      var found = null;
      try { found = document.querySelector(args.selector); } catch (e) { found = null; }
      if (found) return found;
      var hash = args.selector.indexOf("#");
      if (hash >= 0) {
        var id = args.selector.slice(hash + 1).split(/[#.> ]/)[0];
        if (id) return document.getElementById(id);
      }
    }
    return null;
  }

  function notFound(args) {
    return { success: false, error: "element not found: " + (typeof args.index === "number" ? args.index : args.selector) };
  }

  function click(args) {
    var el = targetOf(args);
    if (!el) return notFound(args);
    try {
      var r = el.getBoundingClientRect();
      var x = r.left + r.width / 2;
      var y = r.top + r.height / 2;
      var at = document.elementFromPoint(x, y);
      if (!at || !(at === el || el.contains(at))) {
        el.click();
        return { success: true, method: "js-click", x: x, y: y };
      }
      var pointer = { bubbles: true, cancelable: true, pointerId: 1, pointerType: "mouse", isPrimary: true,
        clientX: x, clientY: y, button: 0 };
      el.dispatchEvent(new PointerEvent("pointerdown", pointer));
      el.dispatchEvent(new PointerEvent("pointerup", pointer));
      var mouse = { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 };
      ["mousedown", "mouseup", "click"].forEach(function (type) { el.dispatchEvent(new MouseEvent(type, mouse)); });
      return { success: true, method: "pointer-events", x: x, y: y };
    } catch (e) {
      return { success: false, error: String(e) };
    }
  }

  // fill replaces the value; type (clear false) appends to it, as typing
  // would. The value setter of the element's own type is called so that
  // frameworks that watch the property see the change.
  function fill(args) {
    var el = targetOf(args);
    if (!el) return notFound(args);
    try {
      el.focus();
      var text = args.text === null || args.text === undefined ? "" : String(args.text);
      var proto = tagOf(el) === "textarea" ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      var setValue = Object.getOwnPropertyDescriptor(proto, "value").set;
      var append = args.clear === false;
      var next = append ? String(el.value || "") + text : text;
      if (!append) setValue.call(el, "");
      setValue.call(el, next);
      el.dispatchEvent(new Event("input", { bubbles: true }));
      el.dispatchEvent(new Event("change", { bubbles: true }));
      return { success: true, value: isPassword(el) ? "" : el.value };
    } catch (e) {
      return { success: false, error: String(e) };
    }
  }

  // Enter in a form fires its submit event and, unless a handler cancels
  // it, submits the form, as a browser's implicit submission does.
  function press(args) {
    var el;
    if (typeof args.index === "number") {
      var entry = elementMap[args.index];
      el = entry ? entry.liveEl : null;
    } else {
      el = document.activeElement || document.body;
    }
    var keys = args.keys ? String(args.keys) : "Enter";
    keys.split(" ").forEach(function (key) {
      el.dispatchEvent(new KeyboardEvent("keydown", { key: key, bubbles: true, cancelable: true }));
      if (key === "Enter" && el.form) {
        var form = el.form;
        var submit = new Event("submit", { bubbles: true, cancelable: true });
        if (form.dispatchEvent(submit)) HTMLFormElement.prototype.submit.call(form);
      }
      el.dispatchEvent(new KeyboardEvent("keyup", { key: key, bubbles: true, cancelable: true }));
    });
    return { success: true };
  }

  // "top" and "bottom" go to the ends, "up" and "down" by the amount.
  function scroll(args) {
    var amount = args.amount && Number(args.amount) ? Number(args.amount) : window.innerHeight;
    var direction = args.direction ? String(args.direction) : "down";
    if (["up", "down", "top", "bottom"].indexOf(direction) < 0)
      return { success: false, error: "unknown scroll direction: " + direction + " (use up, down, top or bottom)" };
    var el = typeof args.index === "number" || args.selector ? targetOf(args) : null;
    if (el) {
      if (direction === "top") el.scrollTop = 0;
      else if (direction === "bottom") el.scrollTop = el.scrollHeight;
      else el.scrollTop += direction === "down" ? amount : -amount;
    } else {
      var root = document.scrollingElement || document.documentElement;
      if (direction === "top") window.scrollTo({ top: 0, behavior: "auto" });
      else if (direction === "bottom") window.scrollTo({ top: root.scrollHeight, behavior: "auto" });
      else window.scrollBy({ top: direction === "down" ? amount : -amount, behavior: "auto" });
    }
    return { success: true, scrollY: window.scrollY };
  }

  function evaluate(args) {
    try {
      var fn = new Function("\"use strict\"; return (" + args.code + ");");
      return { success: true, result: fn() };
    } catch (e) {
      return { success: false, error: String(e) };
    }
  }

  function back() {
    if (history.length > 1) history.back();
    return { success: true };
  }
  function forward() {
    history.forward();
    return { success: true };
  }
  function reload() {
    location.reload();
    return { success: true };
  }

  // The element picker: a hover box and label follow the pointer; a click
  // chooses the element and leaves a dashed ring on it; Escape cancels.
  var pick = { active: false, result: null, box: null, label: null, ring: null, listeners: null, last: null };

  function overlay(kind, css) {
    var node = document.createElement("div");
    node.setAttribute("data-pelunox-pick", kind);
    node.style.cssText = css;
    document.documentElement.appendChild(node);
    return node;
  }

  function ensureOverlays() {
    if (!pick.box || !pick.box.isConnected)
      pick.box = overlay("box", "position:fixed;pointer-events:none;z-index:2147483646;box-sizing:border-box;" +
        "border:2px solid #3b82f6;background:rgba(59,130,246,.12);border-radius:2px;transition:all .04s linear;" +
        "display:none;");
    if (!pick.label || !pick.label.isConnected)
      pick.label = overlay("label", "position:fixed;pointer-events:none;z-index:2147483647;color:#fff;" +
        "font:600 11px/1.6 system-ui,sans-serif;background:#2563eb;padding:1px 6px;border-radius:3px;" +
        "max-width:420px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;display:none;");
  }

  function collapse(text) { return String(text || "").replace(/\s+/g, " ").trim(); }

  function insideOverlay(el) { return !!(el && el.closest && el.closest("[data-pelunox-pick]")); }

  function hideHover() {
    if (pick.box) pick.box.style.display = "none";
    if (pick.label) pick.label.style.display = "none";
    pick.last = null;
  }

  function outline(el) {
    var r = el.getBoundingClientRect();
    var box = pick.box.style;
    box.left = r.left + "px"; box.top = r.top + "px";
    box.width = r.width + "px"; box.height = r.height + "px";
    box.display = "block";
    var name = "<" + tagOf(el) + ">";
    if (el.id) name += "#" + el.id;
    var text = collapse(el.innerText || el.textContent).slice(0, 60);
    if (text) name += " · " + text;
    pick.label.textContent = name;
    var label = pick.label.style;
    label.left = Math.max(2, r.left) + "px";
    label.top = (r.top > 22 ? r.top - 18 : r.bottom + 2) + "px";
    label.display = "block";
  }

  function describe(el) {
    var tag = tagOf(el);
    var value = "";
    if (tag === "input" || tag === "textarea" || tag === "select")
      value = isPassword(el) ? "" : (el.value === null || el.value === undefined ? "" : String(el.value)).slice(0, 200);
    var index = null;
    for (var k in elementMap)
      if (elementMap[k].liveEl === el) { index = Number(k); break; }
    var r = el.getBoundingClientRect();
    return {
      tag: tag, id: el.id || "", classes: Array.prototype.slice.call(el.classList || [], 0, 8),
      role: roleOf(el) || "", text: collapse(el.innerText || el.textContent).slice(0, 120), value: value,
      placeholder: el.getAttribute("placeholder") || "",
      href: tag === "a" && el.hasAttribute("href") ? el.href : "", selector: cssPath(el), index: index,
      rect: { x: r.left, y: r.top, width: r.width, height: r.height }, url: location.href
    };
  }

  function removeRing() {
    if (pick.ring) pick.ring.remove();
    pick.ring = null;
  }

  function drawRing(el) {
    removeRing();
    var r = el.getBoundingClientRect();
    pick.ring = overlay("ring", "position:fixed;pointer-events:none;z-index:2147483645;box-sizing:border-box;" +
      "border:2px dashed #2563eb;border-radius:3px;box-shadow:0 0 0 4000px rgba(37,99,235,.08);" +
      "left:" + r.left + "px;top:" + r.top + "px;width:" + r.width + "px;height:" + r.height + "px;");
  }

  function cancel(e) {
    e.preventDefault();
    e.stopImmediatePropagation();
  }

  function tearDown(keepRing) {
    if (!pick.active && !pick.listeners) return;
    pick.active = false;
    if (pick.listeners) {
      pick.listeners.forEach(function (l) { l[0].removeEventListener(l[1], l[2], true); });
      pick.listeners = null;
    }
    hideHover();
    if (!keepRing) removeRing();
  }

  function pickStart() {
    tearDown(false);
    pick.result = null;
    pick.active = true;
    ensureOverlays();
    var onMove = function (e) {
      var el = document.elementFromPoint(e.clientX, e.clientY);
      if (!el || insideOverlay(el)) { hideHover(); return; }
      if (el === pick.last) return;
      pick.last = el;
      outline(el);
    };
    var onOver = function () {};
    var onClick = function (e) {
      cancel(e);
      var el = document.elementFromPoint(e.clientX, e.clientY);
      if (!el || insideOverlay(el)) return;
      pick.result = describe(el);
      tearDown(true);
      drawRing(el);
    };
    var onKey = function (e) {
      if (e.key !== "Escape") return;
      cancel(e);
      pick.result = { cancelled: true };
      tearDown(false);
    };
    var onScroll = function () { hideHover(); };
    pick.listeners = [[document, "mousemove", onMove], [document, "mouseover", onOver], [document, "click", onClick],
      [document, "keydown", onKey], [window, "scroll", onScroll]];
    pick.listeners.forEach(function (l) { l[0].addEventListener(l[1], l[2], true); });
    return { success: true };
  }

  function pickStop() {
    tearDown(false);
    pick.result = null;
    return { success: true };
  }

  function pickResult() { return { active: pick.active, result: pick.result }; }

  var actions = {
    tree_snapshot: snapshot, snapshot: snapshot, click: click, fill: fill, type: fill, press: press, scroll: scroll,
    eval: evaluate, evaluate: evaluate, back: back, forward: forward, reload: reload, pick_start: pickStart,
    pick_stop: pickStop, pick_result: pickResult
  };

  var bridge = {
    actions: Object.keys(actions),
    run: function (action, args) {
      return new Promise(function (resolve) {
        if (!Object.prototype.hasOwnProperty.call(actions, action)) {
          resolve({ success: false, error: "unknown action: " + action });
          return;
        }
        try {
          resolve(actions[action](args === null || args === undefined ? {} : args));
        } catch (e) {
          resolve({ success: false, error: String(e) });
        }
      });
    }
  };
  Object.defineProperty(window, "__pelunox_ab2", { value: Object.freeze(bridge), writable: false, configurable: false });
})();
