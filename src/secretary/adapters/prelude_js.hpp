#pragma once
// The helper prelude of the run wrapper: an arrow function of the run's
// arguments, outgoing markers, allowed origins and run secret that yields
// the helper object `pelunox`. It also keeps the page's run table
// (window.__pnRuns) and the trusted-input request path, which resolves the
// run record when a request is made, so a helper that the skill's library
// kept from an earlier run still asks within the run that is active now.

namespace pelunox::secretary::adapter {

inline constexpr const char* kHelperPrelude = R"JS((args, markers, origins, secret) => {
  const pageOrigin = location.origin;
  const allowed = new Set([pageOrigin].concat(Array.isArray(origins) ? origins : []));
  window.__pnRuns = window.__pnRuns || {};
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const visible = (el) => {
    try {
      if (!el) return false;
      const cs = getComputedStyle(el);
      if (cs.display === 'none' || cs.visibility === 'hidden') return false;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    } catch (e) { return false; }
  };
  const wait = async (sel, timeout) => {
    const limit = timeout === undefined ? 8000 : timeout;
    const t0 = Date.now();
    for (;;) {
      const el = document.querySelector(sel);
      if (el) return el;
      if (Date.now() - t0 >= limit) throw new Error('timeout waiting for ' + sel);
      await sleep(200);
    }
  };
  const waitFn = async (fn, timeout, step) => {
    const limit = timeout === undefined ? 8000 : timeout;
    const every = step === undefined ? 250 : step;
    const t0 = Date.now();
    for (;;) {
      let v;
      try { v = await fn(); } catch (e) { v = undefined; }
      if (v) return v;
      if (Date.now() - t0 >= limit) throw new Error('timeout in waitFn');
      await sleep(every);
    }
  };
  const scrollIntoView = async (el) => {
    try { el.scrollIntoView({block: 'center'}); } catch (e) { try { el.scrollIntoView(); } catch (e2) {} }
    await sleep(300);
  };
  const click = (el) => {
    const r = el.getBoundingClientRect();
    const init = {bubbles: true, cancelable: true, view: window, clientX: r.left + r.width / 2,
                  clientY: r.top + r.height / 2, pointerId: 1, pointerType: 'mouse'};
    const pointer = (t) => el.dispatchEvent(new PointerEvent(t, init));
    const mouse = (t) => el.dispatchEvent(new MouseEvent(t, init));
    pointer('pointerover'); pointer('pointerenter'); pointer('pointerdown'); mouse('mousedown');
    pointer('pointerup'); mouse('mouseup'); mouse('click');
  };
  const type = (el, text) => {
    el.focus();
    if (el.isContentEditable) {
      try { document.execCommand('selectAll', false, null); } catch (e) {}
      document.execCommand('insertText', false, text);
      el.dispatchEvent(new InputEvent('input', {bubbles: true, data: text, inputType: 'insertText'}));
      return;
    }
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
                : el instanceof HTMLInputElement ? HTMLInputElement.prototype : null;
    const desc = proto && Object.getOwnPropertyDescriptor(proto, 'value');
    if (desc && desc.set) desc.set.call(el, text); else el.value = text;
    el.dispatchEvent(new Event('input', {bubbles: true}));
    el.dispatchEvent(new Event('change', {bubbles: true}));
  };
  const pnFetch = async (url, init) => {
    const u = new URL(url, location.href);
    if (!allowed.has(u.origin)) throw new Error('pelunox.fetch: origin not allowed: ' + u.origin);
    const r = await fetch(u.href, Object.assign({}, init || {}, {credentials: 'include'}));
    const text = await r.text();
    let body = text;
    try { body = JSON.parse(text); } catch (e) {}
    return {status: r.status, body};
  };
  const idb = (db, store, mode, fn) => new Promise((resolve, reject) => {
    let open;
    try { open = indexedDB.open(db); } catch (e) { reject(new Error('idb unavailable')); return; }
    open.onerror = () => reject(new Error('idb open failed: ' + db));
    open.onsuccess = () => {
      const conn = open.result;
      try {
        const tx = conn.transaction(store, mode || 'readonly');
        tx.oncomplete = () => conn.close();
        tx.onabort = () => conn.close();
        const out = fn(tx.objectStore(store));
        if (out && typeof out === 'object' && 'onsuccess' in out) {
          out.onsuccess = () => resolve(out.result);
          out.onerror = () => reject(new Error('idb request failed'));
        } else {
          resolve(out);
        }
      } catch (e) {
        try { conn.close(); } catch (e2) {}
        reject(e);
      }
    };
  });
  const fiber = (el) => {
    if (!el) return null;
    for (const k of Object.keys(el))
      if (k.startsWith('__reactFiber') || k.startsWith('__reactInternalInstance')) return el[k];
    return null;
  };
  const safeCopy = (v, depth) => {
    if (v === null || v === undefined) return v;
    if (depth > 6) return '[deep]';
    if (typeof v === 'function') return undefined;
    if (typeof v !== 'object') return v;
    if (typeof Node !== 'undefined' && v instanceof Node) return undefined;
    if (Array.isArray(v)) return v.slice(0, 50).map((x) => safeCopy(x, depth + 1));
    const out = {};
    for (const k of Object.keys(v).slice(0, 60)) {
      try {
        const c = safeCopy(v[k], depth + 1);
        if (c !== undefined) out[k] = c;
      } catch (e) {}
    }
    return out;
  };
  const fiberUp = (el, pred, maxDepth) => {
    const limit = maxDepth === undefined ? 30 : maxDepth;
    let f = fiber(el);
    for (let i = 0; f && i < limit; i++, f = f.return) {
      const props = f.memoizedProps;
      if (!props || typeof props !== 'object') continue;
      let hit = false;
      try { hit = pred(props); } catch (e) {}
      if (hit) return safeCopy(props, 0);
    }
    return null;
  };
  const route = () => ({path: location.pathname, query: location.search, hash: location.hash, href: location.href});
  const routeParam = (name) => {
    try { return new URLSearchParams(location.search).get(name) || ''; } catch (e) { return ''; }
  };
  const runRecord = () => {
    const id = window.__pnRunId;
    if (!id) return null;
    const runs = window.__pnRuns = window.__pnRuns || {};
    const rec = runs[id] = runs[id] || {queue: [], results: {}};
    if (!Array.isArray(rec.queue)) rec.queue = [];
    if (!rec.results || typeof rec.results !== 'object') rec.results = {};
    return rec;
  };
  const request = (op, timeout) => new Promise((resolve) => {
    const rec = secret ? runRecord() : null;
    if (!rec) { resolve({ok: false, error: 'no adapter run context'}); return; }
    const limit = timeout === undefined ? 10000 : timeout;
    window.__pnInputSeq = (window.__pnInputSeq || 0) + 1;
    const id = 'pni' + window.__pnInputSeq;
    rec.queue.push(Object.assign({id}, op, {stamp: secret}));
    const t0 = Date.now();
    // Looks every 120 ms, and once more when the limit is reached: a waiter
    // with a short limit gives up then, not at the next regular look.
    const check = () => {
      if (Object.prototype.hasOwnProperty.call(rec.results, id)) {
        const r = rec.results[id];
        delete rec.results[id];
        resolve(r);
      } else if (Date.now() - t0 >= limit) {
        resolve({ok: false, error: 'trusted input timeout'});
      } else {
        const left = limit - (Date.now() - t0);
        setTimeout(check, left < 120 ? left : 120);
      }
    };
    setTimeout(check, limit < 80 ? limit : 80);
  });
  const trustedClick = (x, y, pointer, timeout) =>
    request({op: 'click', x: Math.round(x), y: Math.round(y), pointer: pointer || 'mouse'}, timeout);
  const trustedKey = (key, code, vk, timeout) => request({op: 'key', key, code, vk}, timeout);
  return {args, markers, sleep, visible, wait, waitFn, scrollIntoView, click, type, fetch: pnFetch, idb, fiber,
          fiberUp, route, routeParam, trustedClick, trustedKey};
})JS";

}  // namespace pelunox::secretary::adapter
