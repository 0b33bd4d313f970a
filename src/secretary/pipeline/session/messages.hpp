#pragma once
// The progress lines of the app-learning run and of skill improvement, in
// English, Persian and Simplified Chinese, and the first user line of a
// pipeline session.
//
// The language is chosen by the tag exactly as given: "fa" is Persian, "zh"
// is Simplified Chinese, every other tag (also "FA", "fa-IR", "zh-CN" and "")
// is English. Rendered texts carry their Markdown (double asterisks,
// backticks) as literal characters.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "secretary/core/records.hpp"

namespace pelunox::secretary::pipeline {

class Msg {
public:
    explicit Msg(std::string tag) : lang_(std::move(tag)) {}

    // The tag as the caller gave it.
    const std::string& lang() const { return lang_; }

    std::string distilling(std::string_view app_id) const;
    std::string monitoring(std::string_view inputs) const;
    std::string store_miss(std::string_view app) const;
    std::string store_found(std::string_view skill) const;
    std::string store_local(std::string_view skill) const;
    std::string learn_failed(std::string_view action, std::string_view error) const;
    std::string selfcheck_ok(std::string_view app) const;
    std::string skill_failed(std::string_view error) const;
    std::string manager_found(std::string_view app, std::string_view chat) const;
    std::string manager_wired(std::string_view app) const;
    std::string learning_think(std::string_view action) const;
    // Every "{boss}" left in the filled text (it can only come from the
    // arguments) becomes `boss`.
    std::string manager_adding(std::string_view app, std::string_view contact, std::string_view boss) const;
    std::string store_fallback(std::string_view error) const;
    std::string analysis_failed(std::string_view error) const;
    std::string analyzing_think(std::string_view app) const;
    std::string distilling_think(std::string_view app_id) const;
    std::string selfcheck_failed(std::string_view app, std::string_view error) const;
    std::string manager_not_found(std::string_view app, std::string_view number) const;
    std::string manager_searching(std::string_view app, std::string_view number) const;
    std::string selfcheck_sending(std::string_view app) const;
    std::string selfcheck_not_social(std::string_view app) const;
    std::string training_skipped_load(std::string_view error) const;
    std::string manager_pairing_needed(std::string_view app, std::string_view code) const;
    std::string training_skipped_browser(std::string_view error) const;
    std::string selfcheck_pending_pairing(std::string_view app, std::string_view reason) const;
    std::string learned(std::string_view action) const;
    // `kind` and `summary` are trimmed; a blank kind reads "unknown" (in the
    // message's language) and a non-blank summary becomes its own paragraph.
    std::string analyzed(std::string_view kind, std::string_view summary, std::uint64_t actions,
                         std::uint64_t inputs) const;
    std::string cancelled() const;
    // `updated`: an existing feature was changed rather than a new one added.
    std::string improve_done(std::string_view title, std::string_view name, bool updated) const;
    std::string improve_failed(std::string_view error) const;
    std::string improve_authored(std::string_view name, std::string_view title) const;
    std::string improve_investigating(std::string_view app, std::string_view feature) const;

private:
    std::string lang_;
};

}  // namespace pelunox::secretary::pipeline

namespace pelunox::secretary::pipeline::session {

// The user request line that opens an app's pipeline session, naming the app
// by its title, or by its id when the title is empty.
std::string request_text(const WebApp& app, std::string_view tag);

}  // namespace pelunox::secretary::pipeline::session
