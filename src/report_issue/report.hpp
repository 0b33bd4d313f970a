#pragma once
// A problem report: the text fields the user interface sent (kept as one
// JSON object of strings, in the order their names first arrived) and up to
// three files. A signed-in account forwards it to the maker's reports
// endpoint; without one, or when the forward fails, it is saved in
// <data>/reports/report-{stamp}-{tag}/. A session's capture attached to
// the report has every known secret hidden first.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "guard/forward.hpp"

namespace pelunox::report_issue {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Limits of the report route: the whole body, one text field, one file.
inline constexpr std::size_t kBodyLimit = 104'857'600;
inline constexpr std::size_t kFieldLimit = 200'000;
inline constexpr std::size_t kFileLimit = 67'108'864;

struct ReportFile {
    std::string filename;
    std::string content;
};

struct ReportFiles {
    std::optional<ReportFile> stream;          // "stream"
    std::optional<ReportFile> rendered;        // "rendered"
    std::optional<ReportFile> backend_stream;  // "backend_stream"

    // The entry of a form part name; null for any other name.
    std::optional<ReportFile>* slot(std::string_view part_name);
};

// A status and the JSON object answered.
struct Answer {
    unsigned status = 200;
    Json body;
};

// {"ok": false, "error": message}
Answer failure(unsigned status, std::string message);

// The member's text; empty when missing or not a string.
std::string field(const Json& report, std::string_view name);

// Secret hiding for text that leaves the machine: every secret rule of the
// guard, whatever its scope, and each of the given secret texts (provider
// keys, the account token; short ones are skipped) become «redacted».
std::string hide_secrets(std::string_view text, const guard::Guard* guard, const std::vector<std::string>& secrets);

// After the form was read: the subject check, the session capture (hidden
// as above) in place of an uploaded backend stream, then the forward or the
// local save.
Awaitable<Answer> submit(fs::path data_dir, Json report, ReportFiles files, const guard::Guard* guard,
                         std::vector<std::string> secrets);

// Sends the report to the maker's service; falls back to save_locally.
Awaitable<Answer> forward_to_web(fs::path data_dir, std::string api_token, Json report, ReportFiles files);

// Writes the report folder and answers {"ok": true, "queued": false, ...}.
// `message` says why the report stayed here; "queued" is false, since
// nothing sends a saved report later.
Answer save_locally(const fs::path& data_dir, const Json& report, const ReportFiles& files, std::string message);

// The message of a report saved because no account is signed in.
inline constexpr std::string_view kNotLoggedIn = "Not logged in to PeluNox \xE2\x80\x94 report saved locally.";

}  // namespace pelunox::report_issue
