/*
 * Loads the settings from a TOML file and reports faults in it without repeating itself.
 * Config::load finds the path, load_from reads and checks the bytes, parse passes each known table
 * to its own reader, and note_load_outcome then logs a new fault and tells the reporter. The
 * readers return errors as Result values, and the first one ends the whole load, so a caller gets
 * either a complete Config or none. The last fault and the reporter are the state shared between
 * calls, guarded by one mutex.
 */
#include "condense/src/core/config.hpp"

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "condense/src/core/text.hpp"
#include "condense/src/core/toml_record.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"

namespace pelunox::condense {

using tomlrec::Field;
using tomlrec::Record;

// These lists apply when the file has no filters table. A table that is present replaces both of
// them and adds nothing to them.
FilterConfig FilterConfig::defaults()
{
    return FilterConfig{{".git", "node_modules", "target", "__pycache__", ".venv", "vendor"},
                        {"*.lock", "*.min.js", "*.min.css"}};
}

namespace {

// Upper bounds for as_uint; the first one matches the 32-bit width of history_days.
constexpr uint64_t kU32 = 0xFFFFFFFFull;
constexpr uint64_t kU64 = UINT64_MAX;

Result<TrackingConfig> read_tracking(const toml::node& node)
{
    // The flag tells whether a key is required. Slots of required keys are dereferenced without a
    // test below, those of optional keys are tested first, and the indexes passed to at() follow
    // the order of this array.
    static constexpr std::array<Field, 3> f{{{"enabled", true}, {"history_days", true}, {"database_path", false}}};
    auto r = TRY(Record::read(node, "struct TrackingConfig", f, 3, false));
    TrackingConfig c;
    c.enabled = TRY(tomlrec::as_bool(*r.at(0), "enabled"));
    // The bound makes the cast lossless; without it 4294967296 would become 0.
    c.history_days = static_cast<uint32_t>(TRY(tomlrec::as_uint(*r.at(1), "history_days", kU32)));
    if (r.at(2))
        c.database_path = TRY(tomlrec::as_string(*r.at(2), "database_path"));
    return c;
}

// A display table has to give all three keys. The defaults in the struct serve for a missing
// table, not for single missing keys.
Result<DisplayConfig> read_display(const toml::node& node)
{
    static constexpr std::array<Field, 3> f{{{"colors", true}, {"emoji", true}, {"max_width", true}}};
    auto r = TRY(Record::read(node, "struct DisplayConfig", f, 3, false));
    DisplayConfig c;
    c.colors = TRY(tomlrec::as_bool(*r.at(0), "colors"));
    c.emoji = TRY(tomlrec::as_bool(*r.at(1), "emoji"));
    c.max_width = TRY(tomlrec::as_uint(*r.at(2), "max_width", kU64));
    return c;
}

Result<FilterConfig> read_filters(const toml::node& node)
{
    static constexpr std::array<Field, 2> f{{{"ignore_dirs", true}, {"ignore_files", true}}};
    auto r = TRY(Record::read(node, "struct FilterConfig", f, 2, false));
    FilterConfig c;
    c.ignore_dirs = TRY(tomlrec::as_string_list(*r.at(0), "ignore_dirs"));
    c.ignore_files = TRY(tomlrec::as_string_list(*r.at(1), "ignore_files"));
    return c;
}

Result<TeeMode> read_tee_mode(const toml::node& node)
{
    auto s = node.as_string();
    if (!s)
        return fail(fmt::format("`mode`: invalid type: {}, expected enum TeeMode", tomlrec::type_name(node)));
    // The comparison is exact, so "Failures" with a capital letter is an unknown variant.
    const std::string& v = s->get();
    if (v == "failures")
        return TeeMode::Failures;
    if (v == "always")
        return TeeMode::Always;
    if (v == "never")
        return TeeMode::Never;
    return fail(fmt::format("`mode`: unknown variant `{}`, expected one of `failures`, `always`, `never`", v));
}

Result<TeeConfig> read_tee(const toml::node& node)
{
    static constexpr std::array<Field, 5> f{
        {{"enabled", true}, {"mode", true}, {"max_files", true}, {"max_file_size", true}, {"directory", false}}};
    auto r = TRY(Record::read(node, "struct TeeConfig", f, 5, false));
    TeeConfig c;
    c.enabled = TRY(tomlrec::as_bool(*r.at(0), "enabled"));
    c.mode = TRY(read_tee_mode(*r.at(1)));
    c.max_files = TRY(tomlrec::as_uint(*r.at(2), "max_files", kU64));
    c.max_file_size = TRY(tomlrec::as_uint(*r.at(3), "max_file_size", kU64));
    if (r.at(4))
        c.directory = TRY(tomlrec::as_string(*r.at(4), "directory"));
    return c;
}

Result<TelemetryConfig> read_telemetry(const toml::node& node)
{
    static constexpr std::array<Field, 3> f{
        {{"enabled", true}, {"consent_given", false}, {"consent_date", false}}};
    auto r = TRY(Record::read(node, "struct TelemetryConfig", f, 1, false));
    TelemetryConfig c;
    c.enabled = TRY(tomlrec::as_bool(*r.at(0), "enabled"));
    // An absent key leaves the optional empty, which readers of the setting can tell apart from an
    // explicit false.
    if (r.at(1))
        c.consent_given = TRY(tomlrec::as_bool(*r.at(1), "consent_given"));
    if (r.at(2))
        c.consent_date = TRY(tomlrec::as_string(*r.at(2), "consent_date"));
    return c;
}

// Neither key is required here, so an empty hooks table is valid and gives two empty lists.
Result<HooksConfig> read_hooks(const toml::node& node)
{
    static constexpr std::array<Field, 2> f{{{"exclude_commands", false}, {"transparent_prefixes", false}}};
    auto r = TRY(Record::read(node, "struct HooksConfig", f, 0, false));
    HooksConfig c;
    if (r.at(0))
        c.exclude_commands = TRY(tomlrec::as_string_list(*r.at(0), "exclude_commands"));
    if (r.at(1))
        c.transparent_prefixes = TRY(tomlrec::as_string_list(*r.at(1), "transparent_prefixes"));
    return c;
}

Result<LimitsConfig> read_limits(const toml::node& node)
{
    static constexpr std::array<Field, 5> f{{{"grep_max_results", true},
                                             {"grep_max_per_file", true},
                                             {"status_max_files", true},
                                             {"status_max_untracked", true},
                                             {"passthrough_max_chars", true}}};
    auto r = TRY(Record::read(node, "struct LimitsConfig", f, 5, false));
    LimitsConfig c;
    c.grep_max_results = TRY(tomlrec::as_uint(*r.at(0), "grep_max_results", kU64));
    c.grep_max_per_file = TRY(tomlrec::as_uint(*r.at(1), "grep_max_per_file", kU64));
    c.status_max_files = TRY(tomlrec::as_uint(*r.at(2), "status_max_files", kU64));
    c.status_max_untracked = TRY(tomlrec::as_uint(*r.at(3), "status_max_untracked", kU64));
    c.passthrough_max_chars = TRY(tomlrec::as_uint(*r.at(4), "passthrough_max_chars", kU64));
    return c;
}

// The mutex guards both last and reporter, since loads and set_config_fault_reporter may run on
// different threads.
struct FaultState {
    std::mutex mu;
    std::string last;  // the fault reported last; empty after a clean load
    std::function<void(const std::string&)> reporter;
};

FaultState& faults()
{
    // Being local to the function, the state is built on first use, and C++ makes that
    // initialization thread-safe.
    static FaultState s;
    return s;
}

void note_load_outcome(const std::filesystem::path& path, const Result<Config>& r)
{
    auto& s = faults();
    std::function<void(const std::string&)> reporter;
    std::string text;
    {
        std::lock_guard lock(s.mu);
        if (r) {
            // Forgetting the fault after a clean load means that the same fault is reported again
            // if it comes back later.
            s.last.clear();
            return;
        }
        text = fmt::format("condenser config {} is not used: {}", path.string(), r.error().to_string());
        // Compares with the latest fault only: the sequence A, A, B, A is reported as A, B, A.
        if (text == s.last)
            return;
        s.last = text;
        // Copied so that it can be called after the lock is released. A reporter that loads the
        // configuration or sets a new reporter would otherwise block on the mutex its own thread
        // holds.
        reporter = s.reporter;
    }
    log::line("", fmt::format("condense: warning: {} (no excluded commands or prefixes, no tee files)", text));
    if (reporter)
        reporter(text);
}

}  // namespace

// Tables that are absent keep the defaults of Config. The tables are read in this order, so with
// two faulty ones the error names the earlier.
Result<Config> Config::parse(std::string_view text)
{
    auto doc = TRY(tomlrec::parse_document(text));
    Config c;
    if (auto n = doc.get("tracking"))
        c.tracking = TRY_CTX(read_tracking(*n), "tracking");
    if (auto n = doc.get("display"))
        c.display = TRY_CTX(read_display(*n), "display");
    if (auto n = doc.get("filters"))
        c.filters = TRY_CTX(read_filters(*n), "filters");
    if (auto n = doc.get("tee"))
        c.tee = TRY_CTX(read_tee(*n), "tee");
    if (auto n = doc.get("telemetry"))
        c.telemetry = TRY_CTX(read_telemetry(*n), "telemetry");
    if (auto n = doc.get("hooks"))
        c.hooks = TRY_CTX(read_hooks(*n), "hooks");
    if (auto n = doc.get("limits"))
        c.limits = TRY_CTX(read_limits(*n), "limits");
    return c;
}

Result<Config> Config::load_from(const std::filesystem::path& path)
{
    struct stat st{};
    // Asked before opening, so that a missing file gives defaults while one that exists but cannot
    // be opened is an error below.
    if (::stat(path.c_str(), &st) != 0)
        return Config{};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    if (in)
        ss << in.rdbuf();
    // The folder test is separate because opening a folder as a stream can succeed on some
    // systems. An empty file passes: copying nothing sets the fail state of ss, not of in.
    if (!in || in.bad() || S_ISDIR(st.st_mode))
        return fail(fmt::format("cannot read {}", path.string()));
    std::string text = ss.str();
    // TOML text has to be UTF-8, so other bytes are refused here with a message that names the
    // file.
    if (!utils::is_valid_utf8(text))
        return fail(fmt::format("{} is not valid UTF-8", path.string()));
    return parse(text);
}

Result<Config> Config::load()
{
    auto path = get_config_path();
    auto r = load_from(path);
    // Called for successes too, because a clean load is what resets the remembered fault.
    note_load_outcome(path, r);
    return r;
}

std::filesystem::path get_config_path()
{
    auto base = paths::config_home().value_or(std::filesystem::path("."));
    return base / "condense" / "config.toml";
}

// Set the reporter before the first load: a fault seen earlier is not replayed, and while it stays
// the same it counts as already reported. An empty function turns the reporting off and leaves the
// log line.
void set_config_fault_reporter(std::function<void(const std::string&)> reporter)
{
    auto& s = faults();
    std::lock_guard lock(s.mu);
    s.reporter = std::move(reporter);
}

}  // namespace pelunox::condense
