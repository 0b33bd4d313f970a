// A cron schedule typed as its five fields, read back in words with the
// time it next runs (or why it is not a schedule) as it is typed.
import { t } from "../i18n";
import { formatDateTime } from "../i18n/format";
import { describeCron, nextRun, parseCron } from "./cron";

export function CronReading({ value, id }: { value: string; id?: string }) {
  const c = parseCron(value);
  if (!c) return <span id={id} class="cron-reading state-error">{t("office.cron.invalid")}</span>;
  const next = nextRun(c);
  return (
    <span id={id} class="cron-reading">
      <span class="cron-words">{describeCron(c)}</span>
      {" · "}
      <span class="cron-next">{next ? t("office.cron.next", { when: formatDateTime(next) }) : t("office.cron.never")}</span>
    </span>
  );
}

export function CronField({ label, value, onInput, name }: { label: string; value: string; onInput: (v: string) => void; name: string }) {
  const reading = name + "-reading";
  return (
    <label class="field cron-field">
      <span>{label}</span>
      <input name={name} dir="ltr" value={value} spellcheck={false} autocomplete="off" aria-describedby={reading}
        placeholder="0 9 * * 1-5" onInput={(e) => onInput((e.target as HTMLInputElement).value)} />
      <small aria-live="polite"><CronReading value={value} id={reading} /></small>
    </label>
  );
}
