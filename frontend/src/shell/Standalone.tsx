// The standalone tab window (/window/<tab id>): the one tab, full window,
// with same-origin calls only (the window has no desktop bridge).
import { t } from "../i18n";
import { api } from "../api/client";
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

export function Standalone({ tabId }: { tabId: string }) {
  const tabs = useLive(() => api.get<{ tabs?: TabLike[] }>("/api/tabs"), [tabId]);
  useEvents(globalStream(), ["apptab.updated", "apptab.closed", "apptab.opened"], () => tabs.reload());
  return (
    <main id="main" class="standalone" data-tab={tabId}>
      <Show loaded={tabs} retry={tabs.reload}>
        {(data) => {
          const tab = (data?.tabs || []).find((x) => x && x.id === tabId);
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
