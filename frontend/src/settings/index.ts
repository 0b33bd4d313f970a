// The settings group: "Settings" in the top bar, "Providers and models" as
// its first page (at "#/settings").
import { registerStrings } from "../i18n";
import { registerRoute } from "../shell/registry";
import { ProvidersView } from "./ProvidersView";
import { en } from "./strings.en";
import { fa } from "./strings.fa";
import { zh } from "./strings.zh";

registerStrings({ en, fa, zh });
registerRoute({
  id: "settings", path: "/settings", view: ProvidersView, key: "providers",
  nav: { area: "main", label: "settings.nav", order: 80, section: "settings" },
});
registerRoute({
  id: "providers", path: "/settings/providers", href: "/settings", view: ProvidersView, key: "providers",
  nav: { area: "settings", label: "settings.providers_nav", order: 10 },
});
