#include "routines/outcome.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::routines {

namespace {

constexpr std::size_t kNoteChars = 240;

constexpr std::array<std::string_view, 7> kPanicMessages = {
    "api key", "api_key", "apikey", "unauthorized", "authentication", "permission denied",
    "no model provider configured"};
constexpr std::array<std::string_view, 6> kPanicCodes = {"auth",         "permission", "forbidden",
                                                         "unauthorized", "api_key",    "apikey"};

template <std::size_t N>
bool holds_any(const std::string& text, const std::array<std::string_view, N>& fragments)
{
    for (auto f : fragments)
        if (text.find(f) != std::string::npos)
            return true;
    return false;
}

}  // namespace

std::string classify_infra_error(const std::optional<std::string>& code, std::optional<std::uint16_t> http_status,
                                 std::string_view message)
{
    bool hit = http_status == 401 || http_status == 403;
    if (code && holds_any(ascii_lower(*code), kPanicCodes))
        hit = true;
    if (hit || holds_any(ascii_lower(message), kPanicMessages))
        return "panic";
    return "warning";
}

std::string clamp_note(std::string_view text)
{
    std::string note(unicode_trim(text));
    for (char& c : note)
        if (c == '\n')
            c = ' ';
    if (utf8_char_count(note) <= kNoteChars)
        return note;
    std::string out = note.substr(0, utf8_prefix_bytes(note, kNoteChars));
    out += "\u2026";
    return out;
}

Outcome outcome_of(const TurnResult& turn)
{
    if (!turn.completed)
        return {classify_infra_error(turn.error_code, turn.http_status, turn.error), turn.error};
    std::string status = turn.status.value_or("success");
    if (status == "error" || status == "panic" || status == "warning")
        return {status, clamp_note(turn.answer)};
    return {"success", ""};
}

bool apply_outcome(Routine& routine, std::string_view status, std::string_view note, const std::string& now)
{
    std::string n = clamp_note(note);
    if (status == "success") {
        routine.last_status = "success";
        routine.status_note.clear();
        routine.error_streak = 0;
    } else if (status == "warning") {
        routine.last_status = "warning";
        routine.status_note = n;
    } else if (status == "error") {
        if (routine.error_streak < std::numeric_limits<std::uint32_t>::max())
            ++routine.error_streak;
        if (routine.error_streak <= 2) {
            routine.last_status = "error";
            routine.status_note = n;
        } else {
            routine.last_status = "panic";
            routine.status_note = n.empty() ? fmt::format("{} consecutive failed runs", routine.error_streak) : n;
            routine.panicked = true;
            routine.next_run.clear();
        }
    } else if (status == "panic") {
        routine.last_status = "panic";
        routine.status_note = n;
        routine.panicked = true;
        routine.next_run.clear();
    } else {
        return false;
    }
    routine.updated_at = now;
    return true;
}

Json status_payload(const Routine& routine)
{
    Json p = Json::object();
    p["routine_id"] = routine.id;
    p["session_id"] = routine.session_id;
    p["title"] = routine.title;
    p["status"] = routine.last_status;
    p["panicked"] = routine.panicked;
    p["note"] = routine.status_note;
    return p;
}

}  // namespace pelunox::routines
