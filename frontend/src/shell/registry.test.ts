// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { findRoute, matchPath, registerRoute } from "./registry";
import { reserve } from "./reserve";

describe("routes", () => {
  it("matches pieces and decodes parameters", () => {
    expect(matchPath("/s/:sid", "/s/ses%2F1")).toEqual({ sid: "ses/1" });
    expect(matchPath("/s/:sid", "/s")).toBeNull();
    expect(matchPath("/", "/")).toEqual({});
    expect(matchPath("/s/:sid", "/s/%E0%A4%A")).toBeNull();
  });

  it("lets a group's route take the place reserved under its id", () => {
    const A = () => null;
    const B = () => null;
    registerRoute({ id: "place", path: "/p", view: A });
    registerRoute({ id: "place", path: "/p", view: B });
    expect(findRoute("/p")!.route.view).toBe(B);
  });

  it("keeps a screen registered before the reservation of its place", () => {
    const Real = () => null;
    registerRoute({ id: "early", path: "/early", view: Real });
    reserve("early", "/early", "x.early", "settings", 5);
    expect(findRoute("/early")!.route.view).toBe(Real);
  });
});
