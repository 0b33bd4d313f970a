// The settings group: "Settings" in the top bar, "Providers and models" as
// its first page (at "#/settings"), then the extensions, the store, memory,
// personas, secrets, the guard's policy, the settings sections and the
// account, each a page of the settings side list. "Development mode"
// fills the place the shell keeps under that name.
import { registerStrings } from "../i18n";
import { registerRoute } from "../shell/registry";
import "./settings.css";
import { lazyView } from "./lazy";
import { ProvidersView } from "./ProvidersView";
import { en } from "./strings.en";

// Each page's code is fetched when the page is first opened.
const McpView = lazyView(() => import("./McpView").then((m) => m.McpView));
const SecretsView = lazyView(() => import("./SecretsView").then((m) => m.SecretsView));
const GuardView = lazyView(() => import("./GuardView").then((m) => m.GuardView));
const SkillsView = lazyView(() => import("./SkillsView").then((m) => m.SkillsView));
const PluginsView = lazyView(() => import("./PluginsView").then((m) => m.PluginsView));
const WisdomView = lazyView(() => import("./WisdomView").then((m) => m.WisdomView));
const PersonasView = lazyView(() => import("./PersonasView").then((m) => m.PersonasView));
const MemoryView = lazyView(() => import("./MemoryView").then((m) => m.MemoryView));
const StoreView = lazyView(() => import("./StoreView").then((m) => m.StoreView));
const AccountView = lazyView(() => import("./AccountView").then((m) => m.AccountView));
const PreferencesView = lazyView(() => import("./PreferencesView").then((m) => m.PreferencesView));
const DevelopmentView = lazyView(() => import("./PreferencesView").then((m) => m.DevelopmentView));

// Persian and Chinese come when chosen.
registerStrings({ en, fa: () => import("./strings.fa").then((m) => m.fa), zh: () => import("./strings.zh").then((m) => m.zh) });
registerRoute({
  id: "settings", path: "/settings", view: ProvidersView, key: "providers",
  nav: { area: "main", label: "settings.nav", order: 80, section: "settings" },
});
registerRoute({
  id: "providers", path: "/settings/providers", href: "/settings", view: ProvidersView, key: "providers",
  nav: { area: "settings", label: "settings.providers_nav", order: 10 },
});
registerRoute({ id: "mcp", path: "/settings/mcp", view: McpView, nav: { area: "settings", label: "settings.mcp_nav", order: 20 } });
registerRoute({ id: "skills", path: "/settings/skills", view: SkillsView, nav: { area: "settings", label: "settings.skills_nav", order: 22 } });
registerRoute({ id: "plugins", path: "/settings/plugins", view: PluginsView, nav: { area: "settings", label: "settings.plugins_nav", order: 24 } });
registerRoute({ id: "wisdom", path: "/settings/learned-rules", view: WisdomView, nav: { area: "settings", label: "settings.wisdom_nav", order: 40 } });
registerRoute({ id: "secrets", path: "/settings/secrets", view: SecretsView, nav: { area: "settings", label: "settings.secrets_nav", order: 50 } });
registerRoute({ id: "guard", path: "/settings/guard", view: GuardView, nav: { area: "settings", label: "settings.guard_nav", order: 52 } });
registerRoute({ id: "store", path: "/settings/store", view: StoreView, nav: { area: "settings", label: "settings.store_nav", order: 26 } });
registerRoute({ id: "personas", path: "/settings/personas", view: PersonasView, nav: { area: "settings", label: "settings.personas_nav", order: 30 } });
registerRoute({ id: "memory", path: "/settings/memory", view: MemoryView, nav: { area: "settings", label: "settings.memory_nav", order: 35 } });
registerRoute({ id: "preferences", path: "/settings/preferences", view: PreferencesView, nav: { area: "settings", label: "settings.preferences_nav", order: 55 } });
registerRoute({ id: "development", path: "/settings/development", view: DevelopmentView, nav: { area: "settings", label: "shell.place.development", order: 85 } });
registerRoute({ id: "account", path: "/settings/account", view: AccountView, nav: { area: "settings", label: "settings.account_nav", order: 90 } });
