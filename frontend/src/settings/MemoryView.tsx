// Memory: the scopes (general, workspaces, channels) with their counts, the
// entries of one scope newest first with text, kind and tag filters; delete
// one, the selected ones or every match; the change journal; the user
// profile the rebuild writes; and a chat with the agent about memory.
import { useState } from "preact/hooks";
import { t } from "../i18n";
import { api, path } from "../api/client";
import { epoch } from "../api/company";
import { guarded, showAlert } from "../shell/alert";
import { Show } from "../shell/states";
import { useEvents, useLive } from "../streams/hooks";
import { globalStream } from "../streams/hub";
import { go } from "../shell/router";
import { Page, Note } from "./Page";
import { When } from "../i18n/Stamp";
import { formatDateTime, formatNumber, isolate } from "../i18n/format";

interface Scope { id: string; kind: string; label: string; count: number }
interface Entry { id: string; kind: string; tags: string[]; updated: number; body: string; scope: string }

// The query of a scope and the filters ("" values left out).
export function memoryQuery(scope: Scope | null, filters: { query: string; kind: string; tag: string }) {
  const q = new URLSearchParams();
  if (scope?.kind === "workspace" && scope.id) q.set("workspace_id", scope.id);
  if (scope?.kind === "channel" && scope.id) q.set("channel_id", scope.id);
  for (const [k, v] of Object.entries(filters)) if (v.trim()) q.set(k, v.trim());
  const s = q.toString();
  return s ? "?" + s : "";
}

// One line of the change journal: its summary when it has one.
function reportLine(x: unknown): string {
  if (typeof x === "string") return x;
  const r = x as { summary?: unknown; at?: unknown; created_at?: unknown };
  if (r && typeof r.summary === "string") {
    const at = r.at ?? r.created_at;
    return [typeof at === "string" || typeof at === "number" ? isolate(formatDateTime(at)) : "", r.summary].filter(Boolean).join(" · ");
  }
  return JSON.stringify(x);
}

export function MemoryView() {
  const scopes = useLive(() => api.get<{ scopes: Scope[] }>("/api/memory/scopes"), [epoch.value]);
  const [scopeKey, setScopeKey] = useState("global:");
  const [filters, setFilters] = useState({ query: "", kind: "", tag: "" });
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [note, setNote] = useState("");
  const scope = scopes.state === "live" ? scopes.data.scopes.find((s) => `${s.kind}:${s.id}` === scopeKey) || null : null;
  const query = memoryQuery(scope, filters);
  const entries = useLive(() => api.get<{ memories: Entry[] }>("/api/memories" + query), [query, epoch.value]);
  const reports = useLive(() => api.get<{ reports: unknown[] }>("/api/memory/reports"), [epoch.value]);
  const profile = useLive(() => api.get<{ exists: boolean; text: string }>("/api/memory/profile"), [epoch.value]);
  const reload = () => {
    scopes.reload();
    entries.reload();
    reports.reload();
    profile.reload();
    setSelected(new Set());
  };
  useEvents(globalStream(), ["memory.changed", "memory.autoloaded"], reload);
  const scopeBody = () => (scope?.kind === "workspace" ? { workspace_id: scope.id } : scope?.kind === "channel" ? { channel_id: scope.id } : {});
  const remove = (body: Record<string, unknown>, ask: string) =>
    guarded(async () => {
      if (!confirm(ask)) return;
      const a = await api.del<{ removed: number }>("/api/memories" + query, { body: { ...scopeBody(), ...body } });
      showAlert("");
      setNote(t("settings.memory.removed", { count: a?.removed ?? 0 }));
      reload();
    });
  const filter = (k: keyof typeof filters) => (e: Event) => setFilters({ ...filters, [k]: (e.target as HTMLInputElement).value });
  return (
    <Page id="memory-view" title={t("settings.memory.title")}>
      <div class="row">
        <button type="button" id="memory-chat"
          onClick={guarded(async () => {
            const s = await api.post<{ id: string }>("/api/memory/chat-session");
            if (s?.id) go("/s/" + encodeURIComponent(s.id));
          })}>
          {t("settings.memory.talk")}
        </button>
      </div>
      <Note text={note} />
      <Show loaded={scopes} retry={scopes.reload}>
        {(d) => (
          <div class="row" role="group" aria-label={t("settings.memory.scopes")}>
            {d.scopes.map((s) => (
              <label key={s.kind + s.id}>
                <input type="radio" name="scope" checked={`${s.kind}:${s.id}` === scopeKey} onChange={() => setScopeKey(`${s.kind}:${s.id}`)} />{" "}
                <span dir="auto">{s.kind === "global" && (!s.label || s.label === "General") ? t("settings.memory.general") : s.label}</span> <span class="badge">{formatNumber(Number(s.count) || 0)}</span>
              </label>
            ))}
          </div>
        )}
      </Show>
      <div class="row">
        <input id="memory-query" placeholder={t("settings.memory.query")} value={filters.query} onInput={filter("query")} dir="auto" />
        <input id="memory-kind" placeholder={t("settings.memory.kind")} value={filters.kind} onInput={filter("kind")} dir="auto" />
        <input id="memory-tag" placeholder={t("settings.memory.tag")} value={filters.tag} onInput={filter("tag")} dir="auto" />
      </div>
      <Show loaded={entries} retry={entries.reload} empty={t("settings.memory.empty")} isEmpty={(d) => !d?.memories?.length}>
        {(d) => (
          <>
            <div class="row">
              <button type="button" id="memory-delete-selected" disabled={!selected.size}
                onClick={remove({ ids: [...selected] }, t("settings.memory.delete_selected_confirm", { count: selected.size }))}>
                {t("settings.memory.delete_selected")}
              </button>
              <button type="button" id="memory-delete-all"
                onClick={remove({ all: true }, t("settings.memory.delete_all_confirm", { count: d.memories.length }))}>
                {t("settings.memory.delete_all")}
              </button>
            </div>
            <ul id="memories" class="plain-list">
              {d.memories.map((m) => (
                <li key={m.id} data-id={m.id} class="card">
                  <label>
                    <input type="checkbox" checked={selected.has(m.id)}
                      onChange={(e) => {
                        const next = new Set(selected);
                        if ((e.target as HTMLInputElement).checked) next.add(m.id);
                        else next.delete(m.id);
                        setSelected(next);
                      }} />{" "}
                    <span class="badge">{m.kind}</span> <span class="badge">{t("settings.memory.scope." + m.scope)}</span>{" "}
                    <When class="muted" at={m.updated} />
                  </label>
                  <p dir="auto">{m.body}</p>
                  {m.tags?.length > 0 && <p class="muted" dir="auto">{m.tags.map((x) => "#" + x).join(" ")}</p>}
                  <button type="button" class="remove"
                    onClick={guarded(async () => {
                      await api.del(path("/api/memories", m.id));
                      reload();
                    })}>
                    {t("settings.remove")}
                  </button>
                </li>
              ))}
            </ul>
          </>
        )}
      </Show>
      <h2>{t("settings.memory.profile")}</h2>
      <Show loaded={profile} retry={profile.reload} empty={t("settings.memory.no_profile")} isEmpty={(p) => !p.exists || !p.text.trim()}>
        {(p) => <pre id="memory-profile" class="card" dir="auto">{p.text}</pre>}
      </Show>
      <h2>{t("settings.memory.journal")}</h2>
      <Show loaded={reports} retry={reports.reload} empty={t("settings.memory.no_journal")} isEmpty={(r) => !r?.reports?.length}>
        {(r) => (
          <ul id="memory-reports" class="plain-list">
            {r.reports.map((x, i) => <li key={i} dir="auto">{reportLine(x)}</li>)}
          </ul>
        )}
      </Show>
    </Page>
  );
}
