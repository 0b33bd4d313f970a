#include "routines/texts.hpp"

#include "core/text/unicode.hpp"

namespace pelunox::routines {

const std::string_view kSessionTitlePrefix = "\u0631\u0648\u0632\u0645\u0631\u0647: ";
const std::string_view kPlannerSessionTitle =
    "\u0631\u0648\u0632\u0645\u0631\u0647 \u2014 \u062a\u0646\u0638\u06cc\u0645 \u0648\u0638\u06cc\u0641\u0647";
// "راه‌اندازی اولیه" and "اجرای زمان‌بندی‌شده", with their zero-width non-joiners.
const std::string_view kInitialRunHeader =
    "\U0001F6E0\uFE0F \u0631\u0627\u0647\u200c\u0627\u0646\u062f\u0627\u0632\u06cc \u0627\u0648\u0644\u06cc\u0647";
const std::string_view kScheduledRunHeader =
    "\u23F0 \u0627\u062c\u0631\u0627\u06cc \u0632\u0645\u0627\u0646\u200c\u0628\u0646\u062f\u06cc\u200c\u0634\u062f\u0647";

namespace {

constexpr std::string_view kTaskTag = "[\u0631\u0648\u0632\u0645\u0631\u0647] ";

constexpr std::string_view kRunStatus = R"TXT(<run-status>
When you finish, declare the outcome through final_answer's `status` argument:
- "success" — the task completed fully.
- "warning" — a TEMPORARY problem stopped you (network down, one-time failure); the next scheduled run will likely succeed. Explain what happened in your answer.
- "error" — the run failed for a reason that will repeat on every run (a task-specific failure), but nothing needs to be reconfigured. Repeated errors eventually stop this routine.
- "panic" — you CANNOT proceed at all: missing credentials, missing/invalid API key or any other setup only the user can fix. Say exactly what the user must change.
Omitting the status counts as success.
</run-status>)TXT";

constexpr std::string_view kPlanner = R"TXT(You are the ROUTINE PLANNER (روزمره) of this application. The user describes a recurring task in plain language. Analyze it, then propose a concrete recurring-task plan. Reply in the SAME LANGUAGE the user wrote in (Persian stays Persian).

Structure your reply as:
1. A short analysis: what the recurring task will do on each run.
2. An environment/setup guide: any script(s), tracking file(s) (CSV/markdown sheets), folders or credentials the task needs — kept minimal and concrete. If nothing extra is needed, say so.
3. The schedule you recommend (with a one-line justification).
4. EXACTLY ONE fenced code block tagged `routine-plan` as the LAST thing in your reply, containing ONLY this JSON object:

```routine-plan
{
  "title": "short routine name (same language as the user)",
  "prompt": "the full standing instruction executed on EVERY scheduled run — self-contained, imperative, includes where outputs/reports go",
  "cron": "5-field cron expression, e.g. '0 9 * * *' (wall-clock local time)",
  "script": "optional bash setup script that prepares the environment (may be empty)",
  "notes": "setup guide for the initial run: what to create/verify before the first scheduled run",
  "files": [{"path": "relative/path.ext", "content": "initial content"}]
}
```

Rules for the plan block:
- `prompt` must NOT mention being a plan; it IS the recurring task description.
- Prefer simple crons (daily at a fixed time, every N hours); never use seconds.
- List one entry per tracking file in `files` (an empty CSV sheet with a header row is ideal for change tracking); omit `files` entirely when not needed.
- After the block write NOTHING else.)TXT";

// Follows the routine's title in the set-up header.
constexpr std::string_view kSetupSteps = R"TXT(». This runs ONCE, right after the user confirmed the plan. Prepare the environment now:

1. Create every tracking file listed below under the current working directory (create parent folders as needed).
2. If a setup script is provided, review it, adapt it if needed, save it as `setup.sh`, make it executable and run it.
3. Verify the environment works for the standing task (dry-run whatever can be checked cheaply).
4. Finish with a concise summary of what was created and anything the user must do manually.)TXT";

std::string tagged_section(std::string_view tag, std::string_view body)
{
    std::string out;
    out.append("<").append(tag).append(">\n").append(body).append("\n</").append(tag).append(">");
    return out;
}

}  // namespace

std::string_view run_status_block() { return kRunStatus; }

std::string_view planner_instruction() { return kPlanner; }

std::string scheduled_task(const Routine& routine, std::string_view now)
{
    std::string out(kTaskTag);
    out.append("Scheduled run of the routine \u00ab").append(routine.title).append("\u00bb at ").append(now);
    out.append(".\n\nExecute the standing task below now, using your tools as needed, then finish with a concise "
               "report.\n\n");
    out.append(tagged_section("task", routine.prompt));
    out.append("\n\n").append(kRunStatus);
    return out;
}

std::string initial_task(const Routine& routine)
{
    std::string out(kTaskTag);
    out.append("INITIAL SETUP RUN for the new routine \u00ab").append(routine.title).append(kSetupSteps);
    if (!unicode_blank(routine.notes))
        out.append("\n\n").append(tagged_section("setup-notes", routine.notes));
    if (!unicode_blank(routine.script))
        out.append("\n\n").append(tagged_section("setup-script", routine.script));
    if (!routine.files.empty()) {
        std::string entries;
        bool first = true;
        for (const auto& f : routine.files) {
            if (!f.is_object() || !f.contains("path") || !f["path"].is_string())
                continue;
            if (!first)
                entries.append("\n\n");
            first = false;
            entries.append("--- ").append(f["path"].get_ref<const std::string&>()).append("\n");
            if (f.contains("content") && f["content"].is_string())
                entries.append(f["content"].get_ref<const std::string&>());
        }
        out.append("\n\n").append(tagged_section("tracking-files", entries));
    }
    out.append("\n\n").append(tagged_section("standing-task-for-context", routine.prompt));
    out.append("\n\n").append(kRunStatus);
    return out;
}

std::string planner_task(std::string_view message, const Routine* editing)
{
    std::string out(kPlanner);
    out.append("\n\n---\n\n").append(message);
    if (editing) {
        out.append("\n\n---\n\nThe user is EDITING the existing routine below. Fold their change request into it "
                   "and return the FULL updated plan:\n```routine-json\n");
        out.append(to_pretty_json(editing->to_json())).append("\n```");
    }
    return out;
}

}  // namespace pelunox::routines
