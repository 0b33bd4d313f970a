// The automation group: workflows and their designer, channels, input
// entries, watched folders, the file browser. Until its screens land it
// keeps the places the server's texts name.
import { registerStrings } from "../i18n";
import { reserve } from "../shell/reserve";

registerStrings({
  en: { "automation.nav": "Workflows", "automation.graph": "Graph tab", "automation.files": "Files & Folders" },
  fa: { "automation.nav": "گردش‌کارها", "automation.graph": "زبانهٔ نمودار", "automation.files": "پرونده‌ها و پوشه‌ها" },
  zh: { "automation.nav": "工作流", "automation.graph": "图形标签页", "automation.files": "文件和文件夹" },
});
reserve("workflows", "/workflows", "automation.nav", "main", 40, { module: "workflows_enabled", section: "automation" });
reserve("workflow-graph", "/workflows/graph", "automation.graph", "automation", 20);
reserve("files-folders", "/workflows/files", "automation.files", "automation", 30);
