// The office group: companies, staff, rooms, board, routines and packs.
// Until its screens land it keeps the places the server's texts name.
import { registerStrings } from "../i18n";
import { reserve } from "../shell/reserve";

registerStrings({
  en: { "office.nav": "Office", "office.company_secretary": "Company → Secretary" },
  fa: { "office.nav": "دفتر", "office.company_secretary": "شرکت ← منشی" },
  zh: { "office.nav": "办公室", "office.company_secretary": "公司 → 秘书" },
});
reserve("office", "/office", "office.nav", "main", 30, { module: "groups_enabled", section: "office" });
reserve("company-secretary", "/office/company/secretary", "office.company_secretary", "office", 50);
