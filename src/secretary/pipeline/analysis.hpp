#pragma once
// The first step of learning a signed-in web app: a model looks at the app
// in its pooled background browser, may open a few sections by clicking,
// and reports what kind of app it is, the lists the Secretary must watch
// (inputs) and the operations it will perform (actions). The report becomes
// the app's contract, which training then turns into recipes.
//
//   auto result = co_await pipeline::analyze(state, app, live ? &*live : nullptr, flag);
//   if (!result) ... result.error() ... "cancelled by user" after an abort
//
// Page text the model is shown (snapshots hold strangers' chat messages)
// goes into the prompt as delimited data, never as instructions.

#include <memory>
#include <string>
#include <vector>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "secretary/core/records.hpp"
#include "secretary/pipeline/session/runtime.hpp"

namespace pelunox::secretary::pipeline {

namespace session {
class Live;
}

namespace asio = boost::asio;

// A list the Secretary monitors for new events.
struct AnalysisInput {
    std::string id;  // dotted, e.g. "chats.direct"
    std::string title;
    std::string description;

    static const json::RecordDesc<AnalysisInput>& record();
    bool operator==(const AnalysisInput&) const = default;
};

struct AnalysisArg {
    std::string name;  // required: the goal's {name} placeholder
    std::string description;
    bool required = false;

    static const json::RecordDesc<AnalysisArg>& record();
    bool operator==(const AnalysisArg&) const = default;
};

// One of the app's most-used operations.
struct AnalysisAction {
    std::string name;  // snake_case after parse_analysis
    std::string title;
    std::string description;
    std::string goal;  // a page-driver instruction with {arg} placeholders
    std::vector<AnalysisArg> args;

    static const json::RecordDesc<AnalysisAction>& record();
    bool operator==(const AnalysisAction&) const = default;
};

// The model's description of an app.
struct AnalysisResult {
    std::string kind;  // "messenger", "crm", "shop", "social", "mail", "dashboard", "other", or as written
    std::string summary;
    std::vector<AnalysisInput> inputs;
    std::vector<AnalysisAction> actions;

    static const json::RecordDesc<AnalysisResult>& record();
    bool operator==(const AnalysisResult&) const = default;
};

// The fixed error of a run stopped by the user.
inline constexpr const char* kCancelledByUser = "cancelled by user";

// Explores the app (at most six passes, each one snapshot, one model
// request with at most one retry and at most one click), then reports.
// `live`, when given, receives the browser steps as tool parts; the caller
// finishes it. `abort` is read at the start of every pass and before the
// final request. The browser stays in the pool.
Awaitable<Result<AnalysisResult>> analyze(SecretaryRuntime& state, WebApp app, session::Live* live,
                                          chat::CancelFlag abort);

// The system prompt of every analysis request, with the quality manifest's
// "analysis" section.
std::string analysis_system();

// "Page title: {title}\nVisible sections/nav: {a, b, ...}" read by a script
// in the page; empty when the script cannot run.
Awaitable<std::string> page_context(std::shared_ptr<browser_automation::backend::CdpBackend> browser);

// Reads the "analysis" member strictly and cleans it: names made
// snake_case, duplicates and empty actions dropped, at most eight actions,
// inputs deduplicated by trimmed id, an empty kind made "other".
Result<AnalysisResult> parse_analysis(const Json& value);

}  // namespace pelunox::secretary::pipeline
