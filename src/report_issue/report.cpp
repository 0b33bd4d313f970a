/*
 * Takes one problem report from its form fields and files to an answer for the user interface.
 * submit checks the subject, puts the session's masked capture among the files, then picks a
 * route: forward_to_web when the account has a token, save_locally when it has none.
 * forward_to_web falls back to save_locally when the request fails or the server's status is not a
 * success, so it keeps the report and files intact until the outcome is known. The functions share
 * no state besides the data folder; each route ends in an Answer.
 */
#include "report_issue/report.hpp"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <system_error>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "auth_pelunox/account.hpp"
#include "auth_pelunox/login_state.hpp"
#include "core/log_file.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "guard/guard.hpp"
#include "http/client.hpp"
#include "llm/errors.hpp"
#include "maker_addresses/addresses.hpp"
#include "maker_addresses/maker_call.hpp"
#include "stores/files.hpp"
#include "stream_capture/stream_capture.hpp"

namespace pelunox::report_issue {

namespace {

using namespace std::chrono_literals;

// A secret shorter than this is too likely to be ordinary text.
constexpr std::size_t kShortestSecret = 8;

// `what` must not be empty: find would match an empty text at every position and the loop would
// not end. hide_secrets ensures this with its length check.
std::string replace_all(std::string text, std::string_view what, std::string_view with)
{
    // The search resumes behind the inserted text, so a replacement that itself contains `what` is
    // not replaced again.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Has a resolution of one second, so two reports may get the same stamp; save_locally adds random
// characters to tell their folders apart.
std::string utc_stamp()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// The first `n` characters (not bytes) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n)
{
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < n) {
        ++i;
        // Takes the continuation bytes (10xxxxxx) along with their lead byte, so the cut never
        // splits a character: for the bytes C3 A9 21 and n = 1, i goes to 1, then to 2, and both
        // bytes of the first character are returned.
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
        ++count;
    }
    return std::string(text.substr(0, i));
}

// Counts the bytes that are not continuation bytes, which in valid UTF-8 is one per code point: 6E
// C3 A9 gives 2.
std::size_t char_count(std::string_view text)
{
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

}  // namespace

// The pointer leads into this object, so it is good only as long as the object lives. The names
// match the form parts that forward_to_web sends.
std::optional<ReportFile>* ReportFiles::slot(std::string_view part_name)
{
    if (part_name == "stream")
        return &stream;
    if (part_name == "rendered")
        return &rendered;
    if (part_name == "backend_stream")
        return &backend_stream;
    return nullptr;
}

Answer failure(unsigned status, std::string message)
{
    Json body = Json::object();
    body["ok"] = false;
    body["error"] = std::move(message);
    return Answer{status, std::move(body)};
}

std::string field(const Json& report, std::string_view name)
{
    if (!report.is_object())
        return {};
    auto it = report.find(std::string(name));
    return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The guard's rules run first, then the literal secrets are replaced in what is left. A null guard
// skips only the first step.
std::string hide_secrets(std::string_view text, const guard::Guard* guard, const std::vector<std::string>& secrets)
{
    std::string out = guard ? guard->mask_all(text) : std::string(text);
    // Longest first, so that a secret inside another goes with it.
    std::vector<std::string> sorted(secrets.begin(), secrets.end());
    // With "abcdefgh" and "abcdefgh12", replacing the shorter one first would break up the longer
    // one and leave its "12" readable.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& s : sorted)
        if (s.size() >= kShortestSecret)
            out = replace_all(std::move(out), s, guard::kRedacted);
    return out;
}

// `guard` is borrowed and must live until the capture has been masked; the other arguments are
// held by value, so they outlast the caller's own copies while the coroutine is suspended.
asio::awaitable<Answer> submit(fs::path data_dir, Json report, ReportFiles files, const guard::Guard* guard,
                               std::vector<std::string> secrets)
{
    // The trimmed text serves the check alone; the report keeps the subject as it was sent. "  hi
    // " trims to 2 characters and is answered 400.
    std::string subject(unicode_trim(field(report, "subject")));
    if (char_count(subject) < 3)
        co_return failure(400, "subject is required (min 3 chars)");

    const std::string session_id = field(report, "session_id");
    if (!session_id.empty()) {
        std::string capture = stream_capture::read_session(data_dir, session_id);
        // A missing or blank capture leaves an uploaded backend stream in place. This step comes
        // before the account check so that both routes carry the capture.
        if (!unicode_trim(capture).empty())
            files.backend_stream =
                ReportFile{"backend-stream-" + session_id + ".jsonl", hide_secrets(capture, guard, secrets)};
    }

    auto auth = auth_pelunox::load_auth(data_dir);
    if (auth.api_token.empty())
        co_return save_locally(data_dir, report, files, std::string(kNotLoggedIn));
    co_return co_await forward_to_web(std::move(data_dir), std::move(auth.api_token), std::move(report),
                                      std::move(files));
}

asio::awaitable<Answer> forward_to_web(fs::path data_dir, std::string api_token, Json report, ReportFiles files)
{
    auto ex = co_await asio::this_coro::executor;
    // Well inside the handler's own limit, so the answer still reaches the
    // user interface.
    http::Client client(ex, maker_addresses::maker_client_options(maker_addresses::kMakerUploadLimit));
    http::Request req;
    req.method = "POST";
    req.url = maker_addresses::service_base() + "/api/reports/";
    req.headers.add("Authorization", "Bearer " + api_token, /*sensitive=*/true);
    // Empty texts and members that are not strings are not sent. A part without a file name and
    // type is a plain form field.
    for (const auto& [name, value] : report.items())
        if (value.is_string() && !value.get_ref<const std::string&>().empty())
            req.form.push_back(http::FormPart{name, value.get<std::string>(), std::nullopt, std::nullopt});
    // Copies the content instead of moving it, because save_locally still needs the files if the
    // forward fails.
    auto attach = [&](const char* name, const std::optional<ReportFile>& f, const char* type) {
        if (f)
            req.form.push_back(http::FormPart{name, f->content, f->filename, std::string(type)});
    };
    attach("stream", files.stream, "application/jsonl");
    attach("rendered", files.rendered, "text/html");
    attach("backend_stream", files.backend_stream, "application/jsonl");

    auto resp = co_await client.send(std::move(req));
    if (!resp) {
        std::string why = maker_addresses::maker_failure(resp.error(), maker_addresses::kMakerUploadLimit);
        log::warn("reports", "forward failed (" + why + "); saving locally instead");
        co_return save_locally(data_dir, report, files, why + " The report was saved locally.");
    }
    // A body that cannot be read counts as empty text; the status alone decides whether the report
    // was taken.
    auto body = co_await resp->read_all();
    std::string text = body ? std::move(*body) : std::string();
    if (!resp->ok()) {
        const auto status = static_cast<uint16_t>(resp->status());
        // The server's own text goes to the log only, cut to 300 characters; the user is told just
        // the status.
        log::warn("reports", fmt::format("server http {} {} ({}); saving locally instead", status,
                                         llm::reason_phrase(status), first_chars(text, 300)));
        co_return save_locally(data_dir, report, files,
                               fmt::format("PeluNox did not take the report (HTTP {} {}). The report was saved locally.",
                                           status, llm::reason_phrase(status)));
    }
    Json answer = Json::object();
    answer["ok"] = true;
    answer["queued"] = false;
    auto parsed = parse_json(text);
    // A reply that is not JSON is passed on as a JSON string: {"id":7} becomes an object, a bare
    // thanks becomes "thanks".
    answer["result"] = parsed ? std::move(*parsed) : Json(text);
    co_return Answer{200, std::move(answer)};
}

// Writes the files first and report.json last, since its members depend on which files were
// written.
Answer save_locally(const fs::path& data_dir, const Json& report, const ReportFiles& files, std::string message)
{
    const std::string stamp = utc_stamp();
    const fs::path dir = data_dir / "reports" / ("report-" + stamp + "-" + auth_pelunox::random_alnum(6));
    std::error_code ec;
    fs::create_directories(dir, ec);
    // create_directories reports through `ec` instead of throwing; the second test also covers a
    // path that exists but is no folder.
    if (ec || !fs::is_directory(dir)) {
        auto out = failure(500, "cannot create report dir: " + (ec ? ec.message() : std::string("not a folder")));
        out.body["queued"] = false;
        return out;
    }
    Json saved = report;
    // A file that could not be written is not named in report.json.
    auto write = [&](const std::optional<ReportFile>& f, const char* file_name, const char* member) {
        if (!f)
            return;
        // The erase also drops a text field of the same name that came with the report, which
        // would otherwise pass for a written file.
        if (stores::atomic_write_text(dir / file_name, f->content))
            saved[member] = file_name;
        else
            saved.erase(member);
    };
    write(files.stream, "stream.jsonl", "stream_file");
    write(files.rendered, "rendered.html", "rendered_file");
    write(files.backend_stream, "backend-stream.jsonl", "backend_stream_file");
    // A path may hold bytes that are not UTF-8, while JSON text must be UTF-8.
    const std::string dir_text = utf8_lossy(dir.string());
    // Set after the report was copied, so these values win over fields of the same names sent by
    // the user interface.
    saved["saved_at"] = stamp;
    saved["saved_dir"] = dir_text;
    (void)stores::save_json_file(dir / "report.json", saved);

    Json answer = Json::object();
    answer["ok"] = true;
    // Nothing sends a saved report later.
    answer["queued"] = false;
    // The status is 200 even after a failed forward, so this message is where the user learns why
    // the report stayed here.
    answer["message"] = std::move(message);
    answer["saved_dir"] = dir_text;
    return Answer{200, std::move(answer)};
}

}  // namespace pelunox::report_issue
