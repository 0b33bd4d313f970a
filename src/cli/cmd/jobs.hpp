#pragma once
// The jobs subcommand: records of tracked and repeating jobs, one small file
// each in "ai/jobs" of the data directory, and their listing. It only
// records; nothing runs the jobs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::cli::cmd {

// "30m", "2h", "1d", "45s" or "45" in seconds; nothing when invalid.
std::optional<std::uint64_t> parse_interval(std::string_view text);

struct JobArgs {
    std::vector<std::string> task_words;
    std::optional<std::uint64_t> every;
};
JobArgs scan_job_args(const std::vector<std::string>& words);

// The four lines of a record file.
std::string job_record(const std::string& id, std::optional<std::uint64_t> every, const std::string& task);

// The task written as a JSON string literal that is valid TOML as well
// (every control character and DEL escaped as \uXXXX).
std::string toml_json_string(std::string_view text);

int list_jobs();

}  // namespace pelunox::cli::cmd
