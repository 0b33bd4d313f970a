// The reference for the DevTools client benchmark: a plain DevTools client
// on npm's ws, measuring the same three figures against the same browser.
// Usage: node cdp_bench.mjs <ws-url> [fetches] [round_trip|in_flight|events|all]
import WebSocket from "ws";

const ROUND_TRIPS = 2000, IN_FLIGHT = 32, PER_LOOP = 300, WARM_UP = 1000;
const FETCHES = Number(process.argv[3] ?? 10000);
const PHASE = process.argv[4] ?? "all";

const url = process.argv[2];
const ws = new WebSocket(url, { perMessageDeflate: false, maxPayload: 64 * 1024 * 1024 });
await new Promise((resolve, reject) => { ws.once("open", resolve); ws.once("error", reject); });

let nextId = 1;
const pending = new Map();
let onEvent = () => {};
ws.on("message", (data) => {
  const message = JSON.parse(data.toString());
  if (typeof message.id === "number") {
    const waiter = pending.get(message.id);
    if (waiter) {
      pending.delete(message.id);
      message.error ? waiter.reject(new Error(message.error.message)) : waiter.resolve(message.result);
    }
  } else if (typeof message.method === "string") {
    onEvent(message);
  }
});

function send(method, params = {}, sessionId) {
  const id = nextId++;
  const request = { id, method, params };
  if (sessionId) request.sessionId = sessionId;
  ws.send(JSON.stringify(request));
  return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
}

const evaluate = (expression, sessionId, awaitPromise = false) =>
  send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise }, sessionId);

// Processor time of this process so far, in microseconds.
const cpuMicros = () => { const u = process.cpuUsage(); return u.user + u.system; };

const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];

const { targetId } = await send("Target.createTarget", { url: "about:blank" });
const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });

for (let i = 0; i < WARM_UP; i++) await evaluate("1", sessionId);

if (PHASE === "round_trip" || PHASE === "all") {
  const micros = [];
  for (let i = 0; i < ROUND_TRIPS; i++) {
    const start = process.hrtime.bigint();
    await evaluate("1", sessionId);
    micros.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  console.log(`node evaluate_round_trip_us median=${median(micros).toFixed(1)}`);
}

if (PHASE === "in_flight" || PHASE === "all") {
  const start = process.hrtime.bigint();
  const cpuStart = cpuMicros();
  await Promise.all(Array.from({ length: IN_FLIGHT }, async () => {
    for (let i = 0; i < PER_LOOP; i++) await evaluate("1", sessionId);
  }));
  const secs = Number(process.hrtime.bigint() - start) / 1e9;
  const cpuPerCommand = (cpuMicros() - cpuStart) / (IN_FLIGHT * PER_LOOP);
  console.log(`node commands_per_second_32_in_flight=${Math.round(IN_FLIGHT * PER_LOOP / secs)} ` +
              `cpu_us_per_command=${cpuPerCommand.toFixed(1)}`);
}

if (PHASE === "events" || PHASE === "all") {
  let seen = 0;
  onEvent = () => { seen++; };
  await send("Network.enable", {}, sessionId);
  const script = `(async () => {
    const url = URL.createObjectURL(new Blob(["x"]));
    const n = ${FETCHES};
    for (let i = 0; i < n; i += 50)
      await Promise.all(Array.from({length: 50}, () => fetch(url).then(r => r.text())));
    return n;
  })()`;
  const start = process.hrtime.bigint();
  const cpuStart = cpuMicros();
  await evaluate(script, sessionId, true);
  const secs = Number(process.hrtime.bigint() - start) / 1e9;
  const cpuPerEvent = (cpuMicros() - cpuStart) / Math.max(seen, 1);
  console.log(`node events_per_second=${Math.round(seen / secs)} cpu_us_per_event=${cpuPerEvent.toFixed(1)} ` +
              `events=${seen} secs=${secs.toFixed(2)}`);
}
await send("Target.closeTarget", { targetId });
ws.close();
