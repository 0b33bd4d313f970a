// The request handler both benchmark servers run: the script host's
// plugin (as __pnDispatch) and the node reference server.
globalThis.__pnDispatch = async (method, path, query, body) =>
  JSON.stringify({ ok: true, method, path, query, size: body.length });
