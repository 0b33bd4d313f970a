// Dates and numbers in running text: each is isolated from the text around
// it, so that a sign, a slash or a Latin fragment keeps its order inside a
// right-to-left line.
import { formatDate, formatDateTime, formatNumber, formatRelative, formatTime, readStamp } from "./format";

type Stamp = string | number | Date | null | undefined;

// A moment: the date and time (or only one of them, or "… ago"), with the
// full date and time on hover.
export function When({ at, show = "datetime", seconds, id, class: cls }: {
  at: Stamp;
  show?: "datetime" | "date" | "time" | "ago";
  seconds?: boolean;
  id?: string;
  class?: string;
}) {
  const d = readStamp(at);
  if (!d) return <bdi id={id} class={cls}>{at == null ? "" : String(at)}</bdi>;
  const text =
    show === "date" ? formatDate(d) : show === "time" ? formatTime(d, { seconds }) : show === "ago" ? formatRelative(d) : formatDateTime(typeof at === "string" ? at : d, { seconds });
  return (
    <bdi id={id} class={cls}>
      <time dateTime={d.toISOString()} title={show === "datetime" ? undefined : formatDateTime(d, { seconds: true })}>
        {text}
      </time>
    </bdi>
  );
}

// A number, left to right whatever the line's direction ("-1" stays "-1").
export function Num({ value, id, class: cls }: { value: number; id?: string; class?: string }) {
  return (
    <bdi dir="ltr" id={id} class={cls}>
      {formatNumber(value)}
    </bdi>
  );
}
