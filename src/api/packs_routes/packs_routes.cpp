/*
 * Turns each pack request into a call of a pack_flows function and that function's answer back
 * into a response. A handler first extracts its input from the query, the path, a JSON body or a
 * multipart form, and where the extraction fails it returns the refusal it was handed. Inspect,
 * status, plan, install, export and the installed list move their input into a closure and await
 * it through run_blocking, while the two store handlers and publish await a pack_flows coroutine
 * directly. The closures hold their input by value, so none of them refers back to the request.
 */
#include "api/packs_routes/packs_routes.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/extract.hpp"
#include "api/failure_reply.hpp"
#include "api/multipart.hpp"
#include "app/app_state.hpp"
#include "core/blocking.hpp"
#include "core/json/json.hpp"
#include "pack_flows/bodies.hpp"
#include "pack_flows/export.hpp"
#include "pack_flows/inspect.hpp"
#include "pack_flows/install.hpp"
#include "pack_flows/names.hpp"
#include "pack_flows/plan.hpp"
#include "pack_flows/staging.hpp"
#include "pack_flows/store.hpp"

namespace pelunox::api::packs_routes {

namespace {

Response answer(const pack_flows::PackAnswer& a) { return json_response(a.status, a.body); }

// The fields of a multipart body, or the refusal of a body that is not a
// form or is over the route's limit. A form that cannot be read to its end
// counts as one without fields.
tl::expected<std::vector<FormField>, Response> form_fields(const Request& req)
{
    // The order decides which refusal wins. A request without a readable boundary gets the 400
    // even when it is also too large, and the 413 is given before anything is parsed.
    const std::string* type = req.headers.find("content-type");
    auto boundary = type ? multipart_boundary(*type) : std::nullopt;
    if (!boundary)
        return tl::unexpected(text_response(400, "Invalid `boundary` for `multipart/form-data` request"));
    if (req.body_too_large)
        return tl::unexpected(failure_reply(413, pack_flows::upload_too_large_message()));
    // On a parse failure the fields read so far are dropped as well, so a form that breaks off
    // reaches pack_inspect without its "archive" and gets the 400 for a missing field.
    auto fields = parse_multipart(req.body, *boundary);
    return fields ? std::move(*fields) : std::vector<FormField>{};
}

// The value of a query key; empty when absent.
std::string query_value(const Request& req, std::string_view key)
{
    // The first match wins, so "k=1&k=2" gives "1". A key with an empty value and an absent key
    // look the same to the caller.
    for (auto& [k, v] : query_pairs(req))
        if (k == key)
            return v;
    return {};
}

}  // namespace

asio::awaitable<Response> pack_store_list(const ApiState& state, Request&)
{
    auto listed = co_await pack_flows::pack_store_list(*pack_flows::store_limits(state.app->registered));
    co_return answer(listed);
}

asio::awaitable<Response> pack_store_download(const ApiState& state, Request& req)
{
    auto downloaded =
        co_await pack_flows::pack_store_download(share_handle<pack_flows::PackHandle>(state.app), req.param("name"),
                                                 *pack_flows::store_limits(state.app->registered));
    co_return answer(downloaded);
}

asio::awaitable<Response> pack_inspect(const ApiState& state, Request& req)
{
    auto fields = form_fields(req);
    if (!fields)
        co_return std::move(fields.error());
    // Every matching field replaces the one before, so the last "archive" counts. One with empty
    // data is still present and goes on to the inspection; just a form without the field is
    // refused here.
    std::optional<std::string> archive;
    for (auto& f : *fields)
        if (f.name == "archive")
            archive = std::move(f.data);
    if (!archive)
        co_return failure_reply(400, "multipart field 'archive' is required");
    // The upload is moved into the closure, which avoids a second copy of a large archive and
    // keeps the bytes alive for as long as the call runs.
    auto inspect = [app = state.app, bytes = std::move(*archive)] { return pack_flows::pack_inspect(*app, bytes); };
    auto inspected = co_await run_blocking(std::move(inspect));
    co_return answer(inspected);
}

asio::awaitable<Response> pack_status(const ApiState& state, Request& req)
{
    // Both values are taken out of the request here, before the work leaves this coroutine; a key
    // that is absent goes on as an empty string.
    auto check = [app = state.app, path = query_value(req, "archive_path"), company = query_value(req, "company_id")] {
        return pack_flows::pack_status(*app, path, company);
    };
    auto checked = co_await run_blocking(std::move(check));
    co_return answer(checked);
}

asio::awaitable<Response> pack_plan(const ApiState& state, Request& req)
{
    // Plan and install read the same body type, so a client can send the body it planned with to
    // the install unchanged.
    auto body = json_body<pack_flows::PackInstallBody>(req);
    if (!body)
        co_return std::move(body.error());
    auto plan = [app = state.app, b = std::move(*body)] { return pack_flows::pack_plan(*app, b); };
    auto planned = co_await run_blocking(std::move(plan));
    co_return answer(planned);
}

asio::awaitable<Response> pack_install(const ApiState& state, Request& req)
{
    auto body = json_body<pack_flows::PackInstallBody>(req);
    if (!body)
        co_return std::move(body.error());
    auto install = [app = state.app, b = std::move(*body)] { return pack_flows::pack_install(*app, b); };
    auto installed = co_await run_blocking(std::move(install));
    co_return answer(installed);
}

asio::awaitable<Response> pack_export(const ApiState& state, Request& req)
{
    auto body = json_body<pack_flows::PackExportBody>(req);
    if (!body)
        co_return std::move(body.error());
    // This closure returns either the built pack or an error, not a ready answer, so a failure has
    // to go through pack_failure before it can be sent.
    auto build = [app = state.app, b = std::move(*body)] { return pack_flows::export_pack(*app, b); };
    auto exported = co_await run_blocking(std::move(build));
    if (!exported)
        co_return answer(pack_flows::pack_failure(exported.error()));
    std::string warnings;
    // The separator goes in front of a warning once there is text before it: "a" and "b" become
    // "a; b".
    for (const auto& w : exported->warnings)
        warnings += (warnings.empty() ? "" : "; ") + w;
    // The body is the zip itself, so the id, the warnings and the withheld files travel in headers
    // beside it.
    Response out;
    out.status = 200;
    out.headers.add("content-type", "application/zip");
    out.headers.add("content-disposition", "attachment; filename=\"" + exported->id + ".zip\"");
    out.headers.add("x-pack-id", exported->id);
    out.headers.add("x-pack-warnings", pack_flows::header_value(warnings));
    // The files left out for content that looks like a key, as a JSON list
    // the export screen offers to include.
    out.headers.add("x-pack-withheld", pack_flows::header_value(Json(exported->withheld).dump()));
    // Just the archive is moved out, after the headers have taken what they need from the result.
    out.body = std::move(exported->archive);
    co_return out;
}

asio::awaitable<Response> packs_installed(const ApiState& state, Request& req)
{
    // Listing needs no more than the data directory, so a copy of that path is captured in place
    // of the application handle.
    auto list = [data = state.app->data_dir, company = query_value(req, "company_id")] {
        return pack_flows::packs_installed(data, company);
    };
    auto listed = co_await run_blocking(std::move(list));
    co_return answer(listed);
}

asio::awaitable<Response> pack_publish(const ApiState& state, Request& req)
{
    const std::string* type = req.headers.find("content-type");
    // This check stands before the sign-in check so that a request that is no form gets its 400
    // either way. The size is looked at later, in form_fields, so an oversized form from someone
    // not signed in is answered with not_signed_in and not with 413.
    if (!type || !multipart_boundary(*type))
        co_return text_response(400, "Invalid `boundary` for `multipart/form-data` request");
    // Signed in first: the form is not read for nobody.
    auto token = pack_flows::publish_token(state.app->data_dir);
    if (!token)
        co_return answer(pack_flows::not_signed_in());
    auto fields = form_fields(req);
    if (!fields)
        co_return std::move(fields.error());
    // Fields without a name and those with other names are skipped, and a repeated field keeps its
    // last value. The archive is binary and taken as it is; a text field that is not valid UTF-8
    // becomes empty and does not refuse the form.
    pack_flows::PublishForm form;
    for (auto& f : *fields) {
        if (!f.name)
            continue;
        if (*f.name == "archive")
            form.archive = std::move(f.data);
        else if (*f.name == "name")
            form.name = is_valid_utf8(f.data) ? std::move(f.data) : std::string();
        else if (*f.name == "description")
            form.description = is_valid_utf8(f.data) ? std::move(f.data) : std::string();
        else if (*f.name == "version")
            form.version = is_valid_utf8(f.data) ? std::move(f.data) : std::string();
    }
    auto published = co_await pack_flows::pack_publish(std::move(*token), std::move(form),
                                                       *pack_flows::store_limits(state.app->registered));
    co_return answer(published);
}

}  // namespace pelunox::api::packs_routes
