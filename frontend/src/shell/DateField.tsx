// A date (or date and time) field with a calendar beside it: a month grid
// in a dialog, in the Jalali calendar in Persian and the Gregorian one
// otherwise, its numbers in the page's digits. The keyboard moves the day
// (arrows by day and week, Page Up and Page Down by month, Home and End to
// the week's ends), Enter picks it, Escape leaves the field as it was.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { isRtl, lang, t } from "../i18n";
import { DateInput, type DateFieldProps } from "../i18n/DateField";
import { JALALI_MONTHS, digits, formatDate, monthYear, weekdayName } from "../i18n/format";
import { addDays, addMonths, inSystem, isoOf, monthGrid, readDay, weekday, weekStart, type CalendarSystem } from "./calendar";
import { Dialog } from "./Dialog";
import { Icon } from "./icons";
import type { Ymd } from "../i18n/format";

function today(): Ymd {
  const now = new Date();
  return { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
}

function monthTitle(d: Ymd, sys: CalendarSystem): string {
  if (sys === "jalali") {
    const j = inSystem(d, sys);
    return JALALI_MONTHS[j.month - 1] + " " + digits(String(j.year));
  }
  return monthYear(d.year, d.month);
}

// The week's days in the grid's order, short and in full.
function dayNames(sys: CalendarSystem): { short: string; full: string }[] {
  const out = [];
  for (let i = 0; i < 7; i++) {
    const dow = (weekStart(sys) + i) % 7;
    out.push({ short: weekdayName(dow, lang.value, "narrow"), full: weekdayName(dow) });
  }
  return out;
}

export function Calendar({ value, onPick, onClose, opener }: {
  value: string; onPick: (day: string) => void; onClose: () => void; opener?: HTMLElement | null;
}) {
  const sys: CalendarSystem = lang.value === "fa" ? "jalali" : "gregorian";
  const chosen = readDay(value);
  const now = today();
  const [at, setAt] = useState<Ymd>(chosen || now);
  const grid = useRef<HTMLTableElement>(null);
  const keep = useRef(false);
  // The day moved to by the keyboard keeps focus, also in another month
  // (before the dialog would hand a lost focus to its first control).
  useLayoutEffect(() => {
    if (!keep.current) return;
    keep.current = false;
    grid.current?.querySelector<HTMLElement>('button[tabindex="0"]')?.focus();
  }, [at]);
  const move = (to: Ymd, focus = true) => {
    keep.current = focus;
    setAt(to);
  };
  const rtl = isRtl();
  const onKey = (ev: KeyboardEvent) => {
    const back = rtl ? 1 : -1;
    const steps: Record<string, () => Ymd> = {
      ArrowLeft: () => addDays(at, back),
      ArrowRight: () => addDays(at, -back),
      ArrowUp: () => addDays(at, -7),
      ArrowDown: () => addDays(at, 7),
      PageUp: () => addMonths(at, -1, sys),
      PageDown: () => addMonths(at, 1, sys),
      Home: () => addDays(at, -((weekday(at) - weekStart(sys) + 7) % 7)),
      End: () => addDays(at, 6 - ((weekday(at) - weekStart(sys) + 7) % 7)),
    };
    const step = steps[ev.key];
    if (!step) return;
    ev.preventDefault();
    move(step());
  };
  const titleId = "calendar-title";
  const atIso = isoOf(at);
  return (
    <Dialog class="calendar" labelledBy={titleId} opener={opener} onClose={onClose} focusFirst='.calendar-grid button[tabindex="0"]'>
      <div class="row calendar-head">
        <button type="button" class="calendar-prev" aria-label={t("shell.date.previous")} onClick={() => move(addMonths(at, -1, sys), false)}>
          {rtl ? "›" : "‹"}
        </button>
        <h2 id={titleId} class="calendar-title" aria-live="polite">{monthTitle(at, sys)}</h2>
        <button type="button" class="calendar-next" aria-label={t("shell.date.next")} onClick={() => move(addMonths(at, 1, sys), false)}>
          {rtl ? "‹" : "›"}
        </button>
      </div>
      <table ref={grid} class="calendar-grid" role="grid" aria-labelledby={titleId} onKeyDown={onKey}>
        <thead>
          <tr>{dayNames(sys).map((d) => <th scope="col" key={d.full}><abbr title={d.full}>{d.short}</abbr></th>)}</tr>
        </thead>
        <tbody>
          {monthGrid(at, sys).map((week, i) => (
            <tr key={i}>
              {week.map((d, j) => {
                if (!d) return <td key={j} />;
                const iso = isoOf(d);
                return (
                  <td key={iso}>
                    <button type="button" data-date={iso} tabIndex={iso === atIso ? 0 : -1} aria-label={formatDate(iso)}
                      aria-pressed={chosen && iso === isoOf(chosen) ? "true" : "false"} aria-current={iso === isoOf(now) ? "date" : undefined}
                      onClick={() => onPick(iso)}>
                      {digits(String(inSystem(d, sys).day))}
                    </button>
                  </td>
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
      <div class="row">
        <button type="button" class="calendar-today" onClick={() => move(now)}>{t("shell.date.today")}</button>
        <button type="button" onClick={onClose}>{t("shell.date.cancel")}</button>
      </div>
    </Dialog>
  );
}

// A picked day as the field's value: a field with a time keeps its time,
// or takes the start of a working day.
export function withDay(value: string, day: string, withTime: boolean): string {
  if (!withTime) return day;
  const time = /T(\d{2}:\d{2})/.exec(value || "");
  return `${day}T${time ? time[1] : "09:00"}`;
}

export function DateField(props: DateFieldProps) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  return (
    <span class="date-field">
      <DateInput {...props} />
      <button type="button" class="pick-date" ref={button} aria-label={t("shell.date.choose")} title={t("shell.date.choose")}
        onClick={() => setOpen(true)}>
        <Icon name="calendar" />
      </button>
      {open && (
        <Calendar value={props.value} opener={button.current} onClose={() => setOpen(false)}
          onPick={(day) => {
            props.onValue(withDay(props.value, day, !!props.withTime));
            setOpen(false);
          }} />
      )}
    </span>
  );
}
