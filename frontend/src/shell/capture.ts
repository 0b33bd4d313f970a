// The interface's own record of what went wrong (failed calls, stream
// reconnects), attached to a problem report and added to the debug capture.
import { onCall } from "../api/client";
import { globalStream } from "../streams/hub";

export const record: Record<string, unknown>[] = [];
const LIMIT = 500;

function note(entry: Record<string, unknown>) {
  record.push({ at: new Date().toISOString(), source: "interface", ...entry });
  if (record.length > LIMIT) record.splice(0, record.length - LIMIT);
}

export function startCapture() {
  onCall((method, path, error) => {
    if (error) note({ kind: "api_error", method, path, status: error.status, error: error.message });
  });
  let first = true;
  globalStream().reconnects.subscribe(() => {
    if (first) first = false;
    else note({ kind: "reconnect", stream: "/api/events" });
  });
}
