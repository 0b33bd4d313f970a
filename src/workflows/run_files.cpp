// Run records, the append-only run index and run reports of WorkflowStore.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "stores/files.hpp"
#include "workflows/file_names.hpp"
#include "workflows/workflow_store.hpp"

namespace pelunox::workflows {

using models::WorkflowRun;

namespace {

// Appends one whole line with a single write, so concurrent appenders never
// interleave inside a line.
Result<void> rf_append_line(const fs::path& path, const std::string& line)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(fmt::format("cannot open index: {}", std::strerror(errno)));
    ssize_t n = ::write(fd, line.data(), line.size());
    int err = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(line.size()))
        return fail(fmt::format("cannot append to index: {}", n < 0 ? std::strerror(err) : "short write"));
    return {};
}

Result<void> rf_make_dir(const fs::path& dir)
{
    if (auto made = stores::create_private_dir(dir); !made)
        return fail(fmt::format("cannot create runs dir: {}", made.error().to_string()));
    return {};
}

}  // namespace

fs::path WorkflowStore::runs_dir(const std::string& workflow_id) const { return root_ / "runs" / workflow_id; }

Result<void> WorkflowStore::begin_run(const models::Workflow& wf, const std::string& run_id,
                                      const std::string& started_at, const std::string& trigger) const
{
    TRY(require_single_name("workflow id", wf.id));
    TRY(require_single_name("run id", run_id));
    fs::path dir = runs_dir(wf.id);
    TRY(rf_make_dir(dir));
    Json line = Json::object();
    line["id"] = run_id;
    line["workflow_id"] = wf.id;
    line["status"] = "running";
    line["cost"] = 0.0;
    line["started_at"] = started_at;
    TRY(rf_append_line(dir / "index.jsonl", to_compact_json(line) + "\n"));

    WorkflowRun run;
    run.id = run_id;
    run.workflow_id = wf.id;
    run.trigger = Json{{"kind", trigger}};
    run.started_at = started_at;
    return stores::atomic_write_text(dir / (run_id + ".json"), to_pretty_json(run.to_json()));
}

Result<void> WorkflowStore::finish_run(const WorkflowRun& run) const
{
    TRY(require_single_name("workflow id", run.workflow_id));
    TRY(require_single_name("run id", run.id));
    fs::path dir = runs_dir(run.workflow_id);
    TRY(rf_make_dir(dir));
    return stores::atomic_write_text(dir / (run.id + ".json"), to_pretty_json(run.to_json()));
}

std::optional<WorkflowRun> WorkflowStore::get_run(const std::string& workflow_id, const std::string& run_id) const
{
    if (!is_single_name(workflow_id) || !is_single_name(run_id))
        return std::nullopt;
    auto text = read_file_quietly(runs_dir(workflow_id) / (run_id + ".json"));
    if (!text)
        return std::nullopt;
    auto doc = parse_json(*text);
    if (!doc)
        return std::nullopt;
    auto run = WorkflowRun::from_json(*doc);
    return run ? std::optional<WorkflowRun>(std::move(*run)) : std::nullopt;
}

std::vector<Json> WorkflowStore::list_runs(const std::string& workflow_id) const
{
    std::vector<Json> records;
    if (!is_single_name(workflow_id))
        return records;
    fs::path dir = runs_dir(workflow_id);
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".json")
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    std::set<std::string> seen;
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        auto text = read_file_quietly(*it);
        if (!text)
            continue;
        auto doc = parse_json(*text);
        if (!doc)
            continue;
        if (doc->is_object() && doc->contains("id") && (*doc)["id"].is_string())
            seen.insert((*doc)["id"].get<std::string>());
        records.push_back(std::move(*doc));
    }

    auto index = read_file_quietly(dir / "index.jsonl");
    if (!index)
        return records;
    std::vector<std::string_view> lines;
    std::string_view rest = *index;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    std::vector<Json> index_only;  // newest line first
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto doc = parse_json(*it);
        if (!doc || !doc->is_object() || !doc->contains("id") || !(*doc)["id"].is_string())
            continue;
        if (!seen.insert((*doc)["id"].get<std::string>()).second)
            continue;
        index_only.push_back(std::move(*doc));
    }
    std::vector<Json> out(std::make_move_iterator(index_only.rbegin()), std::make_move_iterator(index_only.rend()));
    out.insert(out.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    return out;
}

Result<void> WorkflowStore::write_report(const std::string& workflow_id, const std::string& run_id,
                                         const std::string& text) const
{
    TRY(require_single_name("workflow id", workflow_id));
    TRY(require_single_name("run id", run_id));
    fs::path dir = runs_dir(workflow_id);
    TRY(rf_make_dir(dir));
    return stores::atomic_write_text(dir / (run_id + ".report.md"), text);
}

std::string WorkflowStore::get_report(const std::string& workflow_id, const std::string& run_id) const
{
    if (!is_single_name(workflow_id) || !is_single_name(run_id))
        return {};
    auto text = read_file_quietly(runs_dir(workflow_id) / (run_id + ".report.md"));
    if (!text || !utf8_well_formed(*text))
        return {};
    return std::move(*text);
}

}  // namespace pelunox::workflows
