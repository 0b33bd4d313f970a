// The Secretary group: its web apps with sign-in, pairing and learning,
// the "Add Web App" wizard, "Settings → Secretary", and remote access
// (relay, shares, remote mode).
import { registerStrings } from "../i18n";
import { registerRoute } from "../shell/registry";
import { lazyView } from "../settings/lazy";
import "./secretary.css";
import { en } from "./strings.en";

// Persian and Chinese come when chosen.
registerStrings({ en, fa: () => import("./strings.fa").then((m) => m.fa), zh: () => import("./strings.zh").then((m) => m.zh) });
// The screens' code loads when one is first opened, not with the first page.
const SecretaryView = lazyView(() => import("./SecretaryView").then((m) => m.SecretaryView));
const WizardView = lazyView(() => import("./Wizard").then((m) => m.WizardView));
const RemoteView = lazyView(() => import("./RemoteView").then((m) => m.RemoteView));
const SettingsView = lazyView(() => import("./SettingsView").then((m) => m.SettingsView));
registerRoute({
  id: "secretary", path: "/secretary", view: SecretaryView, key: "secretary-apps",
  nav: { area: "main", label: "secretary.nav", order: 50, section: "secretary" },
});
registerRoute({
  id: "secretary-web-apps", path: "/secretary/web-apps", view: SecretaryView, key: "secretary-apps",
  nav: { area: "secretary", label: "secretary.web_apps", order: 20 },
});
registerRoute({
  id: "secretary-add-web-app", path: "/secretary/web-apps/add", view: WizardView,
  nav: { area: "secretary", label: "secretary.add_web_app", order: 30 },
});
registerRoute({
  id: "secretary-remote", path: "/secretary/remote", view: RemoteView,
  nav: { area: "secretary", label: "secretary.remote_nav", order: 40 },
});
// The place the manager's texts name ("Settings → Secretary").
registerRoute({
  id: "settings-secretary", path: "/settings/secretary", view: SettingsView,
  nav: { area: "settings", label: "secretary.settings_nav", order: 60 },
});
