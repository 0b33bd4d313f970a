// The page's credential as the manager last judged it. A page whose key the
// manager no longer knows (it was started again, a day went by unused, the
// user's token was made anew) cannot win it back by asking again: it stops
// asking, and says how to open the interface again.
import { signal } from "@preact/signals";

export const credentialLost = signal(false);

// Whether an answer refuses the page's credential: a 401 of this manager's
// that asks for it ("Bearer"), not one that asks for the API password (the
// browser asks the user for that one itself), nor one passed on from
// another manager (remote mode), which names no credential.
export function refusesCredential(status: number, challenge: string | null): boolean {
  return status === 401 && /^\s*bearer\b/i.test(challenge || "");
}

// The same of an answer as fetch gives it.
export function refusedBy(res: Response): boolean {
  return refusesCredential(res.status, res.headers?.get("www-authenticate") ?? null);
}

const listeners = new Set<() => void>();

// Calls `fn` once the credential is lost (at once when it is).
export function onCredentialLost(fn: () => void): () => void {
  if (credentialLost.value) {
    fn();
    return () => {};
  }
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function loseCredential() {
  if (credentialLost.value) return;
  credentialLost.value = true;
  for (const fn of [...listeners]) fn();
  listeners.clear();
}

// Asks the manager whether it still knows the page's credential (a stream it
// ended tells nothing of why); one question at a time.
let probing: Promise<void> | null = null;
export function probeCredential(): Promise<void> {
  if (credentialLost.value) return Promise.resolve();
  if (!probing)
    probing = fetch("/api/settings/modules", { cache: "no-store" })
      .then((res) => {
        if (refusedBy(res)) loseCredential();
      })
      .catch(() => {})
      .finally(() => {
        probing = null;
      });
  return probing;
}
