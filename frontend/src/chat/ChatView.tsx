// The chat: the session list beside the open conversation and its
// composer (Enter sends, Shift+Enter breaks the line, Escape stops).
import { useEffect, useLayoutEffect, useState } from "preact/hooks";
import { t } from "../i18n";
import { guarded } from "../shell/alert";
import { FolderPicker } from "../shell/FolderPicker";
import type { RouteProps } from "../shell/registry";
import { PanelToggle, SidePanel } from "./SidePanel";
import { ComposerOptions } from "./Composer";
import { Proposals, SkillTools } from "./ChatTools";
import { abort, compact, isWorking, mount, openSession, renderSessions, send, state } from "./conversation";

// What was sent on the first screen before this script arrived
// (index.html keeps it): sent now, in order, each as if typed here.
async function sendFromFirstScreen() {
  const queued: string[] | undefined = (window as any).__pelunoxBootSend;
  if (!queued?.length) return;
  (window as any).__pelunoxBootSend = [];
  const input = document.getElementById("input") as HTMLTextAreaElement | null;
  if (!input) return;
  const typed = input.value;
  for (const text of queued) {
    input.value = text;
    await guarded(send)();
  }
  if (!input.value) input.value = typed;
}

export function ChatView({ params }: RouteProps) {
  // Drawn before the first paint, so the empty markup never shows.
  useLayoutEffect(() => {
    const stop = mount();
    const onKey = (ev: KeyboardEvent) => {
      // The chord the computer-use consent promises stops the agent.
      if (ev.code === "Space" && ev.ctrlKey && ev.shiftKey && (state.computer || isWorking())) {
        ev.preventDefault();
        guarded(abort)();
        return;
      }
      if (ev.key === "Escape" && isWorking()) {
        ev.preventDefault();
        guarded(abort)();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      stop();
    };
  }, []);
  const sid = params.sid || null;
  useEffect(() => {
    if (sid !== state.sessionId || !sid) guarded(openSession)(sid);
    (document.getElementById("input") as HTMLTextAreaElement | null)?.focus();
    void sendFromFirstScreen();
  }, [sid]);

  // On a narrow window (see chat.css) the session list waits behind a
  // button and the composer's options fold away, so that the messages
  // keep the height; both open on demand.
  const [sessionsOpen, setSessionsOpen] = useState(false);
  const [optionsOpen, setOptionsOpen] = useState(false);
  useEffect(() => setSessionsOpen(false), [sid]);
  const toggleSessions = () => {
    const open = !sessionsOpen;
    setSessionsOpen(open);
    if (open) requestAnimationFrame(() => document.getElementById("session-search")?.focus());
  };
  const closeSessions = (ev: KeyboardEvent) => {
    if (ev.key !== "Escape" || !sessionsOpen) return;
    ev.stopPropagation();
    setSessionsOpen(false);
    document.getElementById("sessions-toggle")?.focus();
  };

  const onKeyDown = (ev: KeyboardEvent) => {
    if (ev.key === "Enter" && !ev.shiftKey && !ev.isComposing) {
      ev.preventDefault();
      guarded(send)();
    }
  };
  return (
    <div class={"layout" + (sessionsOpen ? " sessions-open" : "")}>
      <aside class="sidebar" id="sessions" aria-label={t("chat.sessions")} onKeyDown={closeSessions}
        onClick={(ev) => (ev.target as HTMLElement).closest("a") && setSessionsOpen(false)}>
        <button
          type="button"
          id="new-chat"
          class="primary"
          onClick={() => {
            setSessionsOpen(false);
            location.hash = "#/";
            guarded(openSession)(null);
            document.getElementById("input")?.focus();
          }}
        >
          {t("chat.new")}
        </button>
        <label for="session-search" class="sr-only">{t("chat.search")}</label>
        <input id="session-search" type="search" dir="auto" placeholder={t("chat.search")} autocomplete="off"
          onInput={() => renderSessions()} />
        <select id="session-workspace" aria-label={t("chat.workspace")} hidden onChange={() => renderSessions()} />
        <ul id="session-list" class="session-list" />
      </aside>
      <main id="main" tabIndex={-1}>
        <section id="chat-view" class={optionsOpen ? "options-open" : ""} aria-label={t("chat.label")}>
          <div class="chat-head">
            <button type="button" id="sessions-toggle" class="narrow-only" aria-expanded={sessionsOpen} aria-controls="sessions"
              onClick={toggleSessions}>{t("chat.sessions_toggle")}</button>
            <h1 id="chat-title" dir="auto" />
            <span id="chat-folder" class="muted" dir="ltr" />
            <span id="chat-cost" class="muted" />
          <span id="chat-state" class="state" role="status" />
          <PanelToggle />
          </div>
          <SkillTools />
          <Proposals />
          <p id="setup-hint" class="setup-hint" role="status" hidden />
          <p id="computer-banner" class="computer-banner" role="alert" hidden>{t("chat.computer_mode")}</p>
          <div id="folder-row" class="folder-row">
            <label for="folder">{t("chat.folder")}</label>
            <input id="folder" dir="ltr" list="recent-folders" autocomplete="off" spellcheck={false}
              placeholder={t("chat.folder_placeholder")} />
            <datalist id="recent-folders" />
            <FolderPicker id="pick-chat-folder"
              from={() => (document.getElementById("folder") as HTMLInputElement | null)?.value || ""}
              onPick={(path) => {
                const field = document.getElementById("folder") as HTMLInputElement | null;
                if (field) field.value = path;
              }} />
          </div>
          <div id="chat-unreadable" class="state-error" role="alert" hidden />
          <ol id="messages" class="messages" />
          <p id="chat-announce" class="sr-only" aria-live="polite" />
          <form id="composer" class="composer" autocomplete="off" onSubmit={(ev) => {
            ev.preventDefault();
            guarded(send)();
          }}>
            <label for="input" class="sr-only">{t("chat.message")}</label>
            <textarea id="input" dir="auto" rows={3} placeholder={t("chat.placeholder")} onKeyDown={onKeyDown} />
            <ComposerOptions />
            <div class="composer-bar">
              <span id="model-line" class="muted" />
              <button type="button" id="options-toggle" class="narrow-only" aria-expanded={optionsOpen} aria-controls="composer-options"
                onClick={() => setOptionsOpen(!optionsOpen)}>{t("chat.options_toggle")}</button>
              <button type="button" id="compact" onClick={guarded(compact)}>{t("chat.compact")}</button>
              <button type="button" id="abort" disabled onClick={guarded(abort)}>{t("chat.stop")}</button>
              <button type="submit" id="send" class="primary">{t("chat.send")}</button>
            </div>
          </form>
        </section>
      </main>
      <SidePanel />
    </div>
  );
}
