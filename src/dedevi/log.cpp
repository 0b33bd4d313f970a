/*
 * Sends messages to the process log, or to the LogCapture open on the calling thread. Captures
 * nest: each one remembers the one before it and puts it back when destroyed, so they must end in
 * reverse order and on the thread that opened them.
 */
#include "dedevi/log.hpp"

#include <cstdlib>

#include "core/log.hpp"

namespace pelunox::dedevi::logging {

namespace {
// The capture open on this thread, set and put back by LogCapture.
thread_local LogCapture* current_capture = nullptr;
}

void emit(Level level, std::string_view target, std::string_view text)
{
    // Comes before the level test, so a capture records debug messages whatever the environment
    // says.
    if (current_capture) {
        current_capture->records_.push_back({level, std::string(target), std::string(text)});
        return;
    }
    if (level == Level::Debug && !debug_enabled())
        return;
    log::line(target, text);
}

void warn(std::string_view target, std::string_view text) { emit(Level::Warn, target, text); }

void debug(std::string_view target, std::string_view text) { emit(Level::Debug, target, text); }

bool debug_enabled()
{
    // The environment is read once, at the first call; later changes have no effect.
    static const bool enabled = std::getenv("PELUNOX_DEDEVI_DEBUG") != nullptr;
    return enabled || current_capture != nullptr;
}

LogCapture::LogCapture() : previous_(current_capture) { current_capture = this; }

LogCapture::~LogCapture() { current_capture = previous_; }

size_t LogCapture::count(Level level, std::string_view text_prefix) const
{
    size_t n = 0;
    for (const auto& r : records_)
        if (r.level == level && std::string_view(r.text).starts_with(text_prefix))
            ++n;
    return n;
}

}  // namespace pelunox::dedevi::logging
