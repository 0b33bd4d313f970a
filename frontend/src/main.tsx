// The interface's entry: every group of screens registers itself from its
// own index.ts (found here by pattern, so adding a group touches no shared
// file), then the shell draws the page, or the one tab of a standalone tab
// window.
import { render } from "preact";
import "./app.css";
import "./shell/index";
import { App } from "./shell/App";
import { Standalone } from "./shell/Standalone";
import { standaloneTabId } from "./shell/router";
import { startCapture } from "./shell/capture";
import { startPlugins } from "./shell/plugins";
import { call } from "./api/client";
import { lang, loadLang } from "./i18n";

import.meta.glob("./*/index.ts", { eager: true });

// The page's handles for tests: the API client as every screen uses it.
(window as any).PeluNox = Object.assign((window as any).PeluNox || {}, { call });

startCapture();
const root = document.getElementById("app")!;
const tab = standaloneTabId();
function start() {
  // What index.html drew until now: the bar and an empty chat, whose
  // composer may already hold what was typed.
  const boot = document.getElementById("boot-input") as HTMLTextAreaElement | null;
  const typed = boot?.value || "";
  const focused = !!boot && document.activeElement === boot;
  const caret = boot ? [boot.selectionStart, boot.selectionEnd] : [0, 0];
  root.textContent = "";
  if (tab) {
    render(<Standalone tabId={tab} />, root);
  } else {
    startPlugins();
    render(<App />, root);
  }
  const input = document.getElementById("input") as HTMLTextAreaElement | null;
  if (input && typed && !input.value) {
    input.value = typed;
    input.setSelectionRange(caret[0], caret[1]);
  }
  if (input && focused) input.focus();
}

// Drawn in the page's language from the start: its tables first (not by
// waiting at the module's top level, which would keep the screens' chunks
// from sharing this one's code).
void loadLang(lang.value).then(start);
