#include "skills/server/prelude.hpp"

namespace pelunox::skills::server {

namespace {

// Bytes travel as byte-per-character strings; varint values are BigInts.
// `str` writes its text as UTF-8 with the byte length (a protobuf string
// field), `ld` writes bytes as they are.
constexpr std::string_view kPrelude = R"JS(
pn.http = async (url, init) => JSON.parse(await pn.__http(String(url), JSON.stringify(init || {})));
pn.base64 = { encode: (bin) => pn.__b64enc(bin), decode: (b64) => pn.__b64dec(b64) };
pn.json = (v) => JSON.stringify(v, (k, x) => typeof x === 'bigint' ? x.toString() : x);
pn.wsConnect = async (url, headers) => JSON.parse(await pn.__wsConnect(String(url), JSON.stringify(headers || {})));
pn.wsSend = async (handle, bin) => JSON.parse(await pn.__wsSend(handle >>> 0, bin));
pn.wsRecv = async (handle, timeoutMs) => {
  const r = JSON.parse(await pn.__wsRecv(handle >>> 0, timeoutMs || 30000));
  if (r.ok && r.kind === 'data') r.data = pn.base64.decode(r.b64);
  return r;
};
pn.wsClose = (handle) => pn.__wsClose(handle >>> 0);
pn.state = {
  get: (key) => { const v = JSON.parse(pn.__stateGet(String(key))); return v === null ? undefined : v; },
  set: (key, value) => pn.__stateSet(String(key), pn.json(value === undefined ? null : value)),
};
pn.emit = (event) => pn.__emit(JSON.stringify(event || {}));
pn.proto = (() => {
  const two64 = 1n << 64n;
  const writeVarint = (n) => {
    let v = BigInt(n);
    if (v < 0n) v += two64;
    let out = '';
    do {
      let b = Number(v & 0x7fn);
      v >>= 7n;
      if (v > 0n) b |= 0x80;
      out += String.fromCharCode(b);
    } while (v > 0n);
    return out;
  };
  const readVarint = (buf, pos) => {
    let result = 0n, shift = 0n;
    for (;;) {
      if (pos >= buf.length) throw new Error('truncated varint');
      const b = buf.charCodeAt(pos++) & 0xff;
      result |= BigInt(b & 0x7f) << shift;
      if (b < 0x80) return [result, pos];
      shift += 7n;
      if (shift > 70n) throw new Error('varint too long');
    }
  };
  const tag = (field, wire) => writeVarint((field << 3) | wire);
  const vint = (field, n) => tag(field, 0) + writeVarint(n);
  const ld = (field, payload) => tag(field, 2) + writeVarint(payload.length) + payload;
  const utf8 = (s) => unescape(encodeURIComponent(s));
  const str = (field, s) => ld(field, utf8(String(s)));
  const parse = (buf) => {
    const fields = [];
    let pos = 0;
    while (pos < buf.length) {
      let key;
      [key, pos] = readVarint(buf, pos);
      const field = Number(key >> 3n), wire = Number(key & 7n);
      let value;
      if (wire === 0) {
        [value, pos] = readVarint(buf, pos);
      } else if (wire === 2) {
        let len;
        [len, pos] = readVarint(buf, pos);
        const n = Number(len);
        value = buf.substr(pos, n);
        pos += n;
      } else if (wire === 5) {
        value = buf.substr(pos, 4);
        pos += 4;
      } else if (wire === 1) {
        value = buf.substr(pos, 8);
        pos += 8;
      } else {
        throw new Error('unsupported wire type ' + wire);
      }
      fields.push({ field, wire, value });
    }
    return fields;
  };
  const parseMap = (buf) => {
    const map = {};
    for (const f of parse(buf)) {
      if (!(f.field in map)) map[f.field] = f.value;
      else if (Array.isArray(map[f.field])) map[f.field].push(f.value);
      else map[f.field] = [map[f.field], f.value];
    }
    return map;
  };
  const grpcFrame = (payload) => {
    const n = payload.length;
    return '\x00' + String.fromCharCode((n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff) + payload;
  };
  const grpcUnframe = (body) => {
    const frames = [];
    let pos = 0;
    while (body.length - pos >= 5) {
      const flag = body.charCodeAt(pos) & 0xff;
      const len = (((body.charCodeAt(pos + 1) & 0xff) << 24) >>> 0) + ((body.charCodeAt(pos + 2) & 0xff) << 16)
        + ((body.charCodeAt(pos + 3) & 0xff) << 8) + (body.charCodeAt(pos + 4) & 0xff);
      frames.push({ trailer: (flag & 0x80) !== 0, payload: body.substr(pos + 5, len) });
      pos += 5 + len;
    }
    return frames;
  };
  return { writeVarint, readVarint, tag, vint, ld, str, parse, parseMap, grpcFrame, grpcUnframe };
})();
)JS";

}  // namespace

std::string_view prelude_source() { return kPrelude; }

}  // namespace pelunox::skills::server
