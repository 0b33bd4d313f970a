// A modal dialog over the page: the native <dialog> shown with showModal(),
// so the rest of the page is inert while it is open. Focus goes to its first
// control, Tab and Shift+Tab go round its own controls and never leave it,
// Escape closes it, and on closing focus goes back to the control that
// opened it (the one focused when it was drawn), when that is still there.
// A focused control taken away while it is open hands focus to the first.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), summary';

// The controls Tab reaches inside the element, in document order.
export function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.tabIndex >= 0 && !el.closest("[inert]") && el.getClientRects().length > 0,
  );
}

export function Dialog({ onClose, label, labelledBy, id, class: cls, children, opener: given, focusFirst }: {
  onClose: () => void;
  // The control to focus on opening when not the first (a selector).
  focusFirst?: string;
  // The control focus goes back to; by default the one focused on opening
  // (a click does not focus a button in every engine).
  opener?: HTMLElement | null;
  label?: string;
  labelledBy?: string;
  id?: string;
  class?: string;
  children: ComponentChildren;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const dialog = ref.current!;
    const focused = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    const opener = given || focused;
    if (!dialog.open) dialog.showModal();
    const first = (focusFirst && dialog.querySelector<HTMLElement>(focusFirst)) || focusables(dialog)[0];
    (first || dialog).focus();
    // Escape: the element's cancel, which the owner turns into its own close
    // (the dialog is closed by no longer being drawn).
    const cancel = (ev: Event) => {
      ev.preventDefault();
      close.current();
    };
    const keys = (ev: KeyboardEvent) => {
      if (ev.key === "Escape") {
        ev.preventDefault();
        ev.stopPropagation();
        close.current();
        return;
      }
      if (ev.key !== "Tab") return;
      // A dialog opened over this one keeps its own keys.
      ev.stopPropagation();
      const list = focusables(dialog);
      if (!list.length) {
        ev.preventDefault();
        dialog.focus();
        return;
      }
      const at = list.indexOf(document.activeElement as HTMLElement);
      const next = ev.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at < 0 || at === list.length - 1 ? 0 : at + 1;
      ev.preventDefault();
      list[next].focus();
    };
    dialog.addEventListener("cancel", cancel);
    dialog.addEventListener("keydown", keys);
    return () => {
      dialog.removeEventListener("cancel", cancel);
      dialog.removeEventListener("keydown", keys);
      if (dialog.open) dialog.close();
      if (opener && opener.isConnected) opener.focus();
    };
  }, []);
  // A control that had focus and is drawn no more (a list drawn anew) would
  // leave focus on the page's body, where no key reaches the dialog: it
  // goes to the dialog's first control instead, as soon as it is drawn.
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog || !dialog.open) return;
    const at = document.activeElement;
    if (at && at !== document.body && dialog.contains(at)) return;
    (focusables(dialog)[0] || dialog).focus();
  });
  return (
    <dialog ref={ref} id={id} class={"modal card" + (cls ? " " + cls : "")} aria-label={label} aria-labelledby={labelledBy} tabIndex={-1}>
      {children}
    </dialog>
  );
}
