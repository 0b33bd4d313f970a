// The application shell: top navigation (per module switch), the company
// switcher, the language switch, the connection state, the remote-mode
// banner, the start-up error and the notice of a channel message no team
// took, around the view of the current place.
import { useEffect } from "preact/hooks";
import { t, lang, LANGS, type Lang } from "../i18n";
import { formatNumber } from "../i18n/format";
import { chooseLanguage, startLanguageSync } from "./language";
import { globalStream } from "../streams/hub";
import { isDesktop, invoke } from "../desktop/bridge";
import { companyId } from "../api/company";
import { currentPath } from "./router";
import { routes, findRoute, type Route, type NavArea } from "./registry";
import { modules, companies, remote, remoteEndSeen, reachable, leaveRemote, switchCompany, startPlatform } from "./platform";
import { alertText, showAlert, guarded } from "./alert";
import { managerText } from "../i18n/manager";
import { UpdateNotice } from "./updates";
import { UnroutedNotice } from "./unrouted";
import { signal } from "@preact/signals";
import { Reserved } from "./states";

const bootError = signal<string | null>(null);

function visible(r: Route): boolean {
  const nav = r.nav;
  if (!nav) return false;
  if (nav.module && !modules.value[nav.module]) return false;
  if (nav.desktopOnly && !isDesktop()) return false;
  return true;
}

function href(r: Route) {
  return "#" + (r.href || r.path);
}

function entriesOf(area: NavArea) {
  return routes.value.filter((r) => r.nav?.area === area && visible(r)).sort((a, b) => a.nav!.order - b.nav!.order);
}

// The entry a path belongs to: the longest entry path that starts it.
function currentEntry(path: string): Route | null {
  let best: Route | null = null;
  for (const r of routes.value) {
    if (!r.nav) continue;
    const base = r.href || r.path;
    const hit = base === "/" ? path === "/" || path.startsWith("/s/") : path === base || path.startsWith(base + "/");
    const longer = !best || base.length > (best.href || best.path).length;
    const tie = best && base.length === (best.href || best.path).length && best.nav!.area === "main";
    if (hit && (longer || tie)) best = r;
  }
  return best;
}

function Badge({ count }: { count: number | null }) {
  if (!count) return null;
  return (
    <span class="badge nav-badge" aria-label={t("shell.badge", { count })}>
      {formatNumber(count)}
    </span>
  );
}

// The entries as drawn, kept for the first screen of the next load
// (index.html draws them before the script arrives).
function keepNav(entries: Route[]) {
  try {
    const drawn = entries.map((r) => [r.nav!.id || "nav-" + r.id, href(r), t(r.nav!.label)]);
    const key = "pelunox.nav." + lang.value;
    const text = JSON.stringify(drawn);
    if (localStorage.getItem(key) !== text) localStorage.setItem(key, text);
  } catch {
    // A page without storage draws the usual entries first.
  }
}

function MainNav({ current }: { current: Route | null }) {
  const area = current?.nav?.section || current?.nav?.area;
  const entries = entriesOf("main");
  useEffect(() => keepNav(entries));
  return (
    <nav aria-label={t("shell.nav.main")}>
      {entries.map((r) => {
        const here = r === current || (!!r.nav!.section && r.nav!.section === area);
        return (
          <a href={href(r)} id={r.nav!.id || "nav-" + r.id} aria-current={here ? "page" : undefined} key={r.id}>
            {t(r.nav!.label)}
            <Badge count={r.nav!.badge?.() ?? null} />
          </a>
        );
      })}
    </nav>
  );
}

function SideNav({ area, current }: { area: NavArea; current: Route | null }) {
  const list = entriesOf(area);
  if (list.length < 2) return null;
  return (
    <nav class="sidenav" aria-label={t("shell.nav." + area)}>
      <ul>
        {list.map((r) => (
          <li key={r.id}>
            <a href={href(r)} aria-current={r === current ? "page" : undefined}>
              {t(r.nav!.label)}
            </a>
          </li>
        ))}
      </ul>
    </nav>
  );
}

function CompanySwitcher() {
  const c = companies.value;
  if (!c.multi || modules.value.companies_enabled === false) return null;
  return (
    <label class="company">
      <span class="sr-only">{t("shell.company")}</span>
      <select
        id="company-switch"
        aria-label={t("shell.company")}
        value={companyId.value || "default"}
        onChange={(ev) => switchCompany((ev.target as HTMLSelectElement).value)}
      >
        {c.companies.map((co) => (
          <option value={co.id} key={co.id} dir="auto">
            {co.name || co.id}
          </option>
        ))}
      </select>
    </label>
  );
}

function LanguageSwitch() {
  const names: Record<Lang, string> = { en: "English", fa: "فارسی", zh: "中文" };
  return (
    <select
      id="lang-switch"
      aria-label={t("shell.language")}
      value={lang.value}
      onChange={(ev) => chooseLanguage((ev.target as HTMLSelectElement).value as Lang)}
    >
      {LANGS.map((l) => (
        <option value={l} lang={l} key={l}>
          {names[l]}
        </option>
      ))}
    </select>
  );
}

function Connection() {
  const state = globalStream().state.value;
  const down = reachable.value === "no" || state === "lost";
  const text = down ? t("shell.conn.lost") : state === "live" ? t("shell.conn.live") : t("shell.conn.connecting");
  return (
    <span id="connection" class={"conn conn-" + (down ? "lost" : state)} role="status" data-state={down ? "lost" : state}>
      {text}
    </span>
  );
}

function RemoteBanner() {
  const r = remote.value;
  if (!r.active && r.reason && r.reason !== remoteEndSeen.value) {
    return (
      <div id="remote-banner" class="banner remote" role="status" data-state="ended">
        <span dir="auto">{t("shell.remote.ended", { reason: r.reason })}</span>
        <button type="button" class="icon" aria-label={t("shell.dismiss")} onClick={() => { remoteEndSeen.value = r.reason || ""; }}>
          ×
        </button>
      </div>
    );
  }
  if (!r.active) return null;
  const name = r.share?.name || r.share?.title || r.service || "";
  return (
    <div id="remote-banner" class="banner remote" role="status" data-state={r.share?.reconnecting ? "reconnecting" : "on"}>
      <span dir="auto">{t("shell.remote.on", { name: String(name) })}</span>
      {r.share?.reconnecting && <span dir="auto">{t("shell.remote.reconnecting")}</span>}
      <button type="button" onClick={guarded(leaveRemote)}>
        {t("shell.remote.leave")}
      </button>
    </div>
  );
}

function Alert() {
  const text = alertText.value;
  return (
    <div id="alert" class="alert" role="alert" hidden={!text}>
      <span dir="auto">{managerText(text)}</span>
      {text && (
        <button type="button" class="icon" aria-label={t("shell.dismiss")} onClick={() => showAlert("")}>
          ×
        </button>
      )}
    </div>
  );
}

export function App() {
  useEffect(() => {
    startPlatform();
    void startLanguageSync();
    if (isDesktop())
      invoke<string | null>("backend_boot_error")
        .then((text) => (bootError.value = text || null))
        .catch(() => {});
  }, []);
  const path = currentPath.value;
  const found = findRoute(path);
  const current = currentEntry(path);
  const area = current?.nav?.section || current?.nav?.area;
  const View = found?.route.view;
  return (
    <>
      <a class="skip" href="#main" onClick={(ev) => {
        ev.preventDefault();
        document.getElementById("main")?.focus();
      }}>
        {t("shell.skip")}
      </a>
      <header class="topbar">
        <span class="brand">PeluNox</span>
        <MainNav current={current} />
        <span class="topbar-end">
          <CompanySwitcher />
          <LanguageSwitch />
          <Connection />
        </span>
      </header>
      <RemoteBanner />
      {bootError.value && (
        <div id="boot-error" class="banner error" role="alert" dir="auto">
          {bootError.value}
        </div>
      )}
      {reachable.value === "no" && (
        <div class="banner error" role="alert">
          {t("shell.unreachable")}
        </div>
      )}
      <UpdateNotice />
      <UnroutedNotice />
      <Alert />
      <div class={"frame" + (area && area !== "main" ? " with-sidenav" : "")}>
        {area && area !== "main" && <SideNav area={area} current={current} />}
        {View ? <View params={found!.params} key={found!.route.key || found!.route.id} /> : <Reserved title="shell.notfound" />}
      </div>
    </>
  );
}
