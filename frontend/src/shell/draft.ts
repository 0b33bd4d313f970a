// A form's draft of a value the manager holds. The draft follows the
// manager's value while it is as last read or saved; once the user has
// changed it, a newer value from the manager (the read again after a save,
// a live event) leaves what is typed alone instead of replacing it.
import { useEffect, useRef, useState } from "preact/hooks";

export function useDraft<T>(held: T): {
  draft: T;
  setDraft: (next: T) => void;
  // The manager's value the draft was last taken from or saved as: what
  // the user's changes are changes to.
  base: T;
  // Called with what a save sent, once the manager took it: that is the
  // value the draft now stands on.
  saved: (sent: T) => void;
} {
  const heldKey = JSON.stringify(held);
  const [draft, setDraft] = useState<T>(held);
  const base = useRef({ key: heldKey, value: held });
  useEffect(() => {
    if (heldKey === base.current.key) return;
    if (JSON.stringify(draft) === base.current.key) setDraft(held);
    base.current = { key: heldKey, value: held };
  }, [heldKey]);
  return {
    draft,
    setDraft,
    base: base.current.value,
    saved: (sent: T) => {
      base.current = { key: JSON.stringify(sent), value: sent };
    },
  };
}
