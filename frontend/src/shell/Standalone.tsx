// The standalone tab window (/window/<tab id>): the one tab, full window,
// with same-origin calls only (the window has no desktop bridge).
import { t } from "../i18n";
import { api, ApiError, path } from "../api/client";
import { globalStream } from "../streams/hub";
import { useEvents, useLive } from "../streams/hooks";
import { Show, Empty } from "./states";
import { tabRenderers, type TabLike } from "./registry";

function DefaultTab({ tab }: { tab: TabLike }) {
  if (tab.url && /^https?:\/\//i.test(tab.url))
    return <iframe class="tab-frame" title={tab.title || tab.id} src={tab.url} sandbox="allow-scripts allow-forms" />;
  if (tab.kind === "html" && typeof tab.html === "string")
    return <iframe class="tab-frame" title={tab.title || tab.id} srcdoc={tab.html} sandbox="" />;
  const text = [tab.text, tab.markdown, tab.content].find((x) => typeof x === "string" && x);
  if (typeof text === "string") return <pre class="tab-content" dir="auto">{text}</pre>;
  return <Empty>{tab.title || tab.id}</Empty>;
}

// The tab with its text (lists leave a document's text out); none when it
// was closed.
async function readTab(tabId: string): Promise<{ tab?: TabLike | null }> {
  try {
    return await api.get<{ tab?: TabLike }>(path("/api/tabs", tabId));
  } catch (err) {
    if (err instanceof ApiError && err.status === 404) return { tab: null };
    throw err;
  }
}

export function Standalone({ tabId }: { tabId: string }) {
  const tabs = useLive(() => readTab(tabId), [tabId]);
  useEvents(globalStream(), ["apptab.updated", "apptab.closed", "apptab.opened"], (data: any) => {
    const id = data?.tab_id || data?.tab?.id;
    if (!id || id === tabId) tabs.reload();
  });
  return (
    <main id="main" class="standalone" data-tab={tabId}>
      <Show loaded={tabs} retry={tabs.reload}>
        {(data) => {
          const tab = data?.tab && data.tab.id === tabId ? data.tab : null;
          if (!tab) return <p class="state-error" role="alert">{t("shell.tab.notfound")}</p>;
          const View = tabRenderers.value[tabRenderers.value.length - 1] || DefaultTab;
          return (
            <>
              <h1 class="sr-only" dir="auto">{tab.title || tab.id}</h1>
              <View tab={tab} />
            </>
          );
        }}
      </Show>
    </main>
  );
}
