#pragma once
// The converter's logging facade: warnings and debug lines with a target
// ("dedevi::package::xml"). Warnings go to standard error through log::line;
// debug lines only when PELUNOX_DEDEVI_DEBUG is set. A test can capture both
// on its thread with a LogCapture.

#include <string>
#include <string_view>
#include <vector>

namespace pelunox::dedevi::logging {

enum class Level { Warn, Debug };

struct Record {
    Level level;
    std::string target;
    std::string text;
};

void emit(Level level, std::string_view target, std::string_view text);
void warn(std::string_view target, std::string_view text);
void debug(std::string_view target, std::string_view text);
bool debug_enabled();

// While alive, records of this thread are collected here instead of written.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    const std::vector<Record>& records() const { return records_; }
    size_t count(Level level, std::string_view text_prefix) const;

private:
    friend void emit(Level, std::string_view, std::string_view);
    std::vector<Record> records_;
    LogCapture* previous_;
};

}  // namespace pelunox::dedevi::logging
