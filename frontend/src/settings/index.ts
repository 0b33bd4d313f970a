// The settings group: "Settings" in the top bar, "Providers and models" as
// its first page (at "#/settings"), then the extensions, the store, memory,
// personas, secrets, the guard's policy, the settings sections and the
// account, each a page of the settings side list. "Development mode"
// fills the place the shell keeps under that name.
import { registerStrings } from "../i18n";
import { registerRoute } from "../shell/registry";
import "./settings.css";
import { ProvidersView } from "./ProvidersView";
import { McpView } from "./McpView";
import { SecretsView } from "./SecretsView";
import { GuardView } from "./GuardView";
import { SkillsView } from "./SkillsView";
import { PluginsView } from "./PluginsView";
import { WisdomView } from "./WisdomView";
import { PreferencesView, DevelopmentView } from "./PreferencesView";
import { PersonasView } from "./PersonasView";
import { MemoryView } from "./MemoryView";
import { StoreView } from "./StoreView";
import { AccountView } from "./AccountView";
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
