// The settings group: "Settings" in the top bar, "Providers and models" as
// its first page (at "#/settings"), then the extensions, secrets and the
// guard's policy, each a page of the settings side list.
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
