// The shell's own places: Help in the top bar, the language,
// the problem report, the debug capture and reset, the plugin pages, and
// the settings places the server's texts name ("Settings → Secretary",
// "Settings → Development mode", "Settings → Email") kept for their screens.
import { registerStrings } from "../i18n";
import { registerRoute } from "./registry";
import { reserve } from "./reserve";
import { en } from "./strings.en";
import { LanguagePage } from "./pages/Language";
import { ReportPage } from "./pages/Report";
import { DebugPage } from "./pages/Debug";
import { ResetPage } from "./pages/Reset";
import { PluginPage } from "./plugins";

// Persian and Chinese come when chosen.
registerStrings({ en, fa: () => import("./strings.fa").then((m) => m.fa), zh: () => import("./strings.zh").then((m) => m.zh) });

registerRoute({ id: "language", path: "/settings/language", view: LanguagePage, nav: { area: "settings", label: "shell.place.language", order: 80 } });
reserve("settings-secretary", "/settings/secretary", "shell.place.settings_secretary", "settings", 60);
reserve("development", "/settings/development", "shell.place.development", "settings", 85);
reserve("email", "/settings/email", "shell.place.email", "settings", 70);
registerRoute({ id: "help", path: "/help", view: ReportPage,
  nav: { area: "main", label: "shell.nav.help_entry", order: 95, section: "help" } });
registerRoute({ id: "report", path: "/help/report", view: ReportPage, nav: { area: "help", label: "shell.report.title", order: 10 } });
registerRoute({ id: "debug", path: "/help/debug", view: DebugPage, nav: { area: "help", label: "shell.debug.title", order: 20 } });
registerRoute({ id: "reset", path: "/help/reset", view: ResetPage, nav: { area: "help", label: "shell.reset.title", order: 30 } });
registerRoute({ id: "plugin", path: "/plugin/:name", view: PluginPage });
