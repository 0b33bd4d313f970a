// "Settings → Email": the e-mail accounts the workflows and packs use. A
// password is write-only: the manager keeps it among the secrets and
// answers only whether one is set; leaving the field empty keeps it.
import { useState } from "preact/hooks";
import { api, path } from "../api/client";
import { t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { Show } from "../shell/states";
import { useLive } from "../streams/hooks";

type Account = Record<string, unknown> & { id: string; address?: string };

const FIELDS = ["address", "name", "imap_host", "imap_port", "smtp_host", "smtp_port", "username"] as const;
const PORTS = new Set(["imap_port", "smtp_port"]);
// The port a host left without one gets: IMAP over TLS, and mail submission.
export const DEFAULT_PORTS: Record<string, number> = { imap_port: 993, smtp_port: 587 };
const hostOf = (port: string) => port.replace(/_port$/, "_host");

// "IMAP host:port", the port left out when there is none.
export function serverLabel(kind: string, host: unknown, port: unknown): string {
  if (!host) return "";
  return `${kind} ${host}${port !== undefined && port !== null && port !== "" ? ":" + port : ""}`;
}

function isSet(v: unknown): boolean {
  return !!v && typeof v === "object" && (v as { set?: unknown }).set === true;
}

function AccountForm({ start, onDone }: { start: Account | null; onDone: () => void }) {
  const [values, setValues] = useState<Record<string, string>>(() =>
    Object.fromEntries(FIELDS.map((k) => [k, start?.[k] === undefined || start?.[k] === null ? "" : String(start[k])])),
  );
  const [password, setPassword] = useState("");
  const [id, setId] = useState("");
  const submit = guarded(async (ev: Event) => {
    ev.preventDefault();
    const body: Record<string, unknown> = {};
    for (const k of FIELDS) {
      let v = values[k].trim();
      if (PORTS.has(k) && !v && values[hostOf(k)].trim()) v = String(DEFAULT_PORTS[k]);
      if (PORTS.has(k) && v) {
        const n = Number(v);
        if (!Number.isInteger(n) || n < 1 || n > 65535) throw new Error(t("automation.port_bad", { field: k }));
        body[k] = n;
      } else if (v) body[k] = v;
      else if (start && start[k] !== undefined) body[k] = null;
    }
    if (password) body.password = password;
    if (start) await api.put(path("/api/email-accounts", start.id), body);
    else await api.post("/api/email-accounts", id.trim() ? { ...body, id: id.trim() } : body);
    showAlert("");
    onDone();
  });
  return (
    <form class="card" id="email-form" onSubmit={submit} autocomplete="off">
      <h2>{start ? t("automation.email_edit", { address: String(start.address || start.id) }) : t("automation.email_add")}</h2>
      {FIELDS.map((k) => (
        <label key={k}>
          {t("automation.email." + k)}{" "}
          <input name={k} dir={k === "name" ? "auto" : "ltr"} type={k === "address" ? "email" : PORTS.has(k) ? "number" : "text"}
            required={k === "address"} value={values[k]} placeholder={PORTS.has(k) ? String(DEFAULT_PORTS[k]) : undefined} onInput={(e) => setValues({ ...values, [k]: (e.target as HTMLInputElement).value })} />
        </label>
      ))}
      <label>
        {t("automation.email.password")}{" "}
        <input name="password" type="password" autocomplete="new-password" dir="ltr" value={password}
          placeholder={start && isSet(start.password) ? t("automation.token_kept") : ""}
          onInput={(e) => setPassword((e.target as HTMLInputElement).value)} />
      </label>
      {/* The manager names a new account unless an id is given here. */}
      {!start && (
        <details class="email-advanced">
          <summary>{t("automation.email_advanced")}</summary>
          <label>{t("automation.email_id")} <input name="id" dir="ltr" value={id} onInput={(e) => setId((e.target as HTMLInputElement).value)} /></label>
        </details>
      )}
      <div class="row">
        <button type="submit" class="primary">{t("automation.save_channel")}</button>
        <button type="button" onClick={onDone}>{t("automation.cancel")}</button>
      </div>
    </form>
  );
}

export function EmailView() {
  const live = useLive(() => api.get<{ accounts: Account[] }>("/api/email-accounts").then((a) => a.accounts || []), []);
  const [editing, setEditing] = useState<Account | "new" | null>(null);
  const done = () => {
    setEditing(null);
    live.reload();
  };
  return (
    <main id="main" tabIndex={-1} class="page" aria-labelledby="email-title">
      <h1 id="email-title">{t("automation.email")}</h1>
      {editing ? (
        <AccountForm key={editing === "new" ? "new" : editing.id} start={editing === "new" ? null : editing} onDone={done} />
      ) : (
        <button type="button" id="email-add" class="primary" onClick={() => setEditing("new")}>{t("automation.email_add")}</button>
      )}
      <Show loaded={live} retry={live.reload} empty={t("automation.email_empty")} isEmpty={(d) => !d.length}>
        {(accounts) => (
          <ul id="email-list" class="cards">
            {accounts.map((a) => (
              <li key={a.id} class="card" data-id={a.id}>
                <strong dir="ltr">{String(a.address || a.id)}</strong> {a.name ? <span dir="auto">{String(a.name)}</span> : null}
                <p class="muted" dir="ltr">
                  {[serverLabel("IMAP", a.imap_host, a.imap_port), serverLabel("SMTP", a.smtp_host, a.smtp_port)].filter(Boolean).join(" · ")}
                </p>
                <p class="muted">{isSet(a.password) ? t("automation.password_set") : t("automation.password_none")}</p>
                <div class="row">
                  <button type="button" class="email-edit" onClick={() => setEditing(a)}>{t("automation.edit")}</button>
                  <button type="button" class="email-remove" onClick={guarded(async () => {
                    if (!confirm(t("automation.email_remove_confirm", { address: String(a.address || a.id) }))) return;
                    await api.del(path("/api/email-accounts", a.id));
                    live.reload();
                  })}>{t("automation.delete")}</button>
                </div>
              </li>
            ))}
          </ul>
        )}
      </Show>
    </main>
  );
}
