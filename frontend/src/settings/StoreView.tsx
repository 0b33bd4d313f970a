// The addon store: the catalogue of skills, plugins, MCP configurations and
// packs, each marked installed or with an update; an addon's detail with
// its comments; install (a skill's setup then reports through the skill
// events); rate, comment, delete a comment, report; publish a local addon.
// Offline, the store's answer is shown as an offline state with a retry.
import { useState } from "preact/hooks";
import { t, pick } from "../i18n";
import { formatNumber } from "../i18n/format";
import { managerText } from "../i18n/manager";
import { api, path } from "../api/client";
import { epoch } from "../api/company";
import { guarded, showAlert } from "../shell/alert";
import { ErrorState, Loading, Show } from "../shell/states";
import { useEvents, useLive } from "../streams/hooks";
import { globalStream } from "../streams/hub";
import { Page, Note } from "./Page";

export interface StoreItem {
  name: string;
  type?: string;
  description?: string;
  version?: string;
  author?: string;
  isOfficial?: boolean;
  downloads?: number;
  rating?: { average?: number; count?: number };
  comments_count?: number;
  displayName?: string;
  title_i18n?: unknown;
  description_i18n?: unknown;
  homepage?: string;
}
interface Catalogue {
  skills: StoreItem[];
  installed: string[];
  installed_plugins: string[];
  installed_mcp: string[];
  updates: Record<string, { installed_version: string; store_version: string }>;
}
const KINDS = ["", "skill", "plugin", "mcp", "pack"];

export function kindOf(item: StoreItem) {
  return item.type || "skill";
}

// Whether the item is installed here, and the update waiting for it.
export function itemState(c: Catalogue, item: StoreItem) {
  const kind = kindOf(item);
  const list = kind === "plugin" ? c.installed_plugins : kind === "mcp" ? c.installed_mcp : kind === "skill" ? c.installed : [];
  return { installed: (list || []).includes(item.name), update: c.updates?.[`${kind}:${item.name}`] || null };
}

function text(value: unknown, fallback: string) {
  const picked = value && typeof value === "object" ? pick(value as Record<string, string>) : null;
  return picked || fallback;
}

function Detail({ item, onClose }: { item: StoreItem; onClose: () => void }) {
  const live = useLive(() => api.get<{ result: any }>(path("/api/addons", item.name) + "/detail"), [item.name]);
  const [comment, setComment] = useState("");
  const [reason, setReason] = useState("");
  const [note, setNote] = useState("");
  const base = path("/api/addons", item.name);
  const done = (s: string) => {
    setNote(s);
    showAlert("");
    live.reload();
  };
  return (
    <section class="card store-detail" aria-label={item.name}>
      <div class="row">
        <h2 dir="auto">{text(item.title_i18n, item.displayName || item.name)}</h2>
        <button type="button" onClick={onClose}>{t("settings.close")}</button>
      </div>
      <Show loaded={live} retry={live.reload}>
        {(d) => {
          const r = d?.result || {};
          const s = r.skill || r;
          const comments: any[] = Array.isArray(r.comments) ? r.comments : Array.isArray(s.comments) ? s.comments : [];
          return (
            <>
              <p dir="auto">{text(s.description_i18n, s.description || "")}</p>
              {s.homepage && <p dir="ltr"><a href={s.homepage} target="_blank" rel="noopener noreferrer">{s.homepage}</a></p>}
              <h3>{t("settings.store.comments")}</h3>
              {comments.length ? (
                <ul class="plain-list">
                  {comments.map((c) => (
                    <li key={c.id}>
                      <span dir="auto">{c.text ?? c.body ?? ""}</span> <span class="muted" dir="auto">{c.author ?? c.user ?? ""}</span>{" "}
                      {typeof c.id === "number" && (
                        <button type="button" class="icon" title={t("settings.remove")} aria-label={t("settings.remove")}
                          onClick={guarded(async () => done((await api.del(base + "/comments/" + c.id), t("settings.store.comment_deleted"))))}>
                          ×
                        </button>
                      )}
                    </li>
                  ))}
                </ul>
              ) : (
                <p class="muted">{t("settings.store.no_comments")}</p>
              )}
            </>
          );
        }}
      </Show>
      <div class="row" role="group" aria-label={t("settings.store.rate")}>
        {[1, 2, 3, 4, 5].map((n) => (
          <button type="button" key={n} aria-label={t("settings.store.stars", { count: n })}
            onClick={guarded(async () => done((await api.post(base + "/rate", { stars: n }), t("settings.store.rated", { count: n }))))}>
            {"★".repeat(n)}
          </button>
        ))}
      </div>
      <form class="row"
        onSubmit={guarded(async (ev: Event) => {
          ev.preventDefault();
          await api.post(base + "/comment", { text: comment });
          setComment("");
          done(t("settings.store.commented"));
        })}>
        <input value={comment} dir="auto" placeholder={t("settings.store.comment")} onInput={(e) => setComment((e.target as HTMLInputElement).value)} />
        <button type="submit">{t("settings.store.send")}</button>
      </form>
      <form class="row"
        onSubmit={guarded(async (ev: Event) => {
          ev.preventDefault();
          await api.post(base + "/report", { reason: reason || "other", description: reason });
          setReason("");
          done(t("settings.store.reported"));
        })}>
        <input value={reason} dir="auto" placeholder={t("settings.store.report_reason")} onInput={(e) => setReason((e.target as HTMLInputElement).value)} />
        <button type="submit">{t("settings.store.report")}</button>
      </form>
      <Note text={note} />
    </section>
  );
}

function Publish({ done }: { done: (s: string) => void }) {
  const [name, setName] = useState("");
  const [type, setType] = useState("skill");
  const [busy, setBusy] = useState(false);
  return (
    <form id="store-publish" class="card"
      onSubmit={guarded(async (ev: Event) => {
        ev.preventDefault();
        setBusy(true);
        try {
          await api.post("/api/addons/publish", { name: name.trim(), type });
          setName("");
          done(t("settings.store.published", { name: name.trim() }));
        } finally {
          setBusy(false);
        }
      })}>
      <h2>{t("settings.store.publish_title")}</h2>
      <label>{t("settings.store.local_name")} <input name="name" dir="auto" value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} /></label>
      <label>
        {t("settings.store.kind")}{" "}
        <select value={type} onChange={(e) => setType((e.target as HTMLSelectElement).value)}>
          {["skill", "plugin", "mcp"].map((k) => <option value={k} key={k}>{t("settings.store.kind." + k)}</option>)}
        </select>
      </label>
      <button type="submit" disabled={busy}>{t("settings.store.publish")}</button>
      {busy && <Loading />}
    </form>
  );
}

export function StoreView() {
  const [kind, setKind] = useState("");
  const live = useLive(() => api.get<Catalogue>("/api/addons" + (kind ? "?type=" + kind : "")), [kind, epoch.value]);
  const [open, setOpen] = useState<StoreItem | null>(null);
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState("");
  useEvents(globalStream(), ["skill.installed", "skill.setup.completed", "skill.setup.error"], (d: any, type) => {
    if (type === "skill.setup.error") setNote(String(d?.error ?? ""));
    live.reload();
  });
  const install = (item: StoreItem) =>
    guarded(async () => {
      setBusy(item.name);
      try {
        const a = await api.post<any>(path("/api/addons", item.name) + "/install");
        showAlert("");
        const kind = kindOf(item);
        setNote(
          kind === "mcp"
            ? t(a?.connected ? "settings.store.mcp_connected" : "settings.store.mcp_not_connected", { name: item.name })
            : a?.installing
              ? t("settings.store.installing", { name: item.name })
              : kind === "pack"
                ? t("settings.store.pack_staged", { name: item.name })
                : t("settings.store.installed_note", { name: item.name }),
        );
        live.reload();
      } finally {
        setBusy("");
      }
    });
  const offline = live.state === "error" && /^store unreachable/.test(live.error);
  return (
    <Page id="store-view" title={t("settings.store.title")}>
      <div class="row">
        <label>
          {t("settings.store.kind")}{" "}
          <select id="store-kind" value={kind} onChange={(e) => setKind((e.target as HTMLSelectElement).value)}>
            {KINDS.map((k) => <option value={k} key={k}>{t("settings.store.kind." + (k || "all"))}</option>)}
          </select>
        </label>
      </div>
      <Note text={note} />
      {offline ? (
        <div class="store-offline">
          <p>{t("settings.store.offline")}</p>
          <ErrorState error={t("settings.store.unreachable", { reason: managerText(live.error.replace(/^store unreachable:\s*/, "")) })} retry={live.reload} />
        </div>
      ) : (
        <Show loaded={live} retry={live.reload} empty={t("settings.store.empty")} isEmpty={(c) => !c?.skills?.length}>
          {(c) => (
            <div id="store-items">
              {c.skills.map((item) => {
                const st = itemState(c, item);
                return (
                  <article class="card store-item" data-name={item.name} data-kind={kindOf(item)} key={kindOf(item) + item.name}>
                    <h2 dir="auto">
                      {text(item.title_i18n, item.displayName || item.name)}{" "}
                      <span class="badge">{t("settings.store.kind." + kindOf(item))}</span>
                      {item.isOfficial && <span class="badge">{t("settings.store.official")}</span>}
                    </h2>
                    <p dir="auto">{text(item.description_i18n, item.description || "")}</p>
                    <p class="muted">
                      {item.version} · {item.author} · {t("settings.store.downloads", { count: item.downloads ?? 0 })} ·{" "}
                      {t("settings.store.rating", { average: formatNumber(item.rating?.average ?? 0, { minimumFractionDigits: 1, maximumFractionDigits: 1 }), count: item.rating?.count ?? 0 })}
                    </p>
                    <p>
                      {st.update ? (
                        <span class="badge update">{t("settings.store.update", { from: st.update.installed_version, to: st.update.store_version })}</span>
                      ) : st.installed ? (
                        <span class="badge installed">{t("settings.store.installed")}</span>
                      ) : null}
                    </p>
                    <div class="row">
                      <button type="button" class="install" disabled={!!busy} onClick={install(item)}>
                        {st.update ? t("settings.store.do_update") : st.installed ? t("settings.store.reinstall") : t("settings.store.install")}
                      </button>
                      <button type="button" class="detail" onClick={() => setOpen(item)}>{t("settings.store.details")}</button>
                    </div>
                    {busy === item.name && <Loading label={t("settings.store.installing_now")} />}
                    {open?.name === item.name && <Detail item={item} onClose={() => setOpen(null)} />}
                  </article>
                );
              })}
            </div>
          )}
        </Show>
      )}
      <Publish done={(s) => setNote(s)} />
    </Page>
  );
}
