/*
 * Condenses cargo build output that may hold plain compiler text, JSON messages or both. A line
 * walk drops progress lines and cuts the text into blocks, one per error or warning, while a
 * second pass over the same output collects diagnostics from JSON lines. The larger count of the
 * two passes is used for each severity. A successful run without diagnostics becomes a short
 * success note; otherwise a summary with the JSON diagnostics is followed by the text blocks.
 */
#include "condense/src/cmds/rust/cargo_build.hpp"

#include <fmt/format.h>

#include "condense/src/core/tee.hpp"
#include "condense/src/core/text.hpp"
#include "core/json/json.hpp"

namespace pelunox::condense::cargo_cmd {

namespace {

std::string join(const std::vector<std::string>& items, std::string_view sep)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += sep;
        out += items[i];
    }
    return out;
}

// Puts a blank line between blocks and single newlines within them.
std::string join_blocks(const std::vector<std::vector<std::string_view>>& blocks)
{
    std::string out;
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (b)
            out += "\n\n";
        for (size_t i = 0; i < blocks[b].size(); ++i) {
            if (i)
                out += '\n';
            out += blocks[b][i];
        }
    }
    return out;
}

}  // namespace

// Treats each line as its own JSON document and keeps only compiler messages of level error or
// warning. Lines that do not parse or have an unexpected shape are skipped without an error, so
// ordinary text can be mixed in.
JsonDiagnostics extract_json_diagnostics(std::string_view output)
{
    JsonDiagnostics d;
    utils::for_each_line(output, [&](std::string_view raw) {
        std::string_view line = utils::trim_start(raw);
        if (line.empty() || !line.starts_with('{'))
            return;
        auto doc = parse_json(line);
        if (!doc || !doc->is_object())
            return;
        auto reason = doc->find("reason");
        if (reason == doc->end() || !reason->is_string())
            return;
        // A missing or null message passes this check and is dropped below; any other non-object
        // is rejected before its members are looked up.
        auto msg = doc->find("message");
        if (msg != doc->end() && !msg->is_null() && !msg->is_object())
            return;
        if (reason->get_ref<const std::string&>() != "compiler-message" || msg == doc->end() || msg->is_null())
            return;
        auto level = msg->find("level");
        if (level == msg->end() || !level->is_string())
            return;
        std::string text;
        // A missing text is accepted and stays empty, since the rendered form may still be there;
        // a text of the wrong type discards the message.
        if (auto m = msg->find("message"); m != msg->end()) {
            if (!m->is_string())
                return;
            text = m->get<std::string>();
        }
        std::optional<std::string> rendered;
        if (auto r = msg->find("rendered"); r != msg->end() && !r->is_null()) {
            if (!r->is_string())
                return;
            rendered = r->get<std::string>();
        }
        const std::string& lv = level->get_ref<const std::string&>();
        std::vector<std::string>* list = nullptr;
        if (lv == "error" || lv == "error: internal compiler error")
            list = &d.errors;
        else if (lv == "warning")
            list = &d.warnings;
        else
            return;
        // These messages only sum up others, for example "aborting due to 2 previous errors", and
        // would inflate the counts.
        if (text.starts_with("aborting due to") || text.starts_with("could not compile") ||
            (utils::contains(text, "warning") && utils::contains(text, "generated")))
            return;
        // The rendered form is preferred as it includes the source excerpt. The string made by
        // strip_ansi lives until the end of this statement, long enough for the list to copy from
        // it.
        if (rendered)
            list->emplace_back(utils::trim_end(utils::strip_ansi(*rendered)));
        else if (!text.empty())
            list->push_back(std::move(text));
    });
    return d;
}

// Besides answering, it counts crates and remembers the "Finished" line, so it must be called
// exactly once per line. Progress words are looked for after the indentation, while the error and
// warning checks need the word at the very start.
bool CargoBuildHandler::should_skip(std::string_view line)
{
    std::string_view t = utils::trim_start(line);
    if (t.starts_with("Compiling") || t.starts_with("Checking")) {
        ++compiled;
        return true;
    }
    if (t.starts_with("Downloading") || t.starts_with("Downloaded"))
        return true;
    if (t.starts_with("Finished")) {
        finished_line = std::string(t);
        return true;
    }
    // Closing totals look like diagnostics, so they have to be filtered here before the caller
    // tests for an error or warning header.
    if (line.starts_with("warning:") && utils::contains(line, "generated"))
        return true;
    if ((line.starts_with("error:") || line.starts_with("error[")) &&
        (utils::contains(line, "aborting due to") || utils::contains(line, "could not compile")))
        return true;
    return false;
}

// The counts are passed separately because they can exceed the sizes of the JSON lists when the
// diagnostics were found in plain text. With both at zero the exit code is reported instead.
std::string cargo_build_failure_summary(uint64_t compiled, uint64_t errors, uint64_t warnings,
                                        const JsonDiagnostics& d, std::string_view label, int32_t exit_code)
{
    std::string out;
    if (errors > 0 || warnings > 0)
        out = fmt::format("cargo {}: {} errors, {} warnings ({} crates)\n", label, errors, warnings, compiled);
    else
        out = fmt::format("cargo {}: failed (exit {})\n", label, exit_code);
    if (!d.errors.empty()) {
        // Copies at most 20 errors but passes on the full size: with 25 errors the call gets 20
        // items and a total of 25.
        std::vector<std::string> shown(d.errors.begin(), d.errors.begin() + std::min<size_t>(20, d.errors.size()));
        out += utils::join_with_overflow(shown, d.errors.size(), 20, "errors");
        out += '\n';
    }
    if (!d.warnings.empty()) {
        std::vector<std::string> shown(d.warnings.begin(),
                                       d.warnings.begin() + std::min<size_t>(10, d.warnings.size()));
        out += utils::join_with_overflow(shown, d.warnings.size(), 10, "warnings");
        out += '\n';
    }
    if (d.errors.size() > 20 || d.warnings.size() > 10) {
        // Once either list is cut, both go into the hint text in full, errors first.
        std::vector<std::string> all = d.errors;
        all.insert(all.end(), d.warnings.begin(), d.warnings.end());
        if (auto hint = tee::force_tee_hint(join(all, "\n\n"), "cargo-json-issues"))
            out += "  " + *hint + "\n";
    }
    return out;
}

// The blocks are views into output, which has to stay alive until the report is built.
std::string filter_cargo_build_labeled(std::string_view output, std::string_view label, int32_t exit_code)
{
    CargoBuildHandler h;
    h.label = std::string(label);
    std::vector<std::vector<std::string_view>> blocks;
    std::vector<std::string_view> current;
    bool in_block = false;
    utils::for_each_line(output, [&](std::string_view line) {
        if (h.should_skip(line))
            return;
        bool is_error = line.starts_with("error[") || line.starts_with("error:");
        bool is_warning = line.starts_with("warning:") || line.starts_with("warning[");
        if (is_error || is_warning) {
            (is_error ? h.errors : h.warnings) += 1;
            // A header directly after another block closes it, even without a blank line between
            // them.
            if (!current.empty())
                blocks.push_back(std::move(current));
            current = {line};
            in_block = true;
            return;
        }
        if (!in_block)
            return;
        // A blank line ends a block only once it has four lines; an earlier one is kept as part of
        // it. After the end, lines are ignored until the next header.
        if (utils::trim(line).empty() && current.size() >= 4) {
            blocks.push_back(std::move(current));
            current.clear();
            in_block = false;
            return;
        }
        current.push_back(line);
    });
    if (!current.empty())
        blocks.push_back(std::move(current));

    auto json = extract_json_diagnostics(output);
    // The same diagnostic can occur as text and as JSON, so the larger number is taken instead of
    // the sum: 2 in text and 3 in JSON give 3.
    uint64_t errors = std::max<uint64_t>(h.errors, json.errors.size());
    uint64_t warnings = std::max<uint64_t>(h.warnings, json.warnings.size());
    // A non-zero exit code without diagnostics skips this branch and is reported as a failure
    // below.
    if (exit_code == 0 && errors == 0 && warnings == 0) {
        std::string out = fmt::format("cargo {} ({} crates compiled)\n", label, h.compiled);
        if (h.finished_line)
            out += *h.finished_line + "\n";
        return out;
    }
    std::string out = cargo_build_failure_summary(h.compiled, errors, warnings, json, label, exit_code);
    size_t shown = std::min<size_t>(20, blocks.size());
    for (size_t b = 0; b < shown; ++b) {
        for (size_t i = 0; i < blocks[b].size(); ++i) {
            if (i)
                out += '\n';
            out += blocks[b][i];
        }
        out += '\n';
        // Compares with the full block count, so the twentieth block is also followed by a blank
        // line when more were cut.
        if (b + 1 < blocks.size())
            out += '\n';
    }
    // With 23 blocks this prints "+3 more issues"; the hint text contains all 23.
    if (blocks.size() > 20) {
        out += fmt::format("\n\u2026 +{} more issues\n", blocks.size() - 20);
        if (auto hint = tee::force_tee_hint(join_blocks(blocks), "cargo-check-issues"))
            out += "  " + *hint + "\n";
    }
    return std::string(utils::trim(out));
}

}  // namespace pelunox::condense::cargo_cmd
