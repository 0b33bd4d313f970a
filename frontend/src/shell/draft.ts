// A form's draft of a value the manager holds. The draft follows the
// manager's value while it is as last read or saved; once the user has
// changed it, a newer value from the manager (the read again after a save,
// a live event) leaves what is typed alone instead of replacing it.
import { useEffect, useRef, useState } from "preact/hooks";

export function useDraft<T>(held: T): {
  draft: T;
  setDraft: (next: T) => void;
  // Called with what a save sent, once the manager took it: that is the
  // value the draft now stands on.
  saved: (sent: T) => void;
} {
  const heldKey = JSON.stringify(held);
  const [draft, setDraft] = useState<T>(held);
  // The manager's value the draft was last taken from or saved as.
  const base = useRef(heldKey);
  useEffect(() => {
    if (heldKey === base.current) return;
    if (JSON.stringify(draft) === base.current) setDraft(held);
    base.current = heldKey;
  }, [heldKey]);
  return {
    draft,
    setDraft,
    saved: (sent: T) => {
      base.current = JSON.stringify(sent);
    },
  };
}
