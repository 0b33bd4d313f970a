import { describe, expect, it } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { useDraft } from "./draft";

// A text field over a value the manager holds; the handle lets the test type
// and save the way the form does.
let handle: ReturnType<typeof useDraft<string>>;
function Field({ held }: { held: string }) {
  handle = useDraft(held);
  return <p>{handle.draft}</p>;
}

describe("a form's draft", () => {
  it("follows the manager while unedited and keeps what is typed once edited", async () => {
    const root = document.body.appendChild(document.createElement("div"));
    const show = (held: string) => act(() => render(<Field held={held} />, root));
    const shown = () => root.textContent;

    await show("");
    await show("from disk");
    expect(shown(), "an unedited draft takes the newer value").toBe("from disk");

    // Saved, then typed on before the read again arrives: the read must not
    // put the saved text back over what is typed.
    await act(() => handle.setDraft("good"));
    handle.saved("good");
    await act(() => handle.setDraft("bad, typed after the save"));
    await show("good");
    expect(shown()).toBe("bad, typed after the save");

    // The manager changes the value again while the draft is still edited.
    await show("changed elsewhere");
    expect(shown()).toBe("bad, typed after the save");
    expect(handle.base, "the edit is still an edit of what was saved").toBe("good");

    // Saved and left alone: the manager's own form of it (masked, normalised) is shown.
    handle.saved("bad, typed after the save");
    await show("bad, typed after the save (as the manager keeps it)");
    expect(shown()).toBe("bad, typed after the save (as the manager keeps it)");
    render(null, root);
    root.remove();
  });
});
