#include "agent/compact/compact_instruction.hpp"

#include "agent/agent_text.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::agent {

namespace {

constexpr std::string_view kIntro =
    "You are an anchored context summarization assistant for coding sessions.\n"
    "\n"
    "Summarize only the conversation history above. The newest turns may be kept verbatim outside your "
    "summary, so focus on the older context that still matters for continuing the work. Respond in the same "
    "language as the conversation.\n"
    "\n";

constexpr std::string_view kTemplate =
    "\n"
    "\n"
    "Output exactly the Markdown structure shown inside <template> and keep the section order unchanged. Do "
    "not include the <template> tags in your response.\n"
    "<template>\n"
    "## Objective\n"
    "- [one or two brief sentences describing what the user is trying to accomplish]\n"
    "\n"
    "## Important Details\n"
    "- [constraints/preferences, decisions and why, important facts/assumptions, exact context needed to "
    "continue, or \"(none)\"]\n"
    "\n"
    "## Work State\n"
    "### Completed\n"
    "- [finished work, verified facts, or changes made; otherwise \"(none)\"]\n"
    "\n"
    "### Active\n"
    "- [current work, partial changes, or investigation state; otherwise \"(none)\"]\n"
    "\n"
    "### Blocked\n"
    "- [blockers, failing commands, or unknowns; otherwise \"(none)\"]\n"
    "\n"
    "## Next Move\n"
    "1. [immediate concrete action, or \"(none)\"]\n"
    "2. [next action if known, or \"(none)\"]\n"
    "\n"
    "## Relevant Files\n"
    "- [file or directory path: why it matters, or \"(none)\"]\n"
    "</template>\n"
    "\n"
    "Rules:\n"
    "- Keep every section, even when empty.\n"
    "- Use terse bullets, not prose paragraphs.\n"
    "- Preserve exact file paths, symbols, commands, error strings, URLs, and identifiers when known.\n"
    "- Do not mention the summary process or that context was compacted.";

}  // namespace

std::string compaction_instruction(std::optional<std::string_view> previous_summary)
{
    std::string out(kIntro);
    std::string_view previous = previous_summary ? unicode_trim(*previous_summary) : std::string_view{};
    if (!previous.empty()) {
        out += "Update the anchored summary below using the conversation history above.\n"
               "Preserve still-true details, remove stale details, and merge in the new facts.\n"
               "<previous-summary>\n";
        out += previous;
        out += "\n</previous-summary>";
    } else {
        out += "Create a new anchored summary from the conversation history.";
    }
    out += kTemplate;
    return out;
}

}  // namespace pelunox::agent
