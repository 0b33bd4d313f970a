// Keeps a place the server's texts name in the navigation until the screen
// that fills it arrives: registering a route of the same id replaces it.
import { h } from "preact";
import { registerRoute, routes, type NavEntry } from "./registry";
import { Reserved } from "./states";

// A screen registered before its reservation keeps its place: the order in
// which the groups' modules run is not fixed.
export function reserve(id: string, path: string, label: string, area: string, order: number, extra: Partial<NavEntry> = {}) {
  if (routes.value.some((r) => r.id === id)) return;
  registerRoute({ id, path, view: () => h(Reserved, { title: label }), nav: { area, label, order, ...extra } });
}
