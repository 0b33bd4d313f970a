// The interface's icons, drawn as SVG of its own so that they show on any
// desktop, with or without a font of emoji. Each takes the colour of the
// text around it (the urgent mark its own), and is hidden from screen
// readers unless given a label.
import type { JSX } from "preact";

const PATHS: Record<string, JSX.Element> = {
  folder: <path d="M1.5 3.5h4.5l1.5 1.5h7v8.5h-13z" fill="currentColor" fill-opacity="0.25" stroke="currentColor" />,
  file: <><path d="M3.5 1.5h6l3 3v10h-9z" fill="none" stroke="currentColor" /><path d="M9.5 1.5v3h3" fill="none" stroke="currentColor" /></>,
  urgent: <circle cx="8" cy="8" r="5" fill="#dc2626" />,
  warning: <><path d="M8 1.8 15 14.2H1z" fill="none" stroke="currentColor" stroke-linejoin="round" /><path d="M8 6v4.2M8 11.6v1.2" stroke="currentColor" stroke-width="1.6" /></>,
  pin: <><path d="M5.5 1.5h5l-1 4.5 2.5 2.5h-8L6.5 6z" fill="currentColor" fill-opacity="0.25" stroke="currentColor" stroke-linejoin="round" /><path d="M8 8.5v6" stroke="currentColor" /></>,
  check: <path d="M2.5 8.5 6.5 12.5 13.5 4" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" />,
};

export type IconName = "folder" | "file" | "urgent" | "warning" | "pin" | "check";

export function Icon({ name, label }: { name: IconName; label?: string }) {
  return (
    <svg class={"icon-svg icon-" + name} viewBox="0 0 16 16" width="1em" height="1em" focusable="false"
      role={label ? "img" : undefined} aria-label={label} aria-hidden={label ? undefined : "true"}>
      {PATHS[name]}
    </svg>
  );
}
