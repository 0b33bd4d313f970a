// @vitest-environment node (reads the manager's sources: no page needed)
// The manager's sentences for the page read in the page's language: each
// one the page knows is written so by the manager (its fixed words are in
// the manager's sources), and is translated, its reason and what was not
// reached too.
// @ts-expect-error the page's types have no node modules; the test runs in node
import { readdirSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { registerStrings, setLang } from "./index";
import { MANAGER_KEYS, managerText } from "./manager";
import { en } from "../shell/strings.en";
import { fa } from "../shell/strings.fa";
import { zh } from "../shell/strings.zh";

registerStrings({ en, fa, zh });

// The manager's sources, beside the interface's.
const root = new URL("../../../src/", import.meta.url).pathname;
const sources: Record<string, string> = {};
for (const name of readdirSync(root, { recursive: true }) as string[])
  if (name.endsWith(".cpp") || name.endsWith(".hpp")) sources[name] = readFileSync(root + name, "utf8");

describe("the manager's sentences", () => {
  it("are the manager's own: each one's words are in its sources", () => {
    // A sentence written over several lines is one literal.
    const all = Object.values(sources).join("\n").replace(/"\s*\n\s*"/g, "");
    expect(Object.keys(sources).length).toBeGreaterThan(100);
    const missing: string[] = [];
    for (const key of MANAGER_KEYS) {
      // The system's own error texts come from the C library.
      if (key.startsWith("shell.manager.sys.")) continue;
      const english = (en as Record<string, string>)[key];
      for (const piece of english.split(/\{\w+\}/).map((p) => p.trim()).filter((p) => p.length > 3))
        if (!all.includes(piece.replace(/^['\s]+/, ""))) missing.push(`${key}: "${piece}"`);
    }
    expect(missing).toEqual([]);
  });

  it("read in Persian, and as written in English or when unknown", async () => {
    const cases: [string, string][] = [
      ["cannot read folder: No such file or directory", "پوشه خوانده نشد: چنین پرونده یا پوشه‌ای نیست"],
      ["cannot save file: Read-only file system", "پرونده ذخیره نشد: سامانهٔ پرونده فقط‌خواندنی است"],
      ["store unreachable: Connection to the addon store was refused. The store may be down, or your network is blocking it. (Connection refused)",
        "فروشگاه در دسترس نیست: فروشگاه افزونه‌ها اتصال را نپذیرفت. شاید فروشگاه از کار افتاده باشد یا شبکهٔ شما جلوی آن را بگیرد. (اتصال پذیرفته نشد)"],
      ["store unreachable: The addon store did not respond in time. Check your network and try again.",
        "فروشگاه در دسترس نیست: فروشگاه افزونه‌ها به‌موقع پاسخ نداد. شبکه را بررسی کنید و دوباره بکوشید."],
      ["covered in a namespace of their own, sealed by Landlock", "در فضای نامی از آنِ خود پوشیده و با Landlock مهروموم شده‌اند"],
      ["cannot read folder: a reason of its own", "پوشه خوانده نشد: a reason of its own"],
      // How the model's commands are confined, as the manager's probe found
      // it: its reasons vary (the system's error, a number) and come as a
      // list; a reason in a list is never read over the list's separator.
      ["the kernel refused a private namespace (Operation not permitted); the kernel offers no Landlock (Linux 5.13 or later, with Landlock enabled)",
        "هسته فضای نام خصوصی را نپذیرفت (این کار مجاز نیست)؛ هسته Landlock ندارد (لینوکس ۵٫۱۳ یا تازه‌تر، با Landlock روشن)"],
      ["the test child did not answer within 5 s", "فرایند آزمایشی در ۵ ثانیه پاسخ نداد"],
      ["the kernel's seccomp cannot hand system calls to the manager (Invalid argument); a closed port was still reachable",
        "seccomp هسته نمی‌تواند فراخوان‌های سیستمی را به مدیر بسپارد (ورودی نامعتبر)؛ درگاهی بسته هنوز در دسترس بود"],
      ["no Landlock here: the home folder is read-only to them (but its caches and the working folder); elsewhere the system's own permissions decide",
        "این‌جا Landlock نیست: پوشه خانه برای آن‌ها فقط‌خواندنی است (جز انباره‌هایش و پوشه کار)؛ جاهای دیگر را دسترسی‌های خود سیستم تعیین می‌کنند"],
      ["an unknown reason; cannot fork", "an unknown reason؛ فرایند تازه ساخته نشد"],
      ["one; two", "one; two"],
      // A document's tab that cannot leave for a window of its own.
      ["Standalone windows are only available in the desktop app (start pelunox normally, not in web mode).",
        "پنجره‌های جدا تنها در برنامهٔ دسکتاپ در دسترس‌اند (pelunox را به شکل معمول آغاز کنید، نه در حالت وب)."],
      ["Failed to open the report.pdf window: cannot fork", "پنجرهٔ report.pdf باز نشد: فرایند تازه ساخته نشد"],
      ["A sentence the page does not know (with a detail)", "A sentence the page does not know (with a detail)"],
    ];
    await setLang("fa");
    try {
      expect(cases.map(([text]) => [text, managerText(text)])).toEqual(cases);
    } finally {
      await setLang("en");
    }
    expect(cases.map(([text]) => managerText(text))).toEqual(cases.map(([text]) => text));
  });
});
