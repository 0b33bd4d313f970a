// Keeps a place the server's texts name in the navigation until the screen
// that fills it arrives: registering a route of the same id replaces it,
// and a screen registered first (the groups' modules may run before the
// shell's) is not replaced by the reservation.
import { h } from "preact";
import { registerRoute, routes, type NavEntry } from "./registry";
import { Reserved } from "./states";

export function reserve(id: string, path: string, label: string, area: string, order: number, extra: Partial<NavEntry> = {}) {
  if (routes.value.some((r) => r.id === id)) return;
  registerRoute({ id, path, view: () => h(Reserved, { title: label }), nav: { area, label, order, ...extra } });
}
