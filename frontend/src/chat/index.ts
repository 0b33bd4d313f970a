// The chat group: the conversation at "#/" and "#/s/<session id>".
import { registerStrings } from "../i18n";
import { registerRoute, registerTabRenderer } from "../shell/registry";
import { TabView } from "./SidePanel";
import "./chat.css";
import { ChatView } from "./ChatView";
import { applyEvent, state } from "./conversation";
import { questionsWaiting, watchQuestions } from "./questions";
import { escapeHtml, markdown } from "./markdown";
import { en } from "./strings.en";

// Persian and Chinese come when chosen.
registerStrings({ en, fa: () => import("./strings.fa").then((m) => m.fa), zh: () => import("./strings.zh").then((m) => m.zh) });
registerRoute({
  id: "chat", path: "/", view: ChatView, order: 1, key: "chat",
  nav: { area: "main", label: "chat.nav", order: 10, badge: () => questionsWaiting.value.size },
});
watchQuestions(() => state.sessionId);
registerTabRenderer(TabView);
registerRoute({ id: "chat-session", path: "/s/:sid", view: ChatView, order: 1, key: "chat" });

// The page's handles for tests driving the conversation directly.
(window as any).PeluNox = Object.assign((window as any).PeluNox || {}, { markdown, escapeHtml, applyEvent, state });
