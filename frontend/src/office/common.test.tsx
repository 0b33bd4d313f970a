import { describe, expect, it } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { Check } from "./common";

// A box that saves as it is clicked, over a record that a render from an
// event can bring back before the save has answered.
describe("Check", () => {
  const rows = [
    { what: "the save is taken", stored: true, shown: true },
    { what: "the save is refused", stored: false, shown: false },
  ];
  for (const row of rows) {
    it(`keeps the click while saving; afterwards shows the record when ${row.what}`, async () => {
      const root = document.body.appendChild(document.createElement("div"));
      let answer: () => void = () => {};
      let record = false;
      const draw = () =>
        render(<Check label="Auto output" name="auto" checked={record} onChange={() =>
          new Promise<void>((done) => (answer = () => { record = row.stored; draw(); done(); }))} />, root);
      draw();
      const box = root.querySelector("input") as HTMLInputElement;
      await act(() => box.click());
      expect(box.checked).toBe(true);
      // An event of the record draws it again meanwhile, still unchanged.
      await act(() => draw());
      expect(box.checked).toBe(true);
      await act(async () => answer());
      expect(box.checked).toBe(row.shown);
      root.remove();
    });
  }
});
