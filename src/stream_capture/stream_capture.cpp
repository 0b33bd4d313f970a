#include "stream_capture/stream_capture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "core/fd_write.hpp"
#include "core/json/json_text.hpp"
#include "core/text/timestamp.hpp"
#include "core/text/utf8.hpp"
#include "events/bus.hpp"
#include "stores/files.hpp"

namespace pelunox::stream_capture {

namespace {

// Now in UTC with milliseconds: 2025-03-01T09:30:05.123Z.
std::string now_stamp()
{
    return timestamp::format_rfc3339(std::chrono::system_clock::now(), timestamp::Fraction::millis,
                                     timestamp::Offset::zulu);
}

int open_log(const fs::path& path)
{
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The whole file; empty when it is missing or unreadable.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string whole_log(const fs::path& dir) { return read_file(dir / kRotatedName) + read_file(dir / kFileName); }

// The "session_id" of a line of the log: empty for a line without a string
// one; nothing for a blank or broken line.
std::optional<std::string> session_of(std::string_view line)
{
    if (line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos)
        return std::nullopt;
    auto v = parse_json(line, {.allow_top_level_duplicates = true});
    if (!v)
        return std::nullopt;
    if (v->is_object())
        if (auto it = v->find("session_id"); it != v->end() && it->is_string())
            return it->get<std::string>();
    return std::string();
}

}  // namespace

void Capture::init(const fs::path& dir)
{
    std::lock_guard lock(mu_);
    if (!path_)
        path_ = dir / kFileName;
}

std::optional<fs::path> Capture::path() const
{
    std::lock_guard lock(mu_);
    return path_;
}

void Capture::append(std::string_view directory, std::string_view type, const Json& payload)
{
    // Written piece by piece: the bytes of the record built as one JSON
    // value and written compactly, without copying the event's payload into
    // such a value first (the copy and its freeing were most of a record's
    // cost to the thread that emits the event).
    std::string line;
    line.reserve(160 + directory.size() + type.size());
    line += R"({"ts":)";
    json_text::append_string(line, now_stamp());
    line += R"(,"kind":"backend_sse","session_id":)";
    json_text::append_string(line, directory);
    line += R"(,"event":)";
    json_text::append_string(line, type);
    line += R"(,"data":)";
    json_text::append_compact(line, payload);
    line += '}';
    write_line(std::move(line));
}

void Capture::append_frontend(const Json& value) { write_line(to_compact_json(value)); }

void Capture::forget_session(const fs::path& dir, std::string_view session_id)
{
    std::lock_guard lock(mu_);
    for (const auto& name : {kRotatedName, kFileName}) {
        const fs::path file = dir / name;
        const std::string text = read_file(file);
        std::string kept;
        bool dropped = false;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            std::string_view line = std::string_view(text).substr(at, end - at);
            std::string_view bare = line;
            while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r'))
                bare.remove_suffix(1);
            if (auto sid = session_of(bare); sid && *sid == session_id)
                dropped = true;
            else
                kept += line;
            at = end;
        }
        if (!dropped)
            continue;
        const fs::path fresh = dir / (std::string(name) + ".forget");
        int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        const bool written = write_all(fd, kept) && ::fsync(fd) == 0;
        ::close(fd);
        std::error_code ec;
        if (written)
            fs::rename(fresh, file, ec);
        if (!written || ec)
            fs::remove(fresh, ec);
    }
    // The next line goes to the file written anew.
    let_go();
}

Capture::~Capture() { let_go(); }

void Capture::let_go()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void Capture::write_line(std::string line)
{
    line += '\n';
    std::lock_guard lock(mu_);
    if (!path_)
        return;
    struct stat st {};
    // A file no longer linked (its folder removed, the log written anew by
    // another) takes no more lines: the log's path is opened again.
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || st.st_nlink == 0))
        let_go();
    if (fd_ < 0) {
        (void)stores::create_private_dir(path_->parent_path());
        fd_ = open_log(*path_);
        if (fd_ < 0 || ::fstat(fd_, &st) != 0)
            return let_go();
    }
    if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) + line.size() > max_bytes_) {
        let_go();
        std::error_code ec;
        fs::rename(*path_, path_->parent_path() / kRotatedName, ec);
        fd_ = open_log(*path_);
        if (fd_ < 0)
            return let_go();
    }
    write_all(fd_, line);
}

void install(events::EventBus& bus, std::shared_ptr<Capture> capture, fs::path data_dir)
{
    bus.set_recorder([capture = std::move(capture),
                      dir = std::move(data_dir)](std::string_view target, std::string_view type, const Json& data) {
        capture->init(dir);
        capture->append(target, type, data);
    });
}

std::string read_all(const fs::path& dir) { return whole_log(dir); }

std::string read_session(const fs::path& dir, std::string_view session_id)
{
    std::string out;
    for (const auto& name : {kRotatedName, kFileName}) {
        std::ifstream in(dir / name, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (auto sid = session_of(line); sid && *sid == session_id) {
                out += line;
                out += '\n';
            }
        }
    }
    return out;
}

Json stats(const fs::path& dir)
{
    std::string text = whole_log(dir);
    if (!utf8_well_formed(text))
        text.clear();
    uint64_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    if (!text.empty() && text.back() != '\n')
        ++lines;
    Json out = Json::object();
    out["path"] = (dir / kFileName).string();
    out["tmp_path"] = nullptr;
    out["lines"] = lines;
    out["bytes"] = static_cast<uint64_t>(text.size());
    return out;
}

void clear(const fs::path& dir)
{
    int fd = ::open((dir / kFileName).c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    std::error_code ec;
    fs::remove(dir / kRotatedName, ec);
}

}  // namespace pelunox::stream_capture
