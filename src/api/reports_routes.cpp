#include "api/reports_routes.hpp"

#include <fmt/format.h>

#include "api/multipart.hpp"
#include "app/app_state.hpp"
#include "auth_pelunox/account.hpp"
#include "report_issue/report.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::report_issue {

// The text fields and files of a report form, as read.
struct ParsedReport {
    Json report = Json::object();
    ReportFiles files;
};

namespace {

using api::Request;
using api::Response;

// What the parts of the form leave behind while they are read: the part
// being read, what it may hold, and the first error answer.
struct FormReader {
    enum class Kind { Skip, Text, File };

    ParsedReport out;
    std::optional<Answer> error;
    Kind kind = Kind::Skip;
    std::string name;
    std::string filename;
    std::string data;
    std::size_t size = 0;
    // Between a part's head and its end.
    bool in_part = false;

    bool begin(const api::PartHead& head)
    {
        in_part = true;
        data.clear();
        size = 0;
        name = head.name.value_or("");
        if (name.empty())
            kind = Kind::Skip;
        else if (!head.filename)
            kind = Kind::Text;
        else
            kind = Kind::File;
        filename = head.filename.value_or("");
        return true;
    }

    bool piece(std::string_view bytes)
    {
        if (kind == Kind::Skip)
            return true;
        size += bytes.size();
        if (kind == Kind::Text && size > kFieldLimit) {
            error = failure(413, fmt::format("field '{}' too large", name));
            return false;
        }
        // A file over the limit is read to its end without being kept, so
        // that the answer can give its size.
        if (size <= kFileLimit)
            data.append(bytes);
        else
            std::string().swap(data);
        return true;
    }

    bool end()
    {
        in_part = false;
        if (kind == Kind::Text) {
            out.report[name] = api::is_valid_utf8(data) ? data : std::string();
        } else if (kind == Kind::File) {
            if (size > kFileLimit) {
                error = failure(413, fmt::format("part '{}' too large ({} bytes)", name, size));
                return false;
            }
            if (auto* slot = out.files.slot(name))
                *slot = ReportFile{filename, std::move(data)};
        }
        data.clear();
        return true;
    }
};

Response answer(const Answer& a) { return api::json_response(a.status, a.body); }

// The texts that must not leave the machine in a capture: the provider keys
// and the account's token.
std::vector<std::string> known_secrets(app::AppState& app)
{
    std::vector<std::string> out;
    for (const auto& p : app.providers().lock()->list_providers())
        for (const std::string* k : {&p.api_key, &p.tools_key})
            if (!k->empty())
                out.push_back(*k);
    if (auto token = auth_pelunox::load_auth(app.data_dir).api_token; !token.empty())
        out.push_back(std::move(token));
    return out;
}

// The form's parts into the report object and files, or the error answer
// that ends the request (400 or 413).
asio::awaitable<tl::expected<ParsedReport, Answer>> parse_report(Request& req, std::string_view boundary)
{
    FormReader form;
    api::MultipartParser parser(boundary);
    const api::MultipartParser::Sink sink{
        .begin = [&](const api::PartHead& h) { return form.begin(h); },
        .data = [&](std::string_view b) { return form.piece(b); },
        .end = [&] { return form.end(); },
    };
    // A body that breaks off inside a file part is that part's read failure.
    auto bad = [&](const Error& e) {
        if (form.in_part && form.kind == FormReader::Kind::File)
            return failure(400, fmt::format("read part '{}': {}", form.name, e.message()));
        return failure(400, "bad multipart: " + e.message());
    };
    if (req.body_too_large)
        co_return tl::unexpected(bad(Error("the request body is larger than the route's limit")));
    if (req.read_body) {
        while (!parser.done()) {
            auto piece = co_await req.read_body();
            if (!piece)
                co_return tl::unexpected(bad(piece.error()));
            if (piece->empty())
                break;
            if (auto fed = parser.feed(*piece, sink); !fed)
                co_return tl::unexpected(bad(fed.error()));
        }
    } else if (auto fed = parser.feed(req.body, sink); !fed) {
        co_return tl::unexpected(bad(fed.error()));
    }
    if (form.error)
        co_return tl::unexpected(std::move(*form.error));
    if (auto finished = parser.finish(); !finished)
        co_return tl::unexpected(bad(finished.error()));
    co_return std::move(form.out);
}

}  // namespace

asio::awaitable<Response> report_issue(api::ApiState state, Request& req)
{
    const std::string* ct = req.headers.find("content-type");
    auto boundary = ct ? api::multipart_boundary(*ct) : std::nullopt;
    if (!boundary)
        co_return api::text_response(400, "Invalid `boundary` for `multipart/form-data` request");
    auto parsed = co_await parse_report(req, *boundary);
    if (!parsed)
        co_return answer(parsed.error());
    auto result = co_await submit(state.app->data_dir, std::move(parsed->report), std::move(parsed->files),
                                  state.guard.get(), known_secrets(*state.app));
    co_return answer(result);
}

Result<void> route(api::Router& router, const api::ApiState& state)
{
    return router.add(api::RouteMethod::Post, "/api/reports",
                      api::AsyncHandler([state](Request& req) { return report_issue(state, req); }),
                      api::RouteOptions{.body_limit = kBodyLimit, .stream_body = true});
}

}  // namespace pelunox::report_issue
