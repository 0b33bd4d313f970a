// PeluNox web interface: sessions, chat and provider settings, talking to the
// manager's HTTP API and its server-sent event streams. Plain script, no
// build step; everything the page shows from outside text goes through
// escapeHtml or textContent.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const MODEL_KEY = "pelunox.model";
  const FOLDERS_KEY = "pelunox.folders";
  // Agents that every chat runs as: their names mean nothing to a user.
  const PLAIN_AGENTS = new Set(["build", "plan"]);

  // ---------------------------------------------------------------- helpers

  function escapeHtml(text) {
    return String(text)
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;")
      .replace(/'/g, "&#39;");
  }

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key === "class") node.className = value;
      else if (key === "text") node.textContent = value;
      else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value === true ? "" : String(value));
    }
    for (const child of children.flat(Infinity)) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  function showAlert(message) {
    const box = $("alert");
    box.textContent = message;
    box.hidden = !message;
  }

  async function api(method, path, body) {
    const init = { method, headers: {} };
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(path, init);
    } catch (err) {
      throw new Error("The manager does not answer (" + err.message + ")");
    }
    const text = await response.text();
    let data = null;
    try {
      data = text ? JSON.parse(text) : null;
    } catch (_) {
      data = null;
    }
    if (!response.ok) {
      const reason = data && typeof data.error === "string"
        ? data.error : "HTTP " + response.status + " (" + method + " " + path + ")";
      throw new Error(reason);
    }
    if (data === null && text) throw new Error("The answer of " + path + " is not JSON");
    return data;
  }

  // Runs an action and shows its failure instead of losing it.
  function guarded(action) {
    return async (...args) => {
      try {
        await action(...args);
      } catch (err) {
        showAlert(err.message);
      }
    };
  }

  // ---------------------------------------------------------------- Markdown
  // A small renderer for model answers. The text is escaped before any markup
  // is added; links keep only http, https and mailto addresses.

  const SAFE_URL = /^(https?:\/\/|mailto:)[^\s"'<>]*$/i;

  function renderInline(text) {
    const spans = [];
    let source = String(text).replace(/\u0000/g, "");
    source = source.replace(/(`+)([\s\S]*?[^`])\1(?!`)/g, (_, ticks, code) => {
      spans.push("<code>" + escapeHtml(code.trim()) + "</code>");
      return "\u0000" + (spans.length - 1) + "\u0000";
    });
    const emphasis = (html) => html
      .replace(/\*\*([^*\n]+)\*\*/g, "<strong>$1</strong>")
      .replace(/__([^_\n]+)__/g, "<strong>$1</strong>")
      .replace(/(^|[^*\w])\*([^*\n]+)\*(?!\*)/g, "$1<em>$2</em>")
      .replace(/(^|[^_\w])_([^_\n]+)_(?!\w)/g, "$1<em>$2</em>")
      .replace(/~~([^~\n]+)~~/g, "<del>$1</del>");
    let html = escapeHtml(source);
    // Links are set aside like code spans, so that emphasis never reaches
    // into an address.
    html = html.replace(/\[([^\]\n]+)\]\(([^)\s]+)\)/g, (whole, label, url) => {
      const raw = url.replace(/&amp;/g, "&");
      if (!SAFE_URL.test(raw)) return label;
      spans.push('<a href="' + url + '" target="_blank" rel="noopener noreferrer">' + emphasis(label) + "</a>");
      return "\u0000" + (spans.length - 1) + "\u0000";
    });
    html = emphasis(html);
    // Two rounds: a link label may hold a code span.
    for (let round = 0; round < 2; round++)
      html = html.replace(/\u0000(\d+)\u0000/g, (_, i) => spans[Number(i)]);
    return html;
  }

  function markdown(text) {
    const lines = String(text === undefined || text === null ? "" : text).replace(/\r\n?/g, "\n").split("\n");
    const out = [];
    let i = 0;
    const listItem = /^\s*([-*+]|\d+[.)])\s+(.*)$/;
    while (i < lines.length) {
      const line = lines[i];
      const fence = line.match(/^\s*(```+|~~~+)\s*([\w+#.-]*)\s*$/);
      if (fence) {
        const body = [];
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
        const quoted = [];
        while (i < lines.length && /^\s*>/.test(lines[i])) quoted.push(lines[i++].replace(/^\s*>\s?/, ""));
        out.push("<blockquote>" + markdown(quoted.join("\n")) + "</blockquote>");
        continue;
      }
      const item = line.match(listItem);
      if (item) {
        const ordered = /\d/.test(item[1]);
        const items = [];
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
      const para = [];
      while (i < lines.length && lines[i].trim() && !listItem.test(lines[i]) &&
             !/^\s*(```|~~~|#{1,6}\s|>)/.test(lines[i])) {
        para.push(lines[i++]);
      }
      if (!para.length) para.push(lines[i++]);
      out.push('<p dir="auto">' + para.map(renderInline).join("<br>") + "</p>");
    }
    return out.join("\n");
  }

  // ---------------------------------------------------------------- state

  const state = {
    sessions: [],
    sessionId: null,
    session: null,
    messages: [],
    todos: [],
    stream: null,
    providers: [],
    providersLoaded: false,
  };

  function chosenModel() {
    try {
      const value = JSON.parse(localStorage.getItem(MODEL_KEY) || "null");
      if (value && typeof value.provider_id === "string" && typeof value.model_id === "string") return value;
    } catch (_) {
      // A damaged entry counts as no choice.
    }
    return null;
  }

  function setChosenModel(choice) {
    if (choice) localStorage.setItem(MODEL_KEY, JSON.stringify(choice));
    else localStorage.removeItem(MODEL_KEY);
    renderModelLine();
  }

  function enabledModels(provider) {
    return (provider.models || []).filter((m) => m && m.id && m.enabled !== false);
  }

  // The model a message goes to: the user's choice while its provider still
  // offers it enabled, else a stored default, else the first enabled model.
  // Every message names it, so the model line is always the one that answers.
  function answeringModel() {
    const choice = chosenModel();
    if (choice) {
      const provider = state.providers.find((p) => p.id === choice.provider_id);
      if (provider && enabledModels(provider).some((m) => m.id === choice.model_id))
        return { provider, model_id: choice.model_id };
    }
    for (const provider of state.providers) {
      const marked = enabledModels(provider).find((m) => m.is_default);
      if (marked) return { provider, model_id: marked.id };
    }
    for (const provider of state.providers) {
      const first = enabledModels(provider)[0];
      if (first) return { provider, model_id: first.id };
    }
    return null;
  }

  function renderModelLine() {
    const answering = answeringModel();
    $("model-line").textContent = answering
      ? "Model: " + answering.model_id + " (" + (answering.provider.name || answering.provider.id) + ")"
      : state.providersLoaded ? "Model: none yet" : "";
    renderSetupHint();
  }

  // Before any model can answer, the chat view says where to set one up.
  function renderSetupHint() {
    const hint = $("setup-hint");
    const missing = state.providersLoaded && !answeringModel();
    hint.hidden = !missing;
    if (!missing) return;
    const text = state.providers.length
      ? "No model is enabled yet: add or enable one in "
      : "No AI provider is set up yet. To start chatting, add one in ";
    hint.replaceChildren(text, el("a", { href: "#/settings", id: "setup-link" }, "Providers and models"), ".");
  }

  // ---------------------------------------------------------------- folders

  function recentFolders() {
    try {
      const list = JSON.parse(localStorage.getItem(FOLDERS_KEY) || "[]");
      return Array.isArray(list) ? list.filter((f) => typeof f === "string" && f) : [];
    } catch (_) {
      return [];
    }
  }

  function rememberFolder(folder) {
    const list = [folder, ...recentFolders().filter((f) => f !== folder)].slice(0, 8);
    localStorage.setItem(FOLDERS_KEY, JSON.stringify(list));
    renderRecentFolders();
  }

  function renderRecentFolders() {
    $("recent-folders").replaceChildren(...recentFolders().map((f) => el("option", { value: f })));
  }

  // ---------------------------------------------------------------- sessions

  async function loadSessions() {
    const list = await api("GET", "/api/sessions");
    state.sessions = Array.isArray(list) ? list : [];
    renderSessions();
  }

  let sessionsTimer = null;
  function refreshSessionsSoon() {
    clearTimeout(sessionsTimer);
    sessionsTimer = setTimeout(guarded(loadSessions), 150);
  }

  function renderSessions() {
    const list = $("session-list");
    list.replaceChildren();
    for (const s of state.sessions) {
      const current = s.id === state.sessionId;
      const title = s.title || "New Session";
      list.append(el("li", { class: current ? "current" : "", "data-id": s.id },
        el("a", { href: "#/s/" + encodeURIComponent(s.id), dir: "auto", "aria-current": current ? "page" : null },
          title, s.state === "working" ? el("span", { class: "dot", title: "working", "aria-label": "working" }) : null),
        el("button", {
          type: "button", class: "icon", "aria-label": "Delete " + title, title: "Delete",
          onclick: guarded(async () => {
            if (!confirm("Delete the chat \u201c" + title + "\u201d?")) return;
            await api("DELETE", "/api/sessions/" + encodeURIComponent(s.id));
            if (state.sessionId === s.id) location.hash = "#/";
            await loadSessions();
          }),
        }, "\u00d7")));
    }
  }

  function closeStream() {
    if (state.stream) state.stream.close();
    state.stream = null;
  }

  const SESSION_EVENTS = [
    "message.created", "message.part", "message.updated", "message.completed", "message.removed",
    "session.working", "session.idle", "session.updated", "session.compacted", "session.rolledback",
    "question.asked", "question.replied", "question.rejected", "todo.updated",
  ];

  async function openSession(sid) {
    closeStream();
    state.sessionId = sid;
    state.session = null;
    state.messages = [];
    state.todos = [];
    renderChat();
    if (!sid) return;
    // The stream opens first so that nothing emitted while the session is
    // read gets lost; events that arrive meanwhile wait for the read.
    const pending = [];
    let loaded = false;
    const stream = new EventSource("/api/sessions/" + encodeURIComponent(sid) + "/events");
    state.stream = stream;
    for (const type of SESSION_EVENTS) {
      stream.addEventListener(type, (ev) => {
        if (state.stream !== stream) return;
        let data = null;
        try {
          data = JSON.parse(ev.data);
        } catch (_) {
          return;
        }
        if (loaded) applyEvent(type, data);
        else pending.push([type, data]);
      });
    }
    const view = await api("GET", "/api/sessions/" + encodeURIComponent(sid));
    if (state.sessionId !== sid) return;
    state.session = view.session;
    state.messages = view.messages || [];
    state.todos = view.todos || [];
    loaded = true;
    renderChat();
    for (const [type, data] of pending) applyEvent(type, data);
  }

  async function reloadSession() {
    if (!state.sessionId) return;
    const view = await api("GET", "/api/sessions/" + encodeURIComponent(state.sessionId));
    state.session = view.session;
    state.messages = view.messages || [];
    state.todos = view.todos || [];
    renderChat();
  }

  function findMessage(id) {
    return state.messages.find((m) => m.id === id);
  }

  function upsertPart(message, part) {
    if (!message.parts) message.parts = [];
    const index = message.parts.findIndex((p) => p && p.id === part.id && p.type === part.type);
    if (index >= 0) message.parts[index] = part;
    else message.parts.push(part);
  }

  // Streamed pieces grow the part they belong to: text and reasoning by
  // their text, a file being written by the text of its input.
  function mergeDelta(message, part) {
    const kinds = { text_delta: "text", reasoning_delta: "reasoning", tool_delta: "tool" };
    const type = kinds[part.type];
    if (!type) return part;
    const known = (message.parts || []).find((p) => p && p.id === part.id && p.type === type);
    const piece = typeof part.text === "string" ? part.text : "";
    if (type !== "tool") return { ...part, type, text: (known && typeof known.text === "string" ? known.text : "") + piece };
    const input = part.input && typeof part.input === "object" ? part.input : {};
    const before = known && known.input && typeof known.input.text === "string" ? known.input.text : "";
    return { ...part, type, input: { ...input, text: before + (typeof input.text === "string" ? input.text : "") } };
  }

  // One event of the session's stream.
  function applyEvent(type, data) {
    if (!data || typeof data !== "object") return;
    switch (type) {
      case "message.created": {
        if (!findMessage(data.id)) state.messages.push(data);
        renderMessage(data);
        break;
      }
      case "message.part": {
        const message = findMessage(data.message_id);
        if (!message || !data.part || typeof data.part !== "object") return;
        const part = mergeDelta(message, data.part);
        upsertPart(message, part);
        renderPart(message, part);
        break;
      }
      case "message.updated":
      case "message.completed": {
        let message = findMessage(data.message_id);
        if (data.message && typeof data.message === "object") {
          if (message) Object.assign(message, data.message);
          else state.messages.push((message = data.message));
        } else if (message && typeof data.content === "string") {
          message.content = data.content;
        }
        if (message) renderMessage(message);
        break;
      }
      case "message.removed": {
        state.messages = state.messages.filter((m) => m.id !== data.message_id);
        const node = document.querySelector('#messages > li[data-id="' + CSS.escape(data.message_id) + '"]');
        if (node) node.remove();
        break;
      }
      case "session.working":
      case "session.idle":
        if (state.session) state.session.state = type === "session.working" ? "working" : "idle";
        renderChatState();
        if (type === "session.idle") renderAllMessages();
        break;
      case "session.updated":
        if (data.id === state.sessionId) {
          state.session = data;
          renderChatState();
        }
        break;
      case "session.compacted":
      case "session.rolledback":
        guarded(reloadSession)();
        break;
      case "question.asked": {
        const message = findMessage(data.message_id);
        if (!message) return;
        const part = {
          type: "question", id: "question-" + data.request_id, question: data.question,
          options: data.options || [], answer: "", state: "waiting", kind: data.kind,
        };
        const known = (message.parts || []).find((p) => p && p.id === part.id && p.type === "question");
        if (known) return;
        upsertPart(message, part);
        renderPart(message, part);
        break;
      }
      case "todo.updated":
        state.todos = Array.isArray(data.todos) ? data.todos : [];
        renderTodos();
        break;
      default:
        break;
    }
  }

  // ---------------------------------------------------------------- chat view

  function working() {
    return !!(state.session && state.session.state === "working");
  }

  function renderChatState() {
    const busy = working();
    $("chat-title").textContent = state.session ? state.session.title || "New Session" : "New chat";
    const folder = state.session && state.session.directory;
    $("chat-folder").textContent = folder ? "in " + folder : "";
    $("chat-folder").title = folder || "";
    // A chat's folder is chosen before its first message.
    $("folder-row").hidden = !!state.sessionId;
    $("chat-state").textContent = busy ? "Working\u2026" : "";
    $("abort").disabled = !busy;
    $("compact").disabled = !state.sessionId || busy;
  }

  function renderChat() {
    renderChatState();
    renderAllMessages();
    renderSessions();
  }

  function renderAllMessages() {
    const list = $("messages");
    list.replaceChildren();
    for (const message of state.messages) renderMessage(message);
    renderTodos();
  }

  function renderTodos() {
    let box = $("todos");
    if (!state.todos.length) {
      if (box) box.remove();
      return;
    }
    if (!box) {
      box = el("ul", { id: "todos", class: "todos", "aria-label": "Task list" });
      $("messages").before(box);
    }
    box.replaceChildren(...state.todos.map((t) =>
      el("li", { class: "todo-" + (t.status || ""), dir: "auto" }, t.content || "")));
  }

  function messageNode(message) {
    const list = $("messages");
    let node = list.querySelector(':scope > li[data-id="' + CSS.escape(message.id) + '"]');
    if (!node) {
      node = el("li", { "data-id": message.id },
        el("div", { class: "who" }), el("div", { class: "parts" }), el("div", { class: "extra" }));
      list.append(node);
    }
    return node;
  }

  function renderMessage(message) {
    const node = messageNode(message);
    const role = message.role || "assistant";
    node.className = "message role-" + role + (message.queued ? " queued" : "");
    const who = node.querySelector(".who");
    const agent = message.agent && !PLAIN_AGENTS.has(message.agent) ? " \u00b7 " + message.agent : "";
    who.replaceChildren(role === "user" ? "You" : "Assistant" + agent);
    if (message.queued) who.append(el("span", { class: "badge" }, "Queued"));
    const parts = node.querySelector(".parts");
    parts.replaceChildren();
    const shown = (message.parts || []).filter((p) => p && typeof p === "object" && partRenderer(p));
    if (role === "user" || !shown.some((p) => p.type === "text")) {
      if (message.content) parts.append(textBlock(message.content));
    }
    for (const part of shown) renderPart(message, part);
    const extra = node.querySelector(".extra");
    extra.replaceChildren();
    if (message.queued && role === "user") {
      extra.append(
        el("button", { type: "button", onclick: guarded(() => queueAction(message.id, "send-now")) }, "Send now"),
        el("button", { type: "button", onclick: guarded(() => queueAction(message.id, "cancel")) }, "Cancel"));
    }
    if (role === "assistant" && !message.completed_at && working() && message === lastAssistant()) {
      extra.append(el("span", { class: "spinner", role: "status" }, "Thinking\u2026"));
    }
    scrollDown();
  }

  function lastAssistant() {
    for (let i = state.messages.length - 1; i >= 0; i--)
      if (state.messages[i].role === "assistant") return state.messages[i];
    return null;
  }

  function scrollDown() {
    const list = $("messages");
    list.scrollTop = list.scrollHeight;
  }

  function textBlock(text) {
    const box = el("div", { class: "md", dir: "auto" });
    box.innerHTML = markdown(text);
    if (/^\s*Error:/.test(text)) box.classList.add("error");
    return box;
  }

  function pretty(value) {
    if (typeof value === "string") return value;
    try {
      return JSON.stringify(value, null, 2);
    } catch (_) {
      return String(value);
    }
  }

  function folded(summary, open, ...body) {
    return el("details", { open }, el("summary", {}, summary), ...body);
  }

  function diffBlock(patch) {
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

  const RENDERERS = {
    text: (part) => textBlock(part.text || ""),
    reasoning: (part) => folded("Reasoning", false, el("div", { class: "reasoning", dir: "auto" }, part.text || "")),
    tool: (part) => {
      const st = part.state || "running";
      const body = [el("div", { class: "label" }, "Arguments"), el("pre", { dir: "ltr" }, pretty(part.input || {}))];
      if (part.output !== undefined)
        body.push(el("div", { class: "label" }, "Result"), el("pre", { class: "output", dir: "auto" }, pretty(part.output)));
      return folded([el("span", { class: "tool-name" }, part.name || part.tool || "tool"), " ",
        el("span", { class: "tool-state state-" + st }, st === "complete" ? "done" : st)], st === "error", ...body);
    },
    tool_result: (part) => folded([el("span", { class: "tool-name" }, part.title || "Tool Result")], false,
      el("div", { class: "label" }, "Code"), el("pre", { dir: "ltr" }, part.code || ""),
      el("div", { class: "label" }, "Output"), el("pre", { class: "output", dir: "auto" }, part.output || "")),
    file_diff: (part) => folded([el("span", { class: "tool-name" }, part.file || "file"), " ",
      el("span", { class: "add" }, "+" + (part.additions || 0)), " ",
      el("span", { class: "del" }, "\u2212" + (part.deletions || 0)), " ", el("span", { class: "muted" }, part.status || "")],
      true, diffBlock(part.patch)),
    question: (part) => questionBlock(part),
    retry: (part) => {
      const next = typeof part.next === "number" ? new Date(part.next).toLocaleTimeString() : "";
      return el("div", { class: "notice retry", role: "status" },
        "Retrying (attempt " + (part.attempt || 1) + ")" + (next ? ", next try at " + next : "") + ": " +
        (part.message || ""));
    },
    error: (part) => el("div", { class: "md error", dir: "auto" }, part.text || part.message || "Error"),
    compaction: (part) => folded("Earlier conversation compacted", false,
      el("div", { class: "md", dir: "auto" }, part.summary || "")),
  };

  function partRenderer(part) {
    return RENDERERS[part.type] || null;
  }

  function renderPart(message, part) {
    const render = partRenderer(part);
    if (!render) return;
    const node = messageNode(message).querySelector(".parts");
    const key = part.type + ":" + part.id;
    const fresh = render(part);
    fresh.dataset.part = key;
    fresh.classList.add("part", "part-" + part.type);
    const old = Array.from(node.children).find((c) => c.dataset.part === key);
    if (old) {
      if (old.tagName === "DETAILS" && fresh.tagName === "DETAILS") fresh.open = old.open;
      old.replaceWith(fresh);
    } else {
      // The plain content of a message without text parts gives way to them.
      if (part.type === "text") node.querySelectorAll(":scope > .md:not(.part)").forEach((n) => n.remove());
      node.append(fresh);
    }
    scrollDown();
  }

  function questionBlock(part) {
    const answered = (part.state || part.status) === "answered";
    const box = el("div", { class: "question", role: "group", "aria-label": "Question" },
      el("p", { class: "question-text", dir: "auto" }, part.question || ""));
    const requestId = String(part.id || "").replace(/^question-/, "");
    if (answered) {
      box.append(el("p", { class: "answer", dir: "auto" }, "Answer: " + (part.answer || "")));
      return box;
    }
    const sid = state.sessionId;
    const path = "/api/sessions/" + encodeURIComponent(sid) + "/questions/" + encodeURIComponent(requestId);
    const reply = guarded(async (answers) => {
      box.querySelectorAll("button, input").forEach((b) => (b.disabled = true));
      try {
        await api("POST", path + "/reply", { answers });
      } catch (err) {
        box.querySelectorAll("button, input").forEach((b) => (b.disabled = false));
        throw err;
      }
    });
    const options = el("div", { class: "options" });
    for (const option of part.options || [])
      options.append(el("button", { type: "button", dir: "auto", onclick: () => reply([option]) }, option));
    const input = el("input", { type: "text", dir: "auto", "aria-label": "Your answer", placeholder: "Your answer" });
    const form = el("form", {
      class: "answer-form",
      onsubmit: (ev) => {
        ev.preventDefault();
        if (input.value.trim()) reply([input.value]);
      },
    }, input, el("button", { type: "submit" }, "Reply"),
    el("button", {
      type: "button",
      onclick: guarded(async () => {
        box.querySelectorAll("button, input").forEach((b) => (b.disabled = true));
        await api("POST", path + "/reject");
      }),
    }, "Dismiss"));
    box.append(options, form);
    return box;
  }

  // ---------------------------------------------------------------- actions

  async function ensureSession(folder) {
    if (state.sessionId) return state.sessionId;
    const session = await api("POST", "/api/sessions", folder ? { directory: folder } : {});
    location.hash = "#/s/" + encodeURIComponent(session.id);
    await openSession(session.id);
    refreshSessionsSoon();
    return session.id;
  }

  let sending = false;
  async function send() {
    const input = $("input");
    const content = input.value;
    if (!content.trim() || sending) return;
    sending = true;
    try {
      if (!state.providersLoaded) await loadProviderList();
      const answering = answeringModel();
      if (!answering) {
        renderSetupHint();
        $("setup-link").focus();
        return;
      }
      const folder = state.sessionId ? "" : $("folder").value.trim();
      const sid = await ensureSession(folder);
      const body = {
        session_id: sid, content, surface: "web",
        provider_id: answering.provider.id, model_id: answering.model_id,
      };
      if (folder) {
        body.working_dir = folder;
        rememberFolder(folder);
        $("folder").value = "";
      }
      await api("POST", "/api/chat", body);
      input.value = "";
      showAlert("");
    } finally {
      sending = false;
    }
  }

  async function abort() {
    if (!state.sessionId) return;
    await api("POST", "/api/sessions/" + encodeURIComponent(state.sessionId) + "/abort");
  }

  async function compact() {
    if (!state.sessionId) return;
    const choice = chosenModel();
    const answer = await api("POST", "/api/sessions/" + encodeURIComponent(state.sessionId) + "/compact",
      choice ? { provider_id: choice.provider_id, model_id: choice.model_id } : {});
    showAlert("");
    $("chat-state").textContent = "Compacted (" + answer.summary_chars + " characters of summary)";
    await reloadSession();
  }

  async function queueAction(messageId, action) {
    await api("POST", "/api/sessions/" + encodeURIComponent(state.sessionId) + "/messages/" +
      encodeURIComponent(messageId) + "/" + action);
  }

  // ---------------------------------------------------------------- settings

  async function loadProviderList() {
    const list = await api("GET", "/api/providers");
    state.providers = Array.isArray(list) ? list : [];
    state.providersLoaded = true;
    renderModelLine();
  }

  async function loadProviders() {
    await loadProviderList();
    renderProviders();
  }

  // Provider id -> runs the discovery of that provider's card.
  const discoverers = new Map();

  function renderProviders() {
    const box = $("providers");
    box.replaceChildren();
    discoverers.clear();
    if (!state.providers.length) {
      box.append(el("p", { class: "muted" }, "No provider yet. Add one above to start chatting."));
      return;
    }
    const answering = answeringModel();
    for (const provider of state.providers) {
      const pid = provider.id;
      const base = "/api/providers/" + encodeURIComponent(pid);
      const models = el("ul", { class: "models" });
      for (const model of provider.models || []) {
        const isDefault = !!(answering && answering.provider.id === pid && answering.model_id === model.id);
        models.append(el("li", { "data-model": model.id },
          el("label", {},
            el("input", {
              type: "radio", name: "default-model", checked: isDefault, disabled: model.enabled === false,
              onchange: () => {
                setChosenModel({ provider_id: pid, model_id: model.id });
                renderProviders();
              },
            }),
            " ", el("span", { dir: "auto" }, model.name || model.id),
            model.name && model.name !== model.id ? el("span", { class: "muted" }, " " + model.id) : null,
            isDefault ? el("span", { class: "badge" }, "Default") : null),
          el("label", {},
            el("input", {
              type: "checkbox", checked: model.enabled !== false,
              onchange: guarded(async (ev) => {
                await api("POST", base + "/models/" + encodeURIComponent(model.id) + "/enabled",
                  { enabled: ev.target.checked });
                await loadProviders();
              }),
            }), " Enabled"),
          el("button", {
            type: "button", class: "icon", "aria-label": "Remove " + model.id, title: "Remove",
            onclick: guarded(async () => {
              await api("DELETE", base + "/models/" + encodeURIComponent(model.id));
              if (isDefault) setChosenModel(null);
              await loadProviders();
            }),
          }, "\u00d7")));
      }
      const found = el("div", { class: "discovered" });
      const discover = async () => {
        found.replaceChildren(el("span", { role: "status" }, "Asking the provider\u2026"));
        let answer;
        try {
          answer = await api("POST", base + "/discover");
        } catch (err) {
          found.replaceChildren();
          throw err;
        }
        renderDiscovered(found, provider, answer.models || []);
      };
      discoverers.set(pid, discover);
      const card = el("article", { class: "card provider", "data-id": pid, "aria-label": provider.name || pid },
        el("h2", { dir: "auto" }, provider.name || "(unnamed)"),
        el("p", { class: "muted", dir: "ltr" }, (provider.base_url || "default address") + " \u00b7 " +
          (provider.api_key ? "key set" : "no key")),
        models.children.length ? models : el("p", { class: "muted" }, "No models yet."),
        el("div", { class: "row" },
          el("button", {
            type: "button", class: "discover", onclick: guarded(discover),
          }, "Discover models"),
          el("button", {
            type: "button",
            onclick: guarded(async () => {
              if (!confirm("Delete the provider \u201c" + (provider.name || pid) + "\u201d?")) return;
              await api("DELETE", base);
              const current = chosenModel();
              if (current && current.provider_id === pid) setChosenModel(null);
              await loadProviders();
            }),
          }, "Delete provider")),
        found);
      box.append(card);
    }
  }

  function renderDiscovered(box, provider, models) {
    const have = new Set((provider.models || []).map((m) => m.id));
    const fresh = models.filter((m) => m.id && !have.has(m.id));
    if (!fresh.length) {
      box.replaceChildren(el("p", { class: "muted", role: "status" },
        models.length ? "Every offered model is added already." : "The provider lists no models."));
      return;
    }
    // Each offered model can be added and one of them made the default in
    // the same step; choosing the default adds it.
    const rows = fresh.map((m) => {
      const add = el("input", { type: "checkbox", name: "model", value: m.id });
      const preferred = el("input", {
        type: "radio", name: "default-choice", value: m.id, "aria-label": "Make " + (m.name || m.id) + " the default",
        onchange: () => (add.checked = true),
      });
      add.addEventListener("change", () => {
        if (!add.checked) preferred.checked = false;
      });
      return el("div", { class: "check", "data-model": m.id },
        el("label", {}, add, " ", m.name || m.id),
        el("label", { class: "default" }, preferred, " Default"));
    });
    const form = el("form", { class: "discover-form" },
      el("fieldset", {}, el("legend", {}, "Models offered by " + (provider.name || provider.id)), ...rows),
      el("button", { type: "submit", class: "primary" }, "Add selected"));
    form.addEventListener("submit", guarded(async (ev) => {
      ev.preventDefault();
      const ids = Array.from(form.querySelectorAll("input[name=model]:checked")).map((c) => c.value);
      if (!ids.length) throw new Error("Tick the models to add first.");
      await api("POST", "/api/providers/" + encodeURIComponent(provider.id) + "/models/bulk", { model_ids: ids });
      const preferred = form.querySelector("input[name=default-choice]:checked");
      if (preferred) setChosenModel({ provider_id: provider.id, model_id: preferred.value });
      else if (!answeringModel()) setChosenModel({ provider_id: provider.id, model_id: ids[0] });
      showAlert("");
      await loadProviders();
    }));
    box.replaceChildren(form);
  }

  async function addProvider(ev) {
    ev.preventDefault();
    const name = $("provider-name").value.trim();
    const baseUrl = $("provider-base").value.trim();
    if (!name && !baseUrl) throw new Error("Give the provider a name or a base URL.");
    const created = await api("POST", "/api/providers", { name, base_url: baseUrl, api_key: $("provider-key").value });
    $("provider-form").reset();
    showAlert("");
    await loadProviders();
    // The new provider's models are asked for at once.
    const discover = created && discoverers.get(created.id);
    if (discover) await discover();
  }

  // ---------------------------------------------------------------- routing

  async function route() {
    const hash = location.hash || "#/";
    const settings = hash.startsWith("#/settings");
    $("chat-view").hidden = settings;
    $("settings-view").hidden = !settings;
    $("nav-settings").toggleAttribute("aria-current", settings);
    $("nav-chat").toggleAttribute("aria-current", !settings);
    if (settings) {
      await loadProviders();
      return;
    }
    const match = hash.match(/^#\/s\/(.+)$/);
    const sid = match ? decodeURIComponent(match[1]) : null;
    if (sid !== state.sessionId || !sid) await openSession(sid);
    $("input").focus();
  }

  function connectGlobal() {
    const stream = new EventSource("/api/events");
    for (const type of ["session.created", "session.updated", "session.removed", "session.working", "session.idle"]) {
      stream.addEventListener(type, (ev) => {
        refreshSessionsSoon();
        if (type === "session.removed") {
          try {
            if (JSON.parse(ev.data).id === state.sessionId) location.hash = "#/";
          } catch (_) {
            // A frame without JSON data names no session.
          }
        }
      });
    }
  }

  function start() {
    $("composer").addEventListener("submit", (ev) => {
      ev.preventDefault();
      guarded(send)();
    });
    $("input").addEventListener("keydown", (ev) => {
      if (ev.key === "Enter" && !ev.shiftKey && !ev.isComposing) {
        ev.preventDefault();
        guarded(send)();
      }
    });
    document.addEventListener("keydown", (ev) => {
      if (ev.key === "Escape" && working() && !$("chat-view").hidden) {
        ev.preventDefault();
        guarded(abort)();
      }
    });
    $("abort").addEventListener("click", guarded(abort));
    $("compact").addEventListener("click", guarded(compact));
    $("new-chat").addEventListener("click", () => {
      location.hash = "#/";
      openSession(null);
      $("input").focus();
    });
    $("provider-form").addEventListener("submit", guarded(addProvider));
    window.addEventListener("hashchange", guarded(route));
    connectGlobal();
    renderModelLine();
    renderRecentFolders();
    guarded(loadSessions)();
    guarded(loadProviderList)();
    guarded(route)();
  }

  window.PeluNox = { markdown, escapeHtml, applyEvent, state };
  start();
})();
