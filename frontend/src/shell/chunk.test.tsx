import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { CHECK_MS, ChunkError } from "./chunk";
import "./index";

const FAILED = "Failed to fetch dynamically imported module: http://127.0.0.1:1/assets/RoomsView-x1.js";

describe("a screen whose code cannot be fetched", () => {
  let root: HTMLElement;
  let reload: ReturnType<typeof vi.fn>;
  let answers: boolean[];
  const realLocation = window.location;

  beforeEach(() => {
    vi.useFakeTimers();
    root = document.createElement("div");
    document.body.append(root);
    reload = vi.fn();
    Object.defineProperty(window, "location", { configurable: true, value: { ...realLocation, reload } });
    answers = [];
    vi.stubGlobal("fetch", vi.fn(async () => {
      if (!(answers.shift() ?? false)) throw new TypeError("Failed to fetch");
      return new Response("{}", { status: 200 });
    }));
    sessionStorage.clear();
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    Object.defineProperty(window, "location", { configurable: true, value: realLocation });
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  const tick = () => act(async () => void (await vi.advanceTimersByTimeAsync(CHECK_MS)));

  it("says so in a sentence while the manager is down and loads afresh once it answers", async () => {
    answers = [false, false, true];
    await act(() => render(<ChunkError error={FAILED} retry={() => {}} />, root));
    expect(root.textContent).toContain("The manager cannot be reached; this screen will load when it is back.");
    expect(root.textContent).not.toContain("assets/");
    await tick();
    await tick();
    expect(reload).not.toHaveBeenCalled();
    await tick();
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("shows any other failure as it is and waits for the user", async () => {
    await act(() => render(<ChunkError error="RoomsView is not a function" retry={() => {}} />, root));
    expect(root.textContent).toContain("RoomsView is not a function");
    answers = [true];
    await tick();
    expect(reload).not.toHaveBeenCalled();
  });

  it("does not load again and again when a fresh load failed the same way", async () => {
    sessionStorage.setItem("pelunox.chunk-reload", String(Date.now()));
    answers = [true, true];
    await act(() => render(<ChunkError error={FAILED} retry={() => {}} />, root));
    await tick();
    expect(reload).not.toHaveBeenCalled();
    expect(root.textContent).toContain(FAILED);
  });
});
