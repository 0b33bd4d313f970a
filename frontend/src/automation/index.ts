// The automation group: workflows with their designer and runs, channels,
// input entries, watched folders ("Files & Folders"), the file browser, and
// "Settings → Email".
import { registerStrings } from "../i18n";
import { registerRoute } from "../shell/registry";
import { lazyView } from "./lazy";
import "./automation.css";
import { en } from "./strings.en";

// Persian and Chinese come when chosen.
registerStrings({ en, fa: () => import("./strings.fa").then((m) => m.fa), zh: () => import("./strings.zh").then((m) => m.zh) });

// Every screen loads its code when first shown; the designer's drawing
// library is asked for beside the designer's code, not once that code has
// come (it is the largest piece, and the drawing waits for it).
const Designer = lazyView(() => {
  import("cytoscape").catch(() => {}); // a failure is the drawing's to show
  return import("./Designer").then((m) => m.Designer);
});
const WorkflowsView = lazyView(() => import("./WorkflowsView").then((m) => m.WorkflowsView));
const RunsView = lazyView(() => import("./Runs").then((m) => m.RunsView));
const RunView = lazyView(() => import("./Runs").then((m) => m.RunView));
const ChannelsView = lazyView(() => import("./Channels").then((m) => m.ChannelsView));
const EmailView = lazyView(() => import("./EmailView").then((m) => m.EmailView));
const InputsView = lazyView(() => import("./Inputs").then((m) => m.InputsView));
const WatchedView = lazyView(() => import("./Watched").then((m) => m.WatchedView));
const FilesView = lazyView(() => import("./Files").then((m) => m.FilesView));

registerRoute({
  id: "workflows", path: "/workflows", view: WorkflowsView,
  nav: { area: "main", label: "automation.nav", order: 40, module: "workflows_enabled", section: "automation" },
});
registerRoute({
  id: "workflows-list", path: "/workflows/list", href: "/workflows", view: WorkflowsView,
  nav: { area: "automation", label: "automation.workflows", order: 10 },
});
registerRoute({
  id: "workflow-graph", path: "/workflows/graph", view: Designer, key: "designer",
  nav: { area: "automation", label: "automation.graph", order: 20 },
});
registerRoute({ id: "workflow-edit", path: "/workflows/w/:wid/:id", view: Designer, key: "designer" });
registerRoute({
  id: "workflow-runs", path: "/workflows/runs", view: RunsView,
  nav: { area: "automation", label: "automation.runs", order: 25 },
});
registerRoute({ id: "workflow-run", path: "/workflows/runs/:wf/:rid", view: RunView });
registerRoute({
  id: "files-folders", path: "/workflows/files", view: WatchedView,
  nav: { area: "automation", label: "automation.files", order: 30 },
});
registerRoute({
  id: "channels", path: "/workflows/channels", view: ChannelsView,
  nav: { area: "automation", label: "automation.channels", order: 40 },
});
registerRoute({
  id: "input-entries", path: "/workflows/inputs", view: InputsView,
  nav: { area: "automation", label: "automation.inputs", order: 50 },
});
registerRoute({
  id: "email", path: "/settings/email", view: EmailView,
  nav: { area: "settings", label: "automation.email", order: 60 },
});
registerRoute({
  id: "file-browser", path: "/workflows/browser", view: FilesView, key: "file-browser",
  nav: { area: "automation", label: "automation.browser", order: 60 },
});
// A file named by its path (a link in an answer): its folder, the file open.
registerRoute({ id: "file-browser-file", path: "/workflows/browser/f/:file", view: FilesView, key: "file-browser" });
