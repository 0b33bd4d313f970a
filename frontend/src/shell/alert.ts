// The page-wide line for a failed action: the server's text, as given.
import { signal } from "@preact/signals";

export const alertText = signal("");

export function showAlert(text: string) {
  alertText.value = text;
}

// Runs an action and shows its failure instead of losing it.
export function guarded<A extends unknown[]>(action: (...args: A) => unknown) {
  return async (...args: A) => {
    try {
      await action(...args);
    } catch (err) {
      showAlert((err as Error)?.message || String(err));
    }
  };
}
