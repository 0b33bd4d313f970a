// The Secretary's page: the first-run form until both mobile numbers are
// saved, then the web apps in the manager's order with their sign-in,
// pairing and learning.
import { useState } from "preact/hooks";
import { api } from "../api/client";
import { t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { go } from "../shell/router";
import { Empty, Show } from "../shell/states";
import { AppCard } from "./AppCard";
import { isSetUp, type Live } from "./model";
import { useSecretary } from "./store";

function SetupForm({ take }: { take: (a: unknown) => void }) {
  const [user, setUser] = useState("");
  const [secretary, setSecretary] = useState("");
  const [social, setSocial] = useState<{ name: string; url: string }[]>([]);
  const submit = guarded(async (e: Event) => {
    e.preventDefault();
    const social_apps = social.filter((s) => s.name.trim() && s.url.trim());
    take(await api.post("/api/secretary/setup", { user_mobile: user, secretary_mobile: secretary, social_apps }));
    showAlert("");
  });
  const edit = (i: number, key: "name" | "url", value: string) =>
    setSocial(social.map((s, j) => (j === i ? { ...s, [key]: value } : s)));
  return (
    <form class="card setup-form" onSubmit={submit} aria-labelledby="secretary-setup-title">
      <h2 id="secretary-setup-title">{t("secretary.setup.title")}</h2>
      <p>{t("secretary.setup.intro")}</p>
      <label class="field">{t("secretary.setup.user_mobile")}
        <input name="user_mobile" type="tel" dir="ltr" required value={user} onInput={(e) => setUser((e.target as HTMLInputElement).value)} />
      </label>
      <label class="field">{t("secretary.setup.secretary_mobile")}
        <input name="secretary_mobile" type="tel" dir="ltr" required value={secretary} onInput={(e) => setSecretary((e.target as HTMLInputElement).value)} />
      </label>
      <fieldset>
        <legend>{t("secretary.setup.social")}</legend>
        {social.map((s, i) => (
          <div class="row" key={i}>
            <label>{t("secretary.setup.social_name")} <input name="social_name" dir="auto" value={s.name} onInput={(e) => edit(i, "name", (e.target as HTMLInputElement).value)} /></label>
            <label>{t("secretary.setup.social_url")} <input name="social_url" dir="ltr" value={s.url} onInput={(e) => edit(i, "url", (e.target as HTMLInputElement).value)} /></label>
          </div>
        ))}
        <button type="button" onClick={() => setSocial([...social, { name: "", url: "" }])}>{t("secretary.setup.add_social")}</button>
      </fieldset>
      <button type="submit" class="primary">{t("secretary.setup.save")}</button>
    </form>
  );
}

function Apps({ live, take, setLive }: { live: Live; take: (a: unknown) => void; setLive: (fn: (l: Live | null) => Live | null) => void }) {
  const s = live.status;
  return (
    <>
      {!s.enabled && <p class="state-off" role="status">{t("secretary.off")}</p>}
      {!s.secretary_staff && <p class="muted">{t("secretary.no_staff")}</p>}
      <p class="muted secretary-counts">
        {t("secretary.counts", {
          groups: s.groups_with_secretary, groups_total: s.groups_total,
          workspaces: s.workspaces_with_secretary, workspaces_total: s.workspaces_total,
        })}
      </p>
      <div class="row">
        <button type="button" class="primary" id="secretary-add-app" onClick={() => go("/secretary/web-apps/add")}>{t("secretary.apps.add")}</button>
      </div>
      {s.apps.length ? (
        <div class="secretary-apps">
          {s.apps.map((app) => <AppCard key={app.id} app={app} live={live} take={take} setLive={setLive} />)}
        </div>
      ) : (
        <Empty>{t("secretary.apps.empty")}</Empty>
      )}
    </>
  );
}

export function SecretaryView() {
  const { loaded, live, setLive, take, reload } = useSecretary();
  return (
    <main id="main" tabIndex={-1} class="page secretary" aria-labelledby="secretary-title">
      <h1 id="secretary-title">{t("secretary.web_apps")}</h1>
      <Show loaded={loaded} retry={reload}>
        {() => (live ? (isSetUp(live.status) ? <Apps live={live} take={take} setLive={setLive} /> : <SetupForm take={take} />) : null)}
      </Show>
    </main>
  );
}
