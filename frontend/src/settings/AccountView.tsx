// The maker's account: who is signed in (display name, e-mail, phone,
// language, since); sign in through the system browser, which no event
// announces, so the status is read again every few seconds for a while;
// sign out (the hosted provider goes with it). Tokens never reach the page.
import { useEffect, useState } from "preact/hooks";
import { t } from "../i18n";
import { api } from "../api/client";
import { isDesktop } from "../desktop/bridge";
import { guarded, showAlert } from "../shell/alert";
import { Loading, Show } from "../shell/states";
import { useLive } from "../streams/hooks";
import { Page, Note } from "./Page";
import { loadProviders } from "./store";
import { When } from "../i18n/Stamp";

interface Status {
  logged_in: boolean;
  phone?: string;
  email?: string;
  display_name?: string;
  language?: string;
  logged_in_at?: string | null;
}

// How often and how long a started sign-in is watched.
const POLL_MS = 2000;
const POLL_FOR_MS = 5 * 60 * 1000;

export function AccountView() {
  const live = useLive(() => api.get<Status>("/api/pelunox/status"), []);
  const [waiting, setWaiting] = useState<{ url: string; until: number } | null>(null);
  const [note, setNote] = useState("");
  useEffect(() => {
    if (!waiting) return;
    const timer = setInterval(async () => {
      if (Date.now() > waiting.until) {
        setWaiting(null);
        setNote(t("settings.account.gave_up"));
        return;
      }
      try {
        const s = await api.get<Status>("/api/pelunox/status");
        if (s?.logged_in) {
          setWaiting(null);
          setNote(t("settings.account.signed_in"));
          live.reload();
          loadProviders().catch(() => undefined);
        }
      } catch {
        // The next round asks again.
      }
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [waiting]);
  const signIn = guarded(async () => {
    // The desktop window is sent back to the app; a page in a browser is
    // sent back to the manager it came from, and always offered the address:
    // a browser the manager started is on the manager's machine, perhaps not
    // in front of this user.
    const desktop = isDesktop();
    const a = await api.post<{ url?: string; browser_opened?: boolean }>("/api/pelunox/login" + (desktop ? "?desktop=true" : ""));
    showAlert("");
    setWaiting({ url: desktop && a?.browser_opened ? "" : a?.url || "", until: Date.now() + POLL_FOR_MS });
  });
  return (
    <Page id="account-view" title={t("settings.account.title")}>
      <Note text={note} />
      <Show loaded={live} retry={live.reload}>
        {(s) =>
          s.logged_in ? (
            <div class="card" id="account-signed-in">
              <p dir="auto"><strong>{s.display_name}</strong></p>
              <dl>
                {s.email && (<><dt>{t("settings.account.email")}</dt><dd dir="ltr">{s.email}</dd></>)}
                {s.phone && (<><dt>{t("settings.account.phone")}</dt><dd dir="ltr">{s.phone}</dd></>)}
                {s.language && (<><dt>{t("settings.account.language")}</dt><dd>{s.language}</dd></>)}
                {s.logged_in_at && (<><dt>{t("settings.account.since")}</dt><dd><When at={s.logged_in_at} /></dd></>)}
              </dl>
              <p><a href="#/settings/language">{t("settings.account.change_language")}</a></p>
              <button type="button" id="account-sign-out"
                onClick={guarded(async () => {
                  if (!confirm(t("settings.account.sign_out_confirm"))) return;
                  await api.post("/api/pelunox/logout");
                  setNote(t("settings.account.signed_out"));
                  live.reload();
                  loadProviders().catch(() => undefined);
                })}>
                {t("settings.account.sign_out")}
              </button>
            </div>
          ) : (
            <div class="card" id="account-signed-out">
              <p>{t("settings.account.signed_out_state")}</p>
              <button type="button" class="primary" id="account-sign-in" disabled={!!waiting} onClick={signIn}>
                {t("settings.account.sign_in")}
              </button>
              {waiting && (
                <>
                  <Loading label={t("settings.account.waiting")} />
                  {waiting.url && (
                    <p dir="ltr"><a href={waiting.url} target="_blank" rel="noopener noreferrer">{waiting.url}</a></p>
                  )}
                </>
              )}
            </div>
          )
        }
      </Show>
    </Page>
  );
}
