// "Settings → Secretary": the switch, the two mobile numbers and the
// Secretary's other settings of this company.
import { useState } from "preact/hooks";
import { api } from "../api/client";
import { t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { useDraft } from "../shell/draft";
import { Show } from "../shell/states";
import type { Status } from "./model";
import { useSecretary } from "./store";

type Draft = Pick<Status, "enabled" | "user_mobile" | "secretary_mobile" | "auto_join_groups" | "always_connected" | "workspace_dir" | "thinking_mode">;

function draftOf(s: Status): Draft {
  const { enabled, user_mobile, secretary_mobile, auto_join_groups, always_connected, workspace_dir, thinking_mode } = s;
  return { enabled, user_mobile, secretary_mobile, auto_join_groups, always_connected, workspace_dir, thinking_mode };
}

function Form({ status, take }: { status: Status; take: (a: unknown) => void }) {
  const { draft, setDraft, saved: took } = useDraft<Draft>(draftOf(status));
  const [saved, setSaved] = useState(false);
  const set = <K extends keyof Draft>(key: K, value: Draft[K]) => {
    setSaved(false);
    setDraft({ ...draft, [key]: value });
  };
  const submit = guarded(async (e: Event) => {
    e.preventDefault();
    const answer = await api.patch("/api/secretary/config", draft);
    took(draft);
    take(answer);
    showAlert("");
    setSaved(true);
  });
  const check = (key: "enabled" | "auto_join_groups" | "always_connected", label: string) => (
    <label class="check">
      <input type="checkbox" name={key} checked={draft[key]} onChange={(e) => set(key, (e.target as HTMLInputElement).checked)} /> {t(label)}
    </label>
  );
  return (
    <form class="card secretary-settings" onSubmit={submit}>
      {check("enabled", "secretary.cfg.enabled")}
      <label class="field">{t("secretary.setup.user_mobile")}
        <input name="user_mobile" type="tel" dir="ltr" value={draft.user_mobile} onInput={(e) => set("user_mobile", (e.target as HTMLInputElement).value)} /></label>
      <label class="field">{t("secretary.setup.secretary_mobile")}
        <input name="secretary_mobile" type="tel" dir="ltr" value={draft.secretary_mobile} onInput={(e) => set("secretary_mobile", (e.target as HTMLInputElement).value)} /></label>
      {check("auto_join_groups", "secretary.cfg.auto_join")}
      {check("always_connected", "secretary.cfg.always")}
      <label class="field">{t("secretary.cfg.workspace")}
        <input name="workspace_dir" dir="ltr" value={draft.workspace_dir} onInput={(e) => set("workspace_dir", (e.target as HTMLInputElement).value)} /></label>
      <label class="field">{t("secretary.cfg.thinking")}
        <select name="thinking_mode" value={draft.thinking_mode} onChange={(e) => set("thinking_mode", (e.target as HTMLSelectElement).value)}>
          {["fast", "balanced", "accurate"].map((m) => <option key={m} value={m}>{t(`secretary.cfg.thinking.${m}`)}</option>)}
        </select></label>
      <div class="row">
        <button type="submit" class="primary">{t("secretary.cfg.save")}</button>
        {saved && <span role="status" class="muted">{t("secretary.cfg.saved")}</span>}
      </div>
    </form>
  );
}

export function SettingsView() {
  const { loaded, live, take, reload } = useSecretary();
  return (
    <main id="main" tabIndex={-1} class="page" aria-labelledby="secretary-settings-title">
      <h1 id="secretary-settings-title">{t("secretary.cfg.title")}</h1>
      <Show loaded={loaded} retry={reload}>{() => (live ? <Form status={live.status} take={take} /> : null)}</Show>
    </main>
  );
}
