// A date (or date and time) field. In Persian it is a text field of the
// Jalali calendar in Persian digits ("۱۴۰۵/۱۰/۱۱ ۱۵:۳۰"), read back and
// checked by the Jalali parser: a day that does not exist marks the field
// invalid and changes nothing. Other languages get the browser's own field.
// Either way the value handed on is the Gregorian one the field's form
// sends ("2027-01-01", "2027-01-01T15:30").
import { useEffect, useState } from "preact/hooks";
import { lang } from "./index";
import { jalaliFieldText, parseJalali } from "./format";

// Only Persian reads these, so they are written in Persian.
const HINT = { date: "سال/ماه/روز، مانند ۱۴۰۵/۱۰/۱۱", time: "سال/ماه/روز ساعت:دقیقه، مانند ۱۴۰۵/۱۰/۱۱ ۱۵:۳۰" };
const EXAMPLE = { date: "۱۴۰۵/۱۰/۱۱", time: "۱۴۰۵/۱۰/۱۱ ۱۵:۳۰" };
const INVALID = "این روز در تقویم خورشیدی نیست؛ به شکل سال/ماه/روز بنویسید.";

export interface DateFieldProps {
  value: string;
  onValue: (value: string) => void;
  withTime?: boolean;
  name?: string;
  id?: string;
  required?: boolean;
}

export function DateInput({ value, onValue, withTime = false, name, id, required }: DateFieldProps) {
  const [text, setText] = useState(() => jalaliFieldText(value));
  const [bad, setBad] = useState(false);
  // A value set from outside (a record read, a form reset) is shown.
  useEffect(() => {
    if (parseJalali(text, withTime) !== value) {
      setText(jalaliFieldText(value));
      setBad(false);
    }
  }, [value]);
  if (lang.value !== "fa") {
    return <input type={withTime ? "datetime-local" : "date"} name={name} id={id} required={required} value={value}
      onInput={(e) => onValue((e.target as HTMLInputElement).value)} />;
  }
  const hint = withTime ? HINT.time : HINT.date;
  return (
    <input type="text" inputMode="numeric" class="jalali-field" name={name} id={id} required={required}
      value={text} placeholder={withTime ? EXAMPLE.time : EXAMPLE.date} title={hint} aria-invalid={bad ? "true" : undefined} autocomplete="off"
      onInput={(e) => {
        const field = e.target as HTMLInputElement;
        const typed = field.value;
        setText(typed);
        const parsed = typed.trim() ? parseJalali(typed, withTime) : "";
        const wrong = parsed === null;
        setBad(wrong);
        field.setCustomValidity(wrong ? INVALID : "");
        if (!wrong) onValue(parsed);
      }} />
  );
}
