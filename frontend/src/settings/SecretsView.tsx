// Secrets: the stored names only (no answer ever carries a value); set a
// value, which is written and then forgotten by the page, and revoke one.
// Configuration values refer to a secret as "secret:<name>".
import { useState } from "preact/hooks";
import { t } from "../i18n";
import { api, path } from "../api/client";
import { guarded, showAlert } from "../shell/alert";
import { Show } from "../shell/states";
import { useLive } from "../streams/hooks";
import { Page, Note } from "./Page";

export function SecretsView() {
  const live = useLive(() => api.get<{ keys: string[] }>("/api/secrets"), []);
  const [name, setName] = useState("");
  // Write-only: cleared as soon as it is sent.
  const [value, setValue] = useState("");
  const [note, setNote] = useState("");
  const submit = guarded(async (ev: Event) => {
    ev.preventDefault();
    const key = name.trim();
    if (!key) throw new Error(t("settings.secrets.name_needed"));
    await api.put(path("/api/secrets", key), { value });
    setValue("");
    setName("");
    showAlert("");
    setNote(t("settings.secrets.saved", { name: key }));
    live.reload();
  });
  return (
    <Page id="secrets-view" title={t("settings.secrets.title")}>
      <p class="muted">{t("settings.secrets.about")}</p>
      <form id="secret-form" class="card" autocomplete="off" onSubmit={submit}>
        <label>
          {t("settings.secrets.name")}{" "}
          <input name="name" dir="ltr" value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
        </label>
        <label>
          {t("settings.secrets.value")}{" "}
          <input name="value" type="password" autocomplete="new-password" dir="ltr" value={value}
            onInput={(e) => setValue((e.target as HTMLInputElement).value)} />
        </label>
        <button type="submit" class="primary">{t("settings.secrets.set")}</button>
      </form>
      <Note text={note} />
      <Show loaded={live} retry={live.reload} empty={t("settings.secrets.empty")} isEmpty={(d) => !d?.keys?.length}>
        {(d) => (
          <ul id="secrets" class="plain-list">
            {[...d.keys].sort().map((k) => (
              <li key={k} data-secret={k}>
                <code dir="ltr">{k}</code> <span class="muted" dir="ltr">secret:{k}</span>{" "}
                <button type="button" class="edit" onClick={() => setName(k)}>{t("settings.secrets.replace")}</button>{" "}
                <button type="button" class="remove"
                  onClick={guarded(async () => {
                    if (!confirm(t("settings.secrets.revoke_confirm", { name: k }))) return;
                    await api.del(path("/api/secrets", k));
                    setNote(t("settings.secrets.revoked", { name: k }));
                    live.reload();
                  })}>
                  {t("settings.secrets.revoke")}
                </button>
              </li>
            ))}
          </ul>
        )}
      </Show>
    </Page>
  );
}
