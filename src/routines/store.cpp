#include "routines/store.hpp"

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "stores/file_mutex.hpp"
#include "stores/files.hpp"
#include "workflows/cron.hpp"

namespace pelunox::routines {

namespace {

// The stored list; nothing when the file is missing; an error when it exists
// but does not read as a routine list.
Result<std::optional<std::vector<Routine>>> read_routine_file(const fs::path& path)
{
    auto text = TRY(stores::read_text_file(path));
    if (!text)
        return std::optional<std::vector<Routine>>{};
    if (!utf8_well_formed(*text))
        return fail("not valid UTF-8");
    return std::optional<std::vector<Routine>>(TRY(parse_file_text(*text)));
}

// The list under the caller's lock: empty when missing; an unreadable file is
// set aside first. An error only when it could not be set aside.
Result<std::vector<Routine>> load_locked(const fs::path& path)
{
    auto read = read_routine_file(path);
    if (read)
        return read->value_or(std::vector<Routine>{});
    if (stores::set_aside_corrupt(path, read.error().to_string()).empty())
        return fail(fmt::format("cannot read {} and cannot set it aside", path.string()));
    return std::vector<Routine>{};
}

}  // namespace

fs::path routines_path(const fs::path& data_dir) { return data_dir / "data" / "routines.json"; }

std::string file_text(const std::vector<Routine>& list)
{
    Json array = Json::array();
    for (const auto& r : list)
        array.push_back(r.to_json());
    return to_pretty_json(array);
}

Result<std::vector<Routine>> parse_file_text(std::string_view text)
{
    Json doc = TRY(parse_json(text));
    if (!doc.is_array())
        return fail(std::string("expected an array of routines, found ") + std::string(json_type_name(doc)));
    std::vector<Routine> out;
    out.reserve(doc.size());
    for (std::size_t i = 0; i < doc.size(); ++i) {
        auto r = Routine::from_json(doc[i]);
        if (!r)
            return fail(fmt::format("routine {}: {}", i, r.error().to_string()));
        out.push_back(std::move(*r));
    }
    return out;
}

std::vector<Routine> load(const fs::path& data_dir)
{
    const fs::path path = routines_path(data_dir);
    std::lock_guard lock(stores::file_mutex(path));
    auto file_lock = stores::FileLock::acquire(path);
    auto list = load_locked(path);
    return list ? std::move(*list) : std::vector<Routine>{};
}

std::vector<Routine> load_all(const fs::path& data_dir) { return load(data_dir); }

Result<void> save(const fs::path& data_dir, const std::vector<Routine>& list)
{
    const fs::path path = routines_path(data_dir);
    std::lock_guard lock(stores::file_mutex(path));
    auto file_lock = TRY(stores::FileLock::acquire(path));
    return stores::atomic_write_text(path, file_text(list));
}

Result<void> update(const fs::path& data_dir, const std::function<Change(std::vector<Routine>&)>& change)
{
    const fs::path path = routines_path(data_dir);
    std::lock_guard lock(stores::file_mutex(path));
    auto file_lock = TRY(stores::FileLock::acquire(path));
    auto list = TRY(load_locked(path));
    if (change(list) == Change::Keep)
        return {};
    if (auto written = stores::atomic_write_text(path, file_text(list)); !written)
        return fail(fmt::format("cannot write {}: {}", path.string(), written.error().to_string()));
    return {};
}

bool valid_cron(std::string_view cron)
{
    if (cron.empty())
        return false;
    return workflows::scheduler::next_fire_iso(cron, std::chrono::system_clock::now()).has_value();
}

std::string compute_next_run(std::string_view cron, std::chrono::system_clock::time_point now)
{
    return workflows::scheduler::next_fire_iso(cron, now).value_or("");
}

}  // namespace pelunox::routines
