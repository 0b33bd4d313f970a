// The side panel beside the chat: the application's tab strip (pages,
// documents, inline content, search results, the live browser) and the
// active tab. The same tab view fills the standalone tab window.
import { signal } from "@preact/signals";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { t } from "../i18n";
import { guarded } from "../shell/alert";
import { Empty } from "../shell/states";
import type { TabLike } from "../shell/registry";
import { invoke, isDesktop, onWindowEvent } from "../desktop/bridge";
import { markdown } from "./markdown";
import { activeTab, handoff, loadTabs, placements, tabActions, tabs, tabsError, tabsState, watchTabs, type Tab } from "./tabs";

const isLive = (tab: TabLike) => tab.id.startsWith("web-");

// The live browser is drawn by the desktop window over the rectangle this
// element keeps free; the rectangle follows every change of layout.
function LiveBrowser({ tab }: { tab: Tab }) {
  const box = useRef<HTMLDivElement>(null);
  const [picked, setPicked] = useState("");
  const [picking, setPicking] = useState(false);
  const [mode, setMode] = useState("docked");
  useLayoutEffect(() => {
    const node = box.current;
    if (!node) return;
    const sync = () => {
      const r = node.getBoundingClientRect();
      void invoke("browser_view_sync", { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width),
        height: Math.round(r.height), visible: r.width > 0 && r.height > 0 }).catch(() => {});
    };
    const watch = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(sync);
    watch?.observe(node);
    window.addEventListener("resize", sync);
    sync();
    // The select starts at the mode the window is in.
    void invoke<string>("browser_display_get").then((m) => {
      if (m === "docked" || m === "hidden" || m === "window") setMode(m);
    }).catch(() => {});
    const off = onWindowEvent("browser://element-picked", (detail) => {
      setPicking(false);
      if (!detail || detail.cancelled) setPicked("");
      else setPicked(typeof detail === "string" ? detail : JSON.stringify(detail));
    });
    return () => {
      watch?.disconnect();
      window.removeEventListener("resize", sync);
      off();
      void invoke("browser_view_hide").catch(() => {});
    };
  }, [tab.id]);
  return (
    <div class="live-browser">
      <div class="tab-tools">
        <span class="muted" dir="ltr">{tab.url}</span>
        <button type="button" onClick={guarded(() => invoke("browser_view_reload"))}>{t("chat.panel.reload")}</button>
        {picking
          ? <button type="button" onClick={guarded(async () => {
            await invoke("browser_pick_stop");
            setPicking(false);
          })}>{t("chat.panel.pick_stop")}</button>
          : <button type="button" onClick={guarded(async () => {
            await invoke("browser_pick_start");
            setPicking(true);
          })}>{t("chat.panel.pick")}</button>}
        <select aria-label={t("chat.panel.display")} value={mode} onChange={guarded(async (ev: Event) => {
          const chosen = (ev.target as HTMLSelectElement).value;
          await invoke("browser_display_set", { mode: chosen });
          setMode(chosen);
        })}>
          {["docked", "hidden", "window"].map((m) => <option value={m}>{t("chat.panel.display." + m)}</option>)}
        </select>
      </div>
      {picked && <p class="picked" dir="ltr">{t("chat.panel.picked")}: <code>{picked}</code></p>}
      <div ref={box} class="browser-slot" />
    </div>
  );
}

export function TabView({ tab }: { tab: TabLike }) {
  const x = tab as Tab;
  if (isLive(x))
    return isDesktop() ? <LiveBrowser tab={x} /> : <p class="muted">{t("chat.panel.live_desktop_only")} <span dir="ltr">{x.url}</span></p>;
  const status = x.status && x.status !== "ready" ? <p class={x.status === "error" ? "error" : "muted"} dir="auto">{x.message || x.status}</p> : null;
  if (Array.isArray(x.results) && x.results.length)
    return (
      <div class="tab-body">
        {status}
        <ol class="results">
          {x.results.map((r) => (
            <li>
              {r.url && /^https?:\/\//i.test(r.url)
                ? <a href={r.url} target="_blank" rel="noopener noreferrer" dir="auto">{r.title || r.url}</a>
                : <span dir="auto">{r.title}</span>}
              {r.snippet && <p class="muted" dir="auto">{r.snippet}</p>}
            </li>
          ))}
        </ol>
      </div>
    );
  const md = x.kind === "markdown" ? x.markdown || x.text || "" : x.markdown;
  if (md) return <div class="tab-body">{status}<div class="md" dir="auto" dangerouslySetInnerHTML={{ __html: markdown(md) }} /></div>;
  // A document listed by its size alone while its text is read: said so,
  // rather than its bare name.
  if (x.kind === "markdown" && typeof x.text_bytes === "number" && x.text_bytes > 0)
    return <div class="tab-body">{status}<p class="muted" role="status">{t("chat.panel.reading", { name: x.title || x.id })}</p></div>;
  if (x.kind === "html" && x.html)
    return <iframe class="tab-frame" title={x.title || x.id} srcdoc={x.html} sandbox="" />;
  if (x.url && /^https?:\/\//i.test(x.url) && x.kind === "url" && !x.text)
    return <iframe class="tab-frame" title={x.title || x.id} src={x.url} sandbox="allow-scripts allow-forms" referrerpolicy="no-referrer" />;
  const text = [x.text, x.html, x.content].find((v) => typeof v === "string" && v);
  if (typeof text === "string") return <div class="tab-body">{status}<pre class="tab-content" dir="auto">{text}</pre></div>;
  return status || <Empty>{x.title || x.id}</Empty>;
}

function OpenForm() {
  const [target, setTarget] = useState("");
  return (
    <form class="tab-open" onSubmit={guarded(async (ev: Event) => {
      ev.preventDefault();
      await tabActions.open(target);
      setTarget("");
    })}>
      <label for="tab-target" class="sr-only">{t("chat.panel.open_label")}</label>
      <input id="tab-target" dir="ltr" value={target} placeholder={t("chat.panel.open_label")}
        onInput={(ev) => setTarget((ev.target as HTMLInputElement).value)} />
      <button type="submit">{t("chat.panel.open")}</button>
    </form>
  );
}

// A narrow window (a phone, a window beside another): the panel would take
// the conversation's height, so the tabs wait behind the chat's "Tabs"
// button until asked for.
const NARROW = "(max-width: 700px)";
const narrowQuery = typeof matchMedia === "function" ? matchMedia(NARROW) : null;
export const narrow = signal(!!narrowQuery?.matches);
narrowQuery?.addEventListener?.("change", (ev) => (narrow.value = ev.matches));

// Asked for by the user while no tab is open (with tabs it shows on its
// own in a wide window), or hidden by the user with tabs open, to give
// the chat the width.
const panelWanted = signal(false);
const panelHidden = signal(false);
const panelShown = () => !panelHidden.value && (panelWanted.value || (tabs.value.length > 0 && !narrow.value));

// The chat header's switch for the panel.
export function PanelToggle() {
  const shown = panelShown();
  return (
    <button type="button" id="panel-toggle" aria-expanded={shown} aria-controls="side-panel"
      onClick={() => {
        panelHidden.value = shown;
        panelWanted.value = !shown;
      }}>
      {t("chat.panel.toggle", { count: tabs.value.length })}
    </button>
  );
}

export function SidePanel() {
  useEffect(() => watchTabs(), []);
  const list = tabs.value;
  if (!panelShown()) return null;
  const placed = placements.value;
  const active = list.find((x) => x.id === activeTab.value) || list.find((x) => placed[x.id] !== "window");
  const desktop = isDesktop();
  return (
    <aside id="side-panel" class="side-panel" aria-label={t("chat.panel.label")}>
      {handoff.value && (
        <p class="notice handoff" role="alert" dir="auto">
          {t("chat.panel.handoff")} {handoff.value.trim()}
          <button type="button" onClick={guarded(() => tabActions.endHandoff())}>{t("chat.panel.handoff_done")}</button>
        </p>
      )}
      <div class="tab-strip" role="group" aria-label={t("chat.panel.tabs")}>
        {list.map((x) => {
          const inWindow = placed[x.id] === "window";
          const title = x.title || x.url || x.id;
          return (
            <div class={"tab" + (active && x.id === active.id ? " current" : "") + (inWindow ? " in-window" : "")} data-tab={x.id}>
              <button type="button" class="tab-name" aria-current={active && x.id === active.id ? "true" : undefined} aria-controls="tab-view" dir="auto"
                onClick={guarded(() => tabActions.activate(x.id))}>{title}</button>
              {desktop && !isLive(x) && (inWindow
                ? <button type="button" class="icon" title={t("chat.panel.dock")} aria-label={t("chat.panel.dock")} onClick={guarded(() => tabActions.dock(x.id))}>{"\u21a9"}</button>
                : <button type="button" class="icon" title={t("chat.panel.undock")} aria-label={t("chat.panel.undock")} onClick={guarded(() => tabActions.undock(x.id))}>{"\u2197"}</button>)}
              <button type="button" class="icon" title={t("chat.panel.close")} aria-label={t("chat.panel.close_named", { title })}
                onClick={guarded(() => tabActions.close(x.id))}>{"\u00d7"}</button>
            </div>
          );
        })}
      </div>
      <OpenForm />
      <div class="tab-view" id="tab-view" role="region" aria-label={active ? active.title || active.url || active.id : t("chat.panel.tabs")}>
        {tabsState.value === "loading" && !list.length ? <p class="muted">{t("chat.panel.loading")}</p>
          : tabsState.value === "error" ? <p class="state-error" role="alert">{tabsError.value} <button type="button" onClick={() => void loadTabs()}>{t("chat.panel.retry")}</button></p>
          : !list.length ? <p class="muted">{t("chat.panel.empty")}</p>
          : active && placed[active.id] !== "window" ? <TabView tab={active} />
          : <p class="muted">{t("chat.panel.in_window")}</p>}
      </div>
    </aside>
  );
}
