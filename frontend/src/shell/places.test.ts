// @vitest-environment node (plain logic: no page, so no DOM to set up)
import { describe, expect, it } from "vitest";
import { routes } from "./registry";

describe("the settings places", () => {
  it("name Email once, with its screen in the place the shell keeps", async () => {
    await import("./index");
    await import("../automation/index");
    const email = routes.value.filter((r) => r.path === "/settings/email");
    expect(email.map((r) => r.id)).toEqual(["email"]);
    expect(email[0].nav?.label).toBe("automation.email");
  });
});
