// One web app of the Secretary: what it is and how far it got, its
// sign-in (the manager's progress notes, the code it waits for, the hand
// sign-in's buttons), its pairing with the manager, its learning, what it
// learned, and its removal.
import { useEffect, useState } from "preact/hooks";
import { api, path } from "../api/client";
import { lang, t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { go } from "../shell/router";
import { clock, emptySignIn, secondsLeft, startedSignIn, type App, type Live } from "./model";
import { digits } from "../i18n/format";

const BASE = "/api/secretary";

function useNow(on: boolean) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [on]);
  return now;
}

function label(prefix: string, value: string) {
  const key = `secretary.${prefix}.${value || "none"}`;
  const text = t(key);
  return text === key ? value : text;
}

export function AppCard({ app, live, take, setLive }: {
  app: App;
  live: Live;
  take: (answer: unknown) => void;
  setLive: (fn: (l: Live | null) => Live | null) => void;
}) {
  const id = app.id;
  const name = app.title || id;
  const signIn = live.signIns[id];
  const learning = live.learning[id];
  const [code, setCode] = useState("");
  const [phone, setPhone] = useState("");
  const [phoneSent, setPhoneSent] = useState(false);
  const [feature, setFeature] = useState("");
  const [note, setNote] = useState("");
  const [waiting, setWaiting] = useState<string | null>(null);
  const now = useNow(!!app.pairing);
  const language = () => ({ language: lang.value });

  // Long requests (a code is confirmed for up to minutes) keep their button
  // busy instead of timing out here.
  const act = (what: string, fn: () => Promise<unknown>) =>
    guarded(async () => {
      setWaiting(what);
      setNote("");
      showAlert("");
      try {
        await fn();
      } finally {
        setWaiting(null);
      }
    });
  const started = (answer: any) => {
    if (answer && typeof answer.session_id === "string" && answer.status === "logging_in")
      setLive((l) => l && { ...l, signIns: { ...l.signIns, [id]: startedSignIn(l.signIns[id], answer.session_id) } });
    take(answer);
  };

  const login = act("login", async () => started(await api.post(path(BASE, "login", id), language())));
  const restart = act("restart", async () => started(await api.post(path(BASE, "login", id) + "/restart", language())));
  const cancel = act("cancel", async () => take(await api.post(path(BASE, "login", id) + "/cancel", language())));
  const confirmIn = act("confirm", async () => take(await api.post(path(BASE, "login", id) + "/confirm", language())));
  const check = act("check", async () => {
    const a = await api.post<{ status: string }>(path(BASE, "check", id));
    take(a);
    setNote(t("secretary.login.checked", { status: label("status", a.status) }));
  });
  const logout = act("logout", async () => take(await api.post(path(BASE, "logout", id))));
  const heal = act("heal", async () => {
    const a = await api.post<{ uid: string }>(path(BASE, "apps", id, "heal-session"));
    take(a);
    setNote(t("secretary.login.healed", { uid: a.uid }));
  });
  const question = signIn?.question;
  const sendCode = act("code", async () => {
    const value = code.trim();
    if (!value) return;
    if (question) {
      // The sign-in agent asked in its chat: the answer goes there.
      await api.post(path("/api/sessions", question.session_id, "questions", question.request_id) + "/reply", { answers: [value] });
      setLive((l) => l && { ...l, signIns: { ...l.signIns, [id]: { ...(l.signIns[id] || emptySignIn()), question: null } } });
    } else if (app.network && phoneSent) {
      take(await api.post(path(BASE, "network-login", id) + "/code", { code: value, language: lang.value }));
      setPhoneSent(false);
    } else {
      take(await api.post(path(BASE, "login", id) + "/code", { code: value, language: lang.value }));
    }
    setCode("");
  });
  const phoneStart = act("phone", async () => {
    take(await api.post(path(BASE, "network-login", id), { phone: phone.trim() }));
    setPhoneSent(true);
  });
  const pair = act("pair", async () => {
    take(await api.post(path(BASE, "apps", id, "pair-manager")));
    setNote(t("secretary.pair.started"));
  });
  const unpair = act("unpair", async () => take(await api.del(path(BASE, "apps", id, "pair-manager"))));
  const connect = act("connect", async () => take(await api.post(path(BASE, "apps", id, "connect"), language())));
  const relearn = act("relearn", async () => {
    take(await api.post(path(BASE, "apps", id, "reanalyze"), language()));
    setNote(t("secretary.learn.started"));
  });
  const improve = act("improve", async () => {
    if (!feature.trim()) return;
    take(await api.post(path(BASE, "apps", id, "improve"), { feature: feature.trim(), language: lang.value }));
    setFeature("");
    setNote(t("secretary.learn.started"));
  });
  const stopLearning = act("stop", async () => {
    if (learning) await api.post(path("/api/sessions", learning) + "/abort");
  });
  const remove = act("remove", async () => {
    if (!confirm(t("secretary.app.remove_confirm", { name }))) return;
    take(await api.del(path(BASE, "apps", id)));
  });
  const forget = (kind: "actions" | "inputs", key: string) =>
    act("forget", async () => take(await api.del(path(BASE, "apps", id, kind, key))));

  const signingIn = app.status === "logging_in" || app.status === "awaiting_code";
  const chat = signIn?.session_id || app.login_session;
  const learningNow = ["analyzing", "training", "wiring"].includes(app.pipeline);
  const left = app.pairing ? secondsLeft(app.pairing.expires_at, now) : 0;
  const busy = (what: string) => waiting === what;
  const Btn = ({ what, onClick, text, primary }: { what: string; onClick: () => void; text: string; primary?: boolean }) => (
    <button type="button" class={primary ? "primary" : undefined} data-act={what} onClick={onClick}
      disabled={waiting !== null} aria-busy={busy(what)}>{text}</button>
  );

  return (
    <article class="card secretary-app" data-app={id} data-status={app.status} data-learning={app.pipeline} aria-label={name}>
      <h2 dir="auto">{name}</h2>
      <p class="muted" dir="ltr">{app.url}</p>
      <dl class="facts">
        <dt>{t("secretary.app.status")}</dt>
        <dd class="app-status">{label("status", app.status)}</dd>
        <dt>{t("secretary.app.learning")}</dt>
        <dd class="app-learning">{label("learning", app.pipeline)}</dd>
        <dt>{t("secretary.app.auth")}</dt>
        <dd>{app.auth}{app.auth !== "public" && ` · ${app.login_mode}`}{app.username && ` · ${t("secretary.app.username", { name: app.username })}`}{app.has_password && ` · ${t("secretary.app.password_saved")}`}</dd>
        <dt>{t("secretary.app.usage")}</dt>
        <dd>{app.usage}{app.kind && ` · ${app.kind}`}</dd>
        {app.channel_id && (<><dt>{t("secretary.app.channel")}</dt><dd class="app-channel" dir="ltr">{app.channel_id}</dd></>)}
        {app.manager_peer && (<><dt>{t("secretary.app.manager")}</dt><dd dir="auto">{app.manager_peer}</dd></>)}
        {app.summary && (<><dt>{t("secretary.app.summary")}</dt><dd dir="auto">{app.summary}</dd></>)}
        {app.network && (<><dt>{t("secretary.app.network")}</dt><dd>{app.session !== undefined ? t("secretary.app.network_session", { state: typeof app.session === "string" ? app.session : JSON.stringify(app.session) }) : "✓"}</dd></>)}
      </dl>
      {app.error && <p class="app-error" role="alert" dir="auto">{app.error}</p>}
      {note && <p class="muted" role="status" dir="auto">{note}</p>}

      <div class="row wrap">
        {!signingIn && app.status !== "connected" && <Btn what="login" onClick={login} text={t("secretary.login.start")} primary />}
        {signingIn && <Btn what="cancel" onClick={cancel} text={t("secretary.login.cancel")} />}
        <Btn what="restart" onClick={restart} text={t("secretary.login.restart")} />
        {app.status === "connected" && <Btn what="check" onClick={check} text={t("secretary.login.check")} />}
        {app.status === "connected" && <Btn what="logout" onClick={logout} text={t("secretary.login.logout")} />}
        {app.network && <Btn what="heal" onClick={heal} text={t("secretary.login.heal")} />}
      </div>

      {signingIn && (
        <section class="sign-in" aria-label={t("secretary.login.progress")}>
          {!chat && <p dir="auto">{t("secretary.login.hand")}</p>}
          {chat && (
            <p><a href={"#/s/" + encodeURIComponent(chat)} onClick={(e) => { e.preventDefault(); go("/s/" + chat); }}>{t("secretary.login.open_chat")}</a></p>
          )}
          {!!signIn?.notes.length && (
            <ol class="login-notes" aria-live="polite">
              {signIn.notes.map((n, i) => <li key={i} dir="auto">{n}</li>)}
            </ol>
          )}
          {signIn?.snapshot && <img class="login-picture" src={signIn.snapshot} alt={t("secretary.login.picture")} />}
          {!chat && <Btn what="confirm" onClick={confirmIn} text={t("secretary.login.confirm")} />}
        </section>
      )}
      {(question || (signingIn && !chat) || phoneSent) && (
        <form class="code-form row" onSubmit={(e) => { e.preventDefault(); sendCode(); }}>
          <label>
            {question?.text ? <span dir="auto">{question.text}</span> : t("secretary.login.code")}{" "}
            <input name="code" inputMode="numeric" autoComplete="one-time-code" value={code}
              onInput={(e) => setCode((e.target as HTMLInputElement).value)} />
          </label>
          <button type="submit" class="primary" disabled={waiting !== null} aria-busy={busy("code")}>{t("secretary.login.send_code")}</button>
          {busy("code") && <span class="muted">{t("secretary.login.long")}</span>}
        </form>
      )}
      {app.network && app.status !== "connected" && !phoneSent && (
        <form class="phone-form row" onSubmit={(e) => { e.preventDefault(); phoneStart(); }}>
          <label>{t("secretary.login.phone")} <input name="phone" type="tel" dir="ltr" value={phone}
            onInput={(e) => setPhone((e.target as HTMLInputElement).value)} /></label>
          <button type="submit" disabled={waiting !== null}>{t("secretary.login.phone_start")}</button>
        </form>
      )}
      {phoneSent && <p class="muted" role="status">{t("secretary.login.phone_sent", { phone })}</p>}

      <section class="pairing" aria-label={t("secretary.pair.title")}>
        {app.pairing && left > 0 ? (
          <>
            <p class="pairing-code">{t("secretary.pair.code", { code: app.pairing.code })}</p>
            <p class="muted">{t("secretary.pair.expires", { left: digits(clock(left)) })}</p>
            <Btn what="unpair" onClick={unpair} text={t("secretary.pair.cancel")} />
          </>
        ) : app.pairing ? (
          <p class="muted">{t("secretary.pair.expired")}</p>
        ) : null}
        {app.manager_peer && <p class="muted" dir="auto">{t("secretary.pair.paired", { peer: app.manager_peer })}</p>}
        <div class="row wrap">
          {app.status === "connected" && !app.pairing && <Btn what="pair" onClick={pair} text={t("secretary.pair.start")} />}
          {app.auth === "public" && app.status !== "connected" && <Btn what="connect" onClick={connect} text={t("secretary.pair.connect")} />}
        </div>
      </section>

      <section class="learning" aria-label={t("secretary.app.learning")}>
        <div class="row wrap">
          {learning && (
            <a href={"#/s/" + encodeURIComponent(learning)} onClick={(e) => { e.preventDefault(); go("/s/" + learning); }}>{t("secretary.learn.open")}</a>
          )}
          {learning && learningNow && <Btn what="stop" onClick={stopLearning} text={t("secretary.learn.stop")} />}
          {app.status === "connected" && !learningNow && <Btn what="relearn" onClick={relearn} text={t("secretary.learn.relearn")} />}
        </div>
        {app.status === "connected" && !learningNow && (
          <form class="improve-form row" onSubmit={(e) => { e.preventDefault(); improve(); }}>
            <label>{t("secretary.learn.feature")} <input name="feature" dir="auto" value={feature}
              onInput={(e) => setFeature((e.target as HTMLInputElement).value)} /></label>
            <button type="submit" disabled={waiting !== null || !feature.trim()}>{t("secretary.learn.improve")}</button>
          </form>
        )}
        {!!app.action_list?.length && (
          <details>
            <summary>{t("secretary.app.actions", { count: app.actions })}{app.trained && ` · ${t("secretary.app.trained")}`}</summary>
            <ul class="learned">
              {app.action_list.map((a) => (
                <li key={a.name} data-action={a.name}>
                  <span dir="auto">{a.title || a.name}</span> <span class="muted">{a.source}</span>{" "}
                  <button type="button" class="icon" aria-label={t("secretary.app.remove_action", { name: a.title || a.name || "" })}
                    onClick={forget("actions", a.name || "")}>×</button>
                </li>
              ))}
            </ul>
          </details>
        )}
        {!!app.input_list?.length && (
          <details>
            <summary>{t("secretary.app.inputs", { count: app.inputs })}</summary>
            <ul class="learned">
              {app.input_list.map((a) => (
                <li key={a.id} data-input={a.id}>
                  <span dir="auto">{a.title || a.id}</span> <span class="muted">{a.source}</span>{" "}
                  <button type="button" class="icon" aria-label={t("secretary.app.remove_input", { name: a.title || a.id || "" })}
                    onClick={forget("inputs", a.id || "")}>×</button>
                </li>
              ))}
            </ul>
          </details>
        )}
      </section>
      <div class="row">
        <Btn what="remove" onClick={remove} text={t("secretary.app.remove")} />
      </div>
    </article>
  );
}
