import { afterEach, describe, expect, it } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { DateInput as DateField } from "./DateField";
import { setLang } from "./index";

afterEach(() => {
  setLang("en");
  document.body.replaceChildren();
});

async function field(withTime: boolean, value: string) {
  const got: string[] = [];
  const root = document.body.appendChild(document.createElement("div"));
  await act(() => render(<DateField withTime={withTime} name="due" value={value} onValue={(v) => got.push(v)} />, root));
  return { input: root.querySelector("input")!, got };
}

async function type(input: HTMLInputElement, text: string) {
  input.value = text;
  await act(() => void input.dispatchEvent(new Event("input", { bubbles: true })));
}

describe("a date field in Persian", () => {
  it("shows the Jalali date, hands on the Gregorian one, and refuses a day that does not exist", async () => {
    await setLang("fa");
    const { input, got } = await field(true, "2027-01-01T15:30");
    expect([input.type, input.value]).toEqual(["text", "۱۴۰۵/۱۰/۱۱ ۱۵:۳۰"]);
    await type(input, "۱۴۰۵/۱۰/۱۵ ۰۹:۰۰");
    await type(input, "1405/12/30 10:00");
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(input.validity.valid).toBe(false);
    await type(input, "");
    expect(got).toEqual(["2027-01-05T09:00", ""]);
    expect(input.getAttribute("aria-invalid")).toBeNull();
  });

  it("is the browser's own field in other languages", async () => {
    const { input } = await field(false, "2027-01-01");
    expect([input.type, input.value]).toEqual(["date", "2027-01-01"]);
  });
});
