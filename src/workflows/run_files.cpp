// Run records, the append-only run index and run reports of WorkflowStore.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
    // O_APPEND makes each write land at the current end of the file, even when another process has
    // extended it since the open.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(fmt::format("cannot open index: {}", std::strerror(errno)));
    struct stat before {};
    const bool sized = ::fstat(fd, &before) == 0;
    ssize_t n = ::write(fd, line.data(), line.size());
    // Saved at once, since the calls that follow may overwrite errno.
    int err = errno;
    // Part of a line (a full disk) would join the next one: it is taken back.
    if (n > 0 && n != static_cast<ssize_t>(line.size()) && sized)
        (void)::ftruncate(fd, before.st_size);  // the error below is what the caller hears
    ::close(fd);
    // A short write sets no errno, so it gets a fixed text: 50 bytes written of a 120-byte line
    // reports "No space left on device".
    if (n != static_cast<ssize_t>(line.size()))
        return fail(fmt::format("cannot append to index: {}", n < 0 ? std::strerror(err) : "No space left on device"));
    return {};
}

Result<void> rf_make_dir(const fs::path& dir)
{
    if (auto made = stores::create_private_dir(dir); !made)
        return fail(fmt::format("cannot create runs dir: {}", made.error().to_string()));
    return {};
}

}  // namespace

// Joins the id unchecked, so the methods below test it as a single name before they build a path
// with it.
fs::path WorkflowStore::runs_dir(const std::string& workflow_id) const { return root_ / "runs" / workflow_id; }

Result<void> WorkflowStore::begin_run(const models::Workflow& wf, const std::string& run_id,
                                      const std::string& started_at, const std::string& trigger) const
{
    // Both ids are checked before anything touches the disk, so a refused run leaves no folder
    // behind.
    TRY(require_single_name("workflow id", wf.id));
    TRY(require_single_name("run id", run_id));
    fs::path dir = runs_dir(wf.id);
    TRY(rf_make_dir(dir));
    // The record first, then its index line: a run listed is one that can
    // be read.
    WorkflowRun run;
    run.id = run_id;
    run.workflow_id = wf.id;
    // The trigger is stored as an object: "manual" becomes {"kind": "manual"}.
    run.trigger = Json{{"kind", trigger}};
    run.started_at = started_at;
    const fs::path record = dir / (run_id + ".json");
    // A failure returns here, before the index has been touched.
    TRY(stores::atomic_write_text(record, to_pretty_json(run.to_json())));

    // This line is not updated when the run ends. The listing prefers a readable record with the
    // same id, so the "running" status here shows only when that record is gone or unreadable.
    Json line = Json::object();
    line["id"] = run_id;
    line["workflow_id"] = wf.id;
    line["status"] = "running";
    line["cost"] = 0.0;
    line["started_at"] = started_at;
    // The index is read line by line, which needs compact JSON without inner line breaks; the
    // newline is added here because rf_append_line writes the text as given.
    if (auto listed = rf_append_line(dir / "index.jsonl", to_compact_json(line) + "\n"); !listed) {
        std::error_code ec;
        // Undoes the record so that a failed start leaves no run behind. The error code keeps a
        // failed removal from throwing and hiding the append error.
        fs::remove(record, ec);
        return listed;
    }
    return {};
}

Result<void> WorkflowStore::finish_run(const WorkflowRun& run) const
{
    TRY(require_single_name("workflow id", run.workflow_id));
    TRY(require_single_name("run id", run.id));
    fs::path dir = runs_dir(run.workflow_id);
    // Made again here, so finishing works even if the folder was removed after the run began.
    TRY(rf_make_dir(dir));
    // Replaces the record written by begin_run, which has the same name; the index stays as it is.
    return stores::atomic_write_text(dir / (run.id + ".json"), to_pretty_json(run.to_json()));
}

std::optional<WorkflowRun> WorkflowStore::get_run(const std::string& workflow_id, const std::string& run_id) const
{
    // For reads, an invalid id is the same as a run that does not exist, not an error.
    if (!is_single_name(workflow_id) || !is_single_name(run_id))
        return std::nullopt;
    auto text = read_file_quietly(runs_dir(workflow_id) / (run_id + ".json"));
    if (!text)
        return std::nullopt;
    auto doc = parse_json(*text);
    if (!doc)
        return std::nullopt;
    // Valid JSON that does not describe a run also gives nothing, so callers cannot tell it from a
    // missing record.
    auto run = WorkflowRun::from_json(*doc);
    return run ? std::optional<WorkflowRun>(std::move(*run)) : std::nullopt;
}

std::vector<Json> WorkflowStore::list_runs(const std::string& workflow_id) const
{
    std::vector<Json> out;
    // Each call parses the cached texts anew, so the caller owns the documents and may change them
    // without affecting the cache.
    for (const ListedRunPtr& run : list_run_texts(workflow_id))
        if (auto doc = parse_json(run->json))
            out.push_back(std::move(*doc));
    return out;
}

std::vector<ListedRunPtr> WorkflowStore::list_run_texts(const std::string& workflow_id) const
{
    if (!is_single_name(workflow_id))
        return {};
    // The returned pointers share their texts with the cache and stay valid after it drops them.
    return caches_->runs.list(runs_dir(workflow_id));
}

Result<void> WorkflowStore::write_report(const std::string& workflow_id, const std::string& run_id,
                                         const std::string& text) const
{
    TRY(require_single_name("workflow id", workflow_id));
    TRY(require_single_name("run id", run_id));
    fs::path dir = runs_dir(workflow_id);
    TRY(rf_make_dir(dir));
    // The name does not end in ".json", so the run listing does not take a report for a record.
    return stores::atomic_write_text(dir / (run_id + ".report.md"), text);
}

std::string WorkflowStore::get_report(const std::string& workflow_id, const std::string& run_id) const
{
    if (!is_single_name(workflow_id) || !is_single_name(run_id))
        return {};
    auto text = read_file_quietly(runs_dir(workflow_id) / (run_id + ".report.md"));
    // Text that is not well-formed UTF-8 comes back empty, just like a missing report.
    if (!text || !utf8_well_formed(*text))
        return {};
    return std::move(*text);
}

}  // namespace pelunox::workflows
