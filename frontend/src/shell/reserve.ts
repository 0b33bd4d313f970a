// Keeps a place the server's texts name in the navigation until the screen
// that fills it arrives: registering a route of the same id replaces it.
import { h } from "preact";
import { registerRoute, type NavEntry } from "./registry";
import { Reserved } from "./states";

export function reserve(id: string, path: string, label: string, area: string, order: number, extra: Partial<NavEntry> = {}) {
  registerRoute({ id, path, view: () => h(Reserved, { title: label }), nav: { area, label, order, ...extra } });
}
