// What each group of screens adds to the shell: its routes, its navigation
// entries and the renderer of a standalone tab. A group registers from its
// own index.ts; the shell never names the groups.
import type { ComponentType } from "preact";
import { signal } from "@preact/signals";

export type ModuleFlag = "groups_enabled" | "workflows_enabled" | "experimental_enabled" | "companies_enabled";

// Where an entry sits: "main" is the top bar; any other name is the side
// list of a section ("settings", "help", or a group's own).
export type NavArea = string;

export interface NavEntry {
  area: NavArea;
  // Key of the entry's label in the strings tables.
  label: string;
  order: number;
  // Shown only while this module switch is on.
  module?: ModuleFlag;
  desktopOnly?: boolean;
  // The element id of the link (default "nav-<route id>").
  id?: string;
  // A top-bar entry that opens a section: current while any entry of that
  // section is.
  section?: NavArea;
  // A count shown on the entry (read from signals, so it stays live);
  // nothing or 0 shows none.
  badge?: () => number | null;
}

export interface RouteProps {
  params: Record<string, string>;
}

export interface Route {
  id: string;
  // A hash path with ":name" pieces ("/s/:sid"); the first route that
  // matches wins, in the order of `order` (lower first).
  path: string;
  view: ComponentType<RouteProps>;
  nav?: NavEntry;
  order?: number;
  // Where the entry points, when not at `path` (a route with parameters).
  href?: string;
  // Routes of one view share a key: moving between them keeps the view.
  key?: string;
}

export const routes = signal<Route[]>([]);

export function registerRoute(route: Route) {
  const list = routes.value.filter((r) => r.id !== route.id);
  list.push(route);
  list.sort((a, b) => (a.order ?? 100) - (b.order ?? 100));
  routes.value = list;
}

export function matchPath(pattern: string, path: string): Record<string, string> | null {
  const want = pattern.split("/").filter(Boolean);
  const have = path.split("/").filter(Boolean);
  if (want.length !== have.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < want.length; i++) {
    if (want[i].startsWith(":")) {
      try {
        params[want[i].slice(1)] = decodeURIComponent(have[i]);
      } catch {
        return null;
      }
    } else if (want[i] !== have[i]) {
      return null;
    }
  }
  return params;
}

export function findRoute(path: string): { route: Route; params: Record<string, string> } | null {
  for (const route of routes.value) {
    const params = matchPath(route.path, path);
    if (params) return { route, params };
  }
  return null;
}

// The view of one side-panel tab (the standalone tab window draws it alone).
export interface TabLike {
  id: string;
  title?: string;
  url?: string;
  kind?: string;
  content?: string;
  [key: string]: unknown;
}
export const tabRenderers = signal<ComponentType<{ tab: TabLike }>[]>([]);
export function registerTabRenderer(view: ComponentType<{ tab: TabLike }>) {
  tabRenderers.value = [...tabRenderers.value, view];
}
