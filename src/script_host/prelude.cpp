#include "script_host/prelude.hpp"

namespace pelunox::script_host {

namespace {

constexpr std::string_view kPrelude = R"JS((function () {
  "use strict";
  const g = globalThis;
  const timers = new Map();
  let timerCounter = 0;

  function fire(id) {
    const t = timers.get(id);
    if (!t) return;
    if (t.kind === "timeout") timers.delete(id);
    try {
      t.fn(...t.args);
    } catch (e) {
      const text = e && typeof e.stack === "string" && e.stack !== "" ? e.stack : String(e);
      g.pnp.log("error", "timer callback: " + text);
    }
  }

  function schedule(kind, fn, ms, args) {
    const delay = ms ? ms : 0;
    if (typeof fn !== "function") throw new TypeError("callback required");
    const id = ++timerCounter;
    timers.set(id, { kind, fn, args });
    (async () => {
      for (;;) {
        await g.pnp.__sleep(delay);
        if (!timers.has(id)) return;
        fire(id);
        if (kind === "timeout") return;
      }
    })().catch(() => {});
    return id;
  }

  function clear(id) {
    return timers.delete(id);
  }

  g.setTimeout = (fn, ms, ...args) => schedule("timeout", fn, ms, args);
  g.setInterval = (fn, ms, ...args) => schedule("interval", fn, ms, args);
  g.clearTimeout = clear;
  g.clearInterval = clear;

  function piece(v) {
    if (typeof v === "string") return v;
    let s;
    try {
      s = JSON.stringify(v);
    } catch (e) {
      return String(v);
    }
    return s === undefined ? "" : s;
  }
  function logger(level) {
    return (...args) => {
      g.pnp.log(level, args.map(piece).join(" "));
    };
  }
  g.console = {
    log: logger("log"),
    info: logger("info"),
    warn: logger("warn"),
    error: logger("error"),
    debug: logger("debug"),
  };

  g.btoa = (bin) => g.pnp.b64enc(String(bin));
  g.atob = (b64) => g.pnp.b64dec(String(b64));

  g.utf8Decode = (bytes) => {
    let out = "";
    const n = bytes.length;
    const at = (i) => (i < n ? bytes.charCodeAt(i) : 0);
    for (let i = 0; i < n; ) {
      const b0 = bytes.charCodeAt(i);
      let cp;
      if (b0 < 0x80) {
        cp = b0;
        i += 1;
      } else if (b0 < 0xc0) {
        cp = 0xfffd;
        i += 1;
      } else if (b0 < 0xe0) {
        cp = ((b0 & 0x1f) << 6) | (at(i + 1) & 0x3f);
        i += 2;
      } else if (b0 < 0xf0) {
        cp = ((b0 & 0x0f) << 12) | ((at(i + 1) & 0x3f) << 6) | (at(i + 2) & 0x3f);
        i += 3;
      } else if (b0 < 0xf8) {
        cp = ((b0 & 0x07) << 18) | ((at(i + 1) & 0x3f) << 12) | ((at(i + 2) & 0x3f) << 6) | (at(i + 3) & 0x3f);
        i += 4;
      } else {
        cp = 0xfffd;
        i += 1;
      }
      if (cp >= 0x10000) {
        const c = cp - 0x10000;
        out += String.fromCharCode(0xd800 + (c >> 10), 0xdc00 + (c & 0x3ff));
      } else if (cp > 0) {
        out += String.fromCharCode(cp);
      }
    }
    return out;
  };

  g.utf8Encode = (str) => {
    let out = "";
    for (let i = 0; i < str.length; i++) {
      let cp = str.charCodeAt(i);
      if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < str.length) {
        const lo = str.charCodeAt(i + 1);
        if (lo >= 0xdc00 && lo <= 0xdfff) {
          cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
          i++;
        }
      }
      if (cp < 0x80) out += String.fromCharCode(cp);
      else if (cp < 0x800) out += String.fromCharCode(0xc0 | (cp >> 6), 0x80 | (cp & 0x3f));
      else if (cp < 0x10000)
        out += String.fromCharCode(0xe0 | (cp >> 12), 0x80 | ((cp >> 6) & 0x3f), 0x80 | (cp & 0x3f));
      else
        out += String.fromCharCode(0xf0 | (cp >> 18), 0x80 | ((cp >> 12) & 0x3f), 0x80 | ((cp >> 6) & 0x3f),
                                   0x80 | (cp & 0x3f));
    }
    return out;
  };

  if (typeof g.queueMicrotask !== "function") {
    g.queueMicrotask = (fn) => {
      Promise.resolve().then(fn);
    };
  }

  g.pnpHttp = async (url, init) => {
    const text = await g.pnp.http(String(url), JSON.stringify(init ? init : {}));
    return JSON.parse(text);
  };
})();
)JS";

}  // namespace

std::string_view prelude_source() { return kPrelude; }

}  // namespace pelunox::script_host
