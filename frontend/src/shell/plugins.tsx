// Plugin pages: every plugin whose `ui` is set gets a navigation entry
// (after the entry its `after` names, its label from the strings tables by
// `label_key`, else its `label`) and a page drawn in a frame from the
// plugin's own folder. The frame is a sandbox of its own (no same origin):
// the page reaches only its own plugin's API, with the token the manager
// wrote into it.
import { signal } from "@preact/signals";
import { api, path } from "../api/client";
import { lookup } from "../i18n";
import { globalStream } from "../streams/hub";
import { Reserved } from "./states";
import { registerRoute, routes, type RouteProps } from "./registry";

export interface PluginUi {
  route?: string;
  label_key?: string;
  label?: string;
  icon?: string;
  after?: string;
  page?: string;
}
export interface PluginEntry {
  name: string;
  ui: PluginUi;
}

export const pluginPages = signal<PluginEntry[]>([]);

export async function readPlugins() {
  const answer = await api.get<{ plugins?: { name?: string; ui?: PluginUi | null }[] }>("/api/plugins");
  const list = Array.isArray(answer?.plugins) ? answer.plugins : [];
  pluginPages.value = list
    .filter((p) => p && typeof p.name === "string" && p.ui && typeof p.ui === "object")
    .map((p) => ({ name: p.name!, ui: p.ui! }));
}

// One top-bar entry per plugin page, placed after the entry its `after`
// names (by route id or path), else at the end.
function registerPluginRoutes() {
  for (const p of pluginPages.value) {
    const after = p.ui.after ? routes.value.find((r) => r.id === p.ui.after || r.path === p.ui.after) : undefined;
    const order = after?.nav ? after.nav.order + 0.5 : 70;
    const label = p.ui.label_key && lookup(p.ui.label_key) ? p.ui.label_key : p.ui.label || p.name;
    registerRoute({
      id: "plugin-" + p.name,
      path: "/plugin/:name",
      href: "/plugin/" + encodeURIComponent(p.name),
      view: PluginPage,
      key: "plugin-" + p.name,
      nav: { area: "main", label, order },
      order: 150,
    });
  }
}

export function pluginLabel(p: PluginEntry): string {
  return (p.ui.label_key && lookup(p.ui.label_key)) || p.ui.label || p.name;
}

let started = false;
export function startPlugins() {
  if (started) return;
  started = true;
  const read = () => readPlugins().then(registerPluginRoutes, () => {});
  read();
  let first = true;
  globalStream().reconnects.subscribe(() => {
    if (first) first = false;
    else read();
  });
}

export function PluginPage({ params }: RouteProps) {
  const p = pluginPages.value.find((e) => e.name === params.name);
  if (!p) return <Reserved title="shell.plugin.missing" />;
  const page = (p.ui.page || "index.html").replace(/^\/+/, "");
  const src = path("/api/plugins", p.name) + "/files/" + page.split("/").map(encodeURIComponent).join("/");
  return (
    <main id="main" tabIndex={-1} class="page plugin-page">
      <iframe title={pluginLabel(p)} src={src} sandbox="allow-scripts allow-forms allow-popups allow-modals" />
    </main>
  );
}
