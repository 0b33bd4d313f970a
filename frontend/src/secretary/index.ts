// The Secretary group: setup, sign-in, pairing, learning, and remote
// access. Until its screens land it keeps the places the server's texts
// name.
import { registerStrings } from "../i18n";
import { reserve } from "../shell/reserve";

registerStrings({
  en: { "secretary.nav": "Secretary", "secretary.web_apps": "Web apps", "secretary.add_web_app": "Add Web App wizard" },
  fa: { "secretary.nav": "منشی", "secretary.web_apps": "برنامه‌های وب", "secretary.add_web_app": "راهنمای افزودن برنامهٔ وب" },
  zh: { "secretary.nav": "秘书", "secretary.web_apps": "网页应用", "secretary.add_web_app": "添加网页应用向导" },
});
reserve("secretary", "/secretary", "secretary.nav", "main", 50, { section: "secretary" });
reserve("secretary-web-apps", "/secretary/web-apps", "secretary.web_apps", "secretary", 20);
reserve("secretary-add-web-app", "/secretary/web-apps/add", "secretary.add_web_app", "secretary", 30);
