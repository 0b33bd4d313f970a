#pragma once
// The learning state of a web app as the user interface shows it: its
// `pipeline` text (values in secretary::pipeline_state, "" before a run) and
// its `error`. Every writer of the state goes through set_pipeline.

#include <optional>
#include <string_view>

#include "secretary/pipeline/session/runtime.hpp"

namespace pelunox::secretary::pipeline::run {

// Writes `pipeline`, `error` and `updated_at` (RFC 3339 with the offset
// +00:00) of the company's app and nothing else, through
// SecretaryManager::update_webapp, so a change of another field made
// meanwhile stays. The error becomes the given text; with none it is
// cleared, except that "failed" without a text keeps the error already
// stored. An unknown app is left alone without a word; a failed write is
// logged.
void set_pipeline(const SecretaryRuntime& state, std::string_view company, std::string_view app_id,
                  std::string_view pipeline, std::optional<std::string_view> error = std::nullopt);

}  // namespace pelunox::secretary::pipeline::run
