#pragma once
// POST /api/reports: a problem report sent as a multipart form (a subject,
// other text fields, and the files "stream", "rendered" and
// "backend_stream"). The form is read as it arrives, each part's size
// checked while it is read (parse_report), then handed to
// report_issue::submit (report_issue/report.hpp).

#include "api/router.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::report_issue {

// Registers the route with its body limit.
Result<void> route(api::Router& router, const api::ApiState& state);

Awaitable<api::Response> report_issue(api::ApiState state, api::Request& req);

}  // namespace pelunox::report_issue
