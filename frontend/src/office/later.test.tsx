import { afterEach, describe, expect, it } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { later } from "./later";

const flush = () => act(async () => { for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0)); });
const root = () => document.body.appendChild(document.createElement("div"));
afterEach(() => document.body.replaceChildren());

describe("a screen whose code comes later", () => {
  it("asks for the code once, and draws each screen of it, also one whose code came between its drawing and its effects", async () => {
    let asked = 0;
    const load = () => {
      asked++;
      return Promise.resolve({ One: () => <p id="one">one</p>, Two: () => <p id="two">two</p> });
    };
    const One = later(load, "One");
    const a = root();
    await act(() => render(<One params={{}} />, a));
    await flush();
    expect(a.querySelector("#one")?.textContent).toBe("one");
    // The second screen's code is there before its effects run (they wait
    // for the next paint; the code only for the module's promise).
    const Two = later(load, "Two");
    const b = root();
    render(<Two params={{}} />, b);
    expect(b.querySelector("#two")).toBeNull();
    await act(() => new Promise((r) => setTimeout(r, 250)));
    expect(b.querySelector("#two")?.textContent).toBe("two");
    // Drawn again: no new request.
    const c = root();
    await act(() => render(<One params={{}} />, c));
    expect(c.innerHTML).toBe('<p id="one">one</p>');
    expect(asked).toBe(2);
  });

  it("says why when the code cannot be fetched", async () => {
    const Broken = later(() => Promise.reject(new Error("chunk gone")), "X");
    const a = root();
    await act(() => render(<Broken params={{}} />, a));
    await flush();
    expect(a.querySelector(".state-error")?.textContent).toContain("chunk gone");
  });
});
