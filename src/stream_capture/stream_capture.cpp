#include "stream_capture/stream_capture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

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

// The captures of this process that have a folder, for whoever reads or
// changes a folder's log to wait for their writes first.
struct Captures {
    std::mutex mu;
    std::vector<Capture*> all;
};

Captures& captures()
{
    static Captures* c = new Captures;  // never freed: captures may go at exit
    return *c;
}

// Writes what the captures hold back, then returns: every one of them, as a
// folder may be named in more than one way (a process has one, the data
// directory's).
void flush_captures_of(const fs::path&)
{
    auto& c = captures();
    std::lock_guard lock(c.mu);  // no capture goes meanwhile
    for (Capture* capture : c.all)
        capture->flush();
}

}  // namespace

void Capture::init(const fs::path& dir)
{
    {
        std::lock_guard lock(mu_);
        if (path_)
            return;
        path_ = dir / kFileName;
    }
    // What a process that ends without letting its captures go handed in
    // is written before it ends.
    static const bool at_exit = std::atexit([] { flush_captures_of({}); }) == 0;
    (void)at_exit;
    auto& c = captures();
    std::lock_guard lock(c.mu);
    c.all.push_back(this);
}

void Capture::flush()
{
    std::unique_lock lock(mu_);
    if (queued_.empty() && !writing_)
        return;
    hurry_ = true;
    wake_.notify_one();
    written_.wait(lock, [this] { return queued_.empty() && !writing_; });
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
    // The session's lines still on their way go too.
    flush_captures_of(dir);
    std::lock_guard lock(file_mu_);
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

Capture::~Capture()
{
    {
        auto& c = captures();
        std::lock_guard lock(c.mu);
        std::erase(c.all, this);
    }
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        wake_.notify_one();
    }
    if (writer_.joinable())
        writer_.join();  // it writes what is left first
    let_go();
}

void Capture::let_go()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void Capture::write_line(std::string line)
{
    line += '\n';
    std::unique_lock lock(mu_);
    if (!path_)
        return;
    if (!writer_.joinable())
        writer_ = std::thread([this] { writer_loop(); });
    if (queued_bytes_ > kMostQueued) {
        hurry_ = true;
        wake_.notify_one();
        written_.wait(lock, [this] { return queued_bytes_ <= kMostQueued || stopping_; });
    }
    queued_bytes_ += line.size();
    queued_.push_back(std::move(line));
    // A writer gathering lines takes this one with them; only one asleep
    // until a line comes is woken.
    if (idle_) {
        idle_ = false;
        wake_.notify_one();
    }
}

void Capture::writer_loop()
{
    std::vector<std::string> lines;
    std::unique_lock lock(mu_);
    for (;;) {
        if (queued_.empty()) {
            if (stopping_)
                return;
            idle_ = true;
            wake_.wait(lock, [this] { return !queued_.empty() || stopping_; });
            idle_ = false;
            continue;
        }
        // The lines of the next few milliseconds go in the same write.
        if (!hurry_ && !stopping_)
            wake_.wait_for(lock, kGather, [this] { return hurry_ || stopping_; });
        hurry_ = false;
        lines.swap(queued_);
        queued_bytes_ = 0;
        writing_ = true;
        const fs::path path = *path_;
        lock.unlock();
        write_lines(path, lines);
        lines.clear();
        lock.lock();
        writing_ = false;
        written_.notify_all();
    }
}

void Capture::write_lines(const fs::path& path, const std::vector<std::string>& lines)
{
    std::lock_guard lock(file_mu_);
    struct stat st {};
    // A file no longer linked (its folder removed, the log written anew by
    // another) takes no more lines: the log's path is opened again.
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || st.st_nlink == 0))
        let_go();
    if (fd_ < 0) {
        (void)stores::create_private_dir(path.parent_path());
        fd_ = open_log(path);
        if (fd_ < 0 || ::fstat(fd_, &st) != 0)
            return let_go();
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    std::string out;
    auto write_out = [&] {
        if (!out.empty())
            write_all(fd_, out);
        size += out.size();
        out.clear();
    };
    for (const auto& line : lines) {
        if (size + out.size() > 0 && size + out.size() + line.size() > max_bytes_) {
            write_out();
            let_go();
            std::error_code ec;
            fs::rename(path, path.parent_path() / kRotatedName, ec);
            fd_ = open_log(path);
            if (fd_ < 0)
                return let_go();
            size = 0;
        }
        out += line;
    }
    write_out();
}

void install(events::EventBus& bus, std::shared_ptr<Capture> capture, fs::path data_dir)
{
    bus.set_recorder([capture = std::move(capture),
                      dir = std::move(data_dir)](std::string_view target, std::string_view type, const Json& data) {
        capture->init(dir);
        capture->append(target, type, data);
    });
}

std::string read_all(const fs::path& dir)
{
    flush_captures_of(dir);
    return whole_log(dir);
}

std::string read_session(const fs::path& dir, std::string_view session_id)
{
    flush_captures_of(dir);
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
    flush_captures_of(dir);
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
    flush_captures_of(dir);
    int fd = ::open((dir / kFileName).c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    std::error_code ec;
    fs::remove(dir / kRotatedName, ec);
}

}  // namespace pelunox::stream_capture
