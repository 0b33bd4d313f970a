#include "agent-core/src/content_filter.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <vector>

#include <git2.h>

#include "agent-core/src/beneath.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/repo.hpp"
#include "core/text/quote.hpp"
#include "platform/model_helpers.hpp"
#include "platform/process.hpp"

namespace pelunox::agent_core {
namespace {

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::optional<std::string> config_text(const AgentRepo& repo, const std::string& key)
{
    git_config* raw = nullptr;
    if (git2().repository_config(&raw, repo.raw()) != 0)
        return std::nullopt;
    ConfigPtr config(raw);
    git_buf value = GIT_BUF_INIT;
    if (git2().config_get_string_buf(&value, raw, key.c_str()) != 0)
        return std::nullopt;
    std::string text(value.ptr, value.size);
    git2().buf_dispose(&value);
    return text;
}

bool config_true(const std::optional<std::string>& text)
{
    if (!text)
        return false;
    std::string t = lower(*text);
    return t == "true" || t == "yes" || t == "on" || t == "1";
}

// The command with "%f" made the path in single quotes, as git quotes it,
// and "%%" a "%"; nothing for a path that no command line can carry.
std::optional<std::string> with_path(std::string_view command, std::string_view rel)
{
    const auto quoted = shell_quoted(rel);
    if (!quoted)
        return std::nullopt;
    std::string out;
    for (size_t i = 0; i < command.size(); ++i) {
        if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == 'f') {
            out += *quoted;
            ++i;
        } else if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            out += command[i];
        }
    }
    return out;
}

// A filter that exits before reading all its input must not end this
// process: SIGPIPE is held back on this thread while one is written to, and
// one it raised is taken before the mask is put back.
class PipeSignalHeld {
public:
    PipeSignalHeld()
    {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only_, &before_);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
    ~PipeSignalHeld()
    {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) && !sigismember(&before_, SIGPIPE)) {
            timespec none{0, 0};
            sigtimedwait(&pipe_only_, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }

private:
    sigset_t pipe_only_, before_;
};

struct RunResult {
    int status = -1;  // the exit status; -1 when it could not be started or was killed
    std::string out;
    std::string err;
    std::string refused;  // why it was not started at all; empty when it ran
};

// A filter's shell, started for the model's workspace as the model's own
// commands are: confined, or refused (naming the filter) where the manager's
// folders cannot be kept from it. The repository's configuration, and so the
// command, may be the model's.
Result<platform::Process> start_filter(const std::string& command, const std::string& folder, std::string_view what,
                                       bool with_stderr)
{
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", command};
    options.cwd = folder;
    options.stdin_mode = platform::Stdio::Pipe;
    options.stdout_mode = platform::Stdio::Pipe;
    options.stderr_mode = with_stderr ? platform::Stdio::Pipe : platform::Stdio::Inherit;
    return platform::spawn_for_model(std::move(options), what);
}

// Runs the command with the shell in the folder, feeding it `input` and
// collecting what it writes, as git runs a filter.
RunResult run_shell(const std::string& command, const std::string& folder, std::string_view input,
                    std::string_view what)
{
    PipeSignalHeld held;
    RunResult result;
    auto started = start_filter(command, folder, what, true);
    if (!started) {
        if (platform::unconfined_refusal())
            result.refused = started.error().message();
        return result;
    }
    platform::Process& child = *started;
    platform::UniqueFd in = child.take_stdin(), out = child.take_stdout(), err = child.take_stderr();
    // Written and read at once, so a filter that answers as it reads never
    // waits on a full pipe.
    int to_child = in.release();
    ::fcntl(to_child, F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    if (input.empty()) {
        ::close(to_child);
        to_child = -1;
    }
    int readers[2] = {out.release(), err.release()};
    std::string* sinks[2] = {&result.out, &result.err};
    char buffer[65536];
    while (to_child >= 0 || readers[0] >= 0 || readers[1] >= 0) {
        pollfd fds[3];
        int n = 0;
        int which[3];
        if (to_child >= 0) {
            fds[n] = {to_child, POLLOUT, 0};
            which[n++] = 2;
        }
        for (int r = 0; r < 2; ++r)
            if (readers[r] >= 0) {
                fds[n] = {readers[r], POLLIN, 0};
                which[n++] = r;
            }
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int k = 0; k < n; ++k) {
            if (!fds[k].revents)
                continue;
            if (which[k] == 2) {
                ssize_t w = ::write(to_child, input.data() + sent, input.size() - sent);
                if (w > 0)
                    sent += static_cast<size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
                    ::close(to_child);  // a filter that stops reading early still gets its end
                    to_child = -1;
                }
                continue;
            }
            const int r = which[k];
            ssize_t got = ::read(readers[r], buffer, sizeof buffer);
            if (got > 0) {
                sinks[r]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(readers[r]);
                readers[r] = -1;
            }
        }
    }
    if (to_child >= 0)
        ::close(to_child);
    for (int fd : readers)
        if (fd >= 0)
            ::close(fd);
    auto ended = child.reap();
    result.status = ended && ended->signal == 0 ? ended->code : -1;
    return result;
}

struct Stats {
    size_t nul = 0, lonecr = 0, lonelf = 0, crlf = 0, printable = 0, nonprintable = 0;
};

// git's count of a file's line endings and control characters.
Stats gather(std::string_view bytes)
{
    Stats s;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++s.crlf;
                ++i;
            } else {
                ++s.lonecr;
            }
            continue;
        }
        if (c == '\n') {
            ++s.lonelf;
            continue;
        }
        if (c == 127) {
            ++s.nonprintable;
        } else if (c < 32) {
            if (c == '\b' || c == '\t' || c == '\033' || c == '\014')
                ++s.printable;
            else if (c == 0)
                ++s.nul, ++s.nonprintable;
            else
                ++s.nonprintable;
        } else {
            ++s.printable;
        }
    }
    // A final DOS end-of-file character is not counted.
    if (!bytes.empty() && bytes.back() == '\032' && s.nonprintable > 0)
        --s.nonprintable;
    return s;
}

bool binary_stats(const Stats& s) { return s.lonecr || s.nul || (s.printable >> 7) < s.nonprintable; }

// git's pkt-line framing: four hex digits giving the length (themselves
// included), then the data; "0000" is a flush.
constexpr size_t max_packet_data = 65516;

std::string packet(std::string_view data)
{
    static constexpr char hex[] = "0123456789abcdef";
    const size_t n = data.size() + 4;
    std::string out{hex[(n >> 12) & 15], hex[(n >> 8) & 15], hex[(n >> 4) & 15], hex[n & 15]};
    out += data;
    return out;
}

std::string text_packet(std::string_view line) { return packet(std::string(line) + "\n"); }

constexpr std::string_view flush_packet = "0000";

constexpr unsigned can_clean = 1, can_smudge = 2, can_delay = 4;

// A filter that ends on its own when its input closes is given a moment to
// do so; one that does not is asked to end, then stopped with what it
// started.
void wait_or_kill(platform::Process& child, bool broken)
{
    using std::chrono::milliseconds;
    if (broken)
        child.terminate_group();
    auto ended = child.wait_exit(milliseconds(1000));
    if (!ended || !*ended) {
        child.terminate_group();
        ended = child.wait_exit(milliseconds(1000));
    }
    if (!ended || !*ended)
        child.kill_tree();
    (void)child.reap();
}

}  // namespace

struct FilterProcesses::Process {
    std::optional<platform::Process> child;
    int to = -1;    // its standard input
    int from = -1;  // its standard output
    unsigned capabilities = 0;
    std::string inbox;  // read and not yet taken
    size_t taken = 0;

    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Closing its input tells the filter to end, as git ends it.
    ~Process() { stop(false); }

    void stop(bool broken)
    {
        if (to >= 0)
            ::close(to);
        if (from >= 0)
            ::close(from);
        to = from = -1;
        if (child)
            wait_or_kill(*child, broken);
        child.reset();
    }

    // Writes all the bytes, taking in what the filter writes meanwhile so
    // that one answering early never waits on a full pipe.
    bool send(std::string_view bytes)
    {
        PipeSignalHeld held;
        size_t sent = 0;
        while (sent < bytes.size()) {
            pollfd fds[2] = {{to, POLLOUT, 0}, {from, POLLIN, 0}};
            if (::poll(fds, from >= 0 ? 2 : 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) {
                ssize_t w = ::write(to, bytes.data() + sent, bytes.size() - sent);
                if (w > 0)
                    sent += static_cast<size_t>(w);
                else if (w < 0 && errno != EAGAIN && errno != EINTR)
                    return false;
            }
            if (from >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) && !fill())
                from = (::close(from), -1);
        }
        return true;
    }

    // Reads what is there into the inbox; false at the end of the stream.
    bool fill()
    {
        char buffer[65536];
        for (;;) {
            ssize_t got = ::read(from, buffer, sizeof buffer);
            if (got > 0) {
                if (taken > 0 && taken == inbox.size())
                    inbox.clear(), taken = 0;
                inbox.append(buffer, static_cast<size_t>(got));
                return true;
            }
            if (got < 0 && errno == EINTR)
                continue;
            return false;
        }
    }

    enum class Got { Data, Flush, Broken };
    Got next(std::string& data)
    {
        auto want = [&](size_t n) {
            while (inbox.size() - taken < n)
                if (from < 0 || !fill())
                    return false;
            return true;
        };
        if (!want(4))
            return Got::Broken;
        size_t n = 0;
        for (size_t i = 0; i < 4; ++i) {
            const char c = inbox[taken + i];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0)
                return Got::Broken;
            n = n * 16 + static_cast<size_t>(digit);
        }
        if (n == 0) {
            taken += 4;
            return Got::Flush;
        }
        if (n < 4 || n > max_packet_data + 4 || !want(n))
            return Got::Broken;
        data.assign(inbox, taken + 4, n - 4);
        taken += n;
        return Got::Data;
    }

    // Text lines up to a flush, each without its line feed.
    std::optional<std::vector<std::string>> lines()
    {
        std::vector<std::string> out;
        for (std::string data;;) {
            switch (next(data)) {
            case Got::Flush:
                return out;
            case Got::Broken:
                return std::nullopt;
            case Got::Data:
                if (!data.empty() && data.back() == '\n')
                    data.pop_back();
                out.push_back(data);
            }
        }
    }

    // A status list up to its flush: its last "status=" wins, `status`
    // staying as it was when the list names none.
    bool read_status(std::string& status)
    {
        auto list = lines();
        if (!list)
            return false;
        for (const std::string& line : *list)
            if (line.starts_with("status="))
                status = line.substr(7);
        return true;
    }

    // Nothing when it cannot be started or its handshake fails; `broken`
    // set when it ended or wrote what is no packet meanwhile.
    // `refused` gets the reason when it is not started at all.
    static std::unique_ptr<Process> start(const std::string& command, const std::string& folder, std::string_view what,
                                          bool& broken, std::string& refused)
    {
        // In a session and group of its own, so that stopping it stops what
        // its shell started too.
        auto started = start_filter(command, folder, what, false);
        if (!started) {
            if (platform::unconfined_refusal())
                refused = started.error().message();
            return nullptr;
        }
        auto p = std::make_unique<Process>();
        p->to = started->take_stdin().release();
        p->from = started->take_stdout().release();
        p->child.emplace(std::move(*started));
        ::fcntl(p->to, F_SETFL, O_NONBLOCK);
        // The handshake: the welcome and version, then the capabilities
        // offered and those the filter takes up.
        if (!p->send(std::string(text_packet("git-filter-client")) + text_packet("version=2") +
                     std::string(flush_packet)))
            return broken = true, nullptr;
        auto welcome = p->lines();
        if (!welcome)
            return broken = true, nullptr;
        if (welcome->empty() || (*welcome)[0] != "git-filter-server" ||
            std::find(welcome->begin() + 1, welcome->end(), "version=2") == welcome->end())
            return nullptr;
        if (!p->send(text_packet("capability=clean") + text_packet("capability=smudge") +
                     text_packet("capability=delay") + std::string(flush_packet)))
            return broken = true, nullptr;
        auto taken = p->lines();
        if (!taken)
            return broken = true, nullptr;
        for (const std::string& line : *taken) {
            if (!line.starts_with("capability="))
                continue;
            const std::string name = line.substr(11);
            if (name == "clean")
                p->capabilities |= can_clean;
            else if (name == "smudge")
                p->capabilities |= can_smudge;
            else if (name == "delay")
                p->capabilities |= can_delay;
            else
                return broken = true, nullptr;  // one never offered, at which git stops
        }
        return p;
    }
};

FilterProcesses::FilterProcesses() = default;
FilterProcesses::~FilterProcesses() = default;

Result<std::string> ContentFilter::run_process(const std::string& rel, const std::string& command, bool cleaning,
                                               std::string_view bytes, bool& fatal, bool* delayed) const
{
    using Process = FilterProcesses::Process;
    std::lock_guard lock(processes_->mutex_);
    auto& running = processes_->running_;
    auto it = running.find(command);
    if (it == running.end()) {
        // One that cannot be started is tried again for the next path.
        std::string refused;
        auto started = Process::start(command, workdir_, "its process '" + command + "'", fatal, refused);
        // One this system will not run is refused whatever the filter's
        // `required`: passing the bytes through would hide that it never ran.
        if (!started && !refused.empty())
            return fatal = true, fail(refused);
        if (!started)
            return fail(fatal ? "its process ended or garbled its handshake" : "its process could not be started");
        it = running.emplace(command, std::move(started)).first;
    }
    Process& p = *it->second;
    const unsigned wanted = cleaning ? can_clean : can_smudge;
    const char* verb = cleaning ? "clean" : "smudge";
    if (!(p.capabilities & wanted))
        return fail(std::string("its process does not offer to ") + verb);
    // A checkout's smudge may be answered later, where the filter took up
    // the capability; nothing else is.
    const bool may_delay = delayed && !cleaning && (p.capabilities & can_delay);
    std::string request = text_packet(std::string("command=") + verb) + text_packet("pathname=" + rel) +
                          (may_delay ? text_packet("can-delay=1") : std::string()) + std::string(flush_packet);
    for (size_t at = 0; at < bytes.size(); at += max_packet_data)
        request += packet(bytes.substr(at, max_packet_data));
    request += flush_packet;
    std::string status;
    std::string answer;
    auto declined = [&]() -> Result<std::string> {
        if (status == "error")
            return fail("its process answered error");
        if (status == "abort") {
            // Not asked again for this kind of request.
            p.capabilities &= ~wanted;
            return fail("its process answered abort");
        }
        // The protocol broke: stopped, and started again for the next path.
        running.erase(it);
        return fail(status.empty() ? std::string("its process stopped answering")
                                   : "its process answered '" + status + "'");
    };
    if (!p.send(request) || !p.read_status(status))
        return declined();
    if (may_delay && status == "delayed") {
        *delayed = true;
        return std::string();
    }
    if (status != "success")
        return declined();
    for (std::string data;;) {
        const Process::Got got = p.next(data);
        if (got == Process::Got::Flush)
            break;
        if (got == Process::Got::Broken) {
            status.clear();
            return declined();
        }
        answer += data;
    }
    if (!p.read_status(status)) {
        status.clear();
        return declined();
    }
    if (status != "success")
        return declined();
    return answer;
}


std::string crlf_to_lf(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
            out += bytes[i];
    return out;
}

std::string lf_to_crlf(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 16);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            out += '\r';
        out += bytes[i];
    }
    return out;
}

bool looks_binary(std::string_view bytes) { return binary_stats(gather(bytes)); }

std::shared_ptr<const ContentFilter> ContentFilter::load(const AgentRepo& repo, bool attributes_seen)
{
    std::shared_ptr<ContentFilter> f(new ContentFilter());
    f->repo_ = &repo;
    f->processes_ = repo.filter_processes() ? repo.filter_processes() : std::make_shared<FilterProcesses>();
    if (auto workdir = repo.workdir())
        f->workdir_ = workdir->native();
    std::string autocrlf = lower(config_text(repo, "core.autocrlf").value_or(""));
    if (config_true(autocrlf))
        f->autocrlf_ = "true";
    else if (autocrlf == "input")
        f->autocrlf_ = "input";
    f->core_eol_ = lower(config_text(repo, "core.eol").value_or(""));
    if (auto symlinks = config_text(repo, "core.symlinks"))
        f->links_ = config_true(lower(*symlinks));
    bool attributes = attributes_seen || config_text(repo, "core.attributesfile").has_value();
    std::error_code ec;
    if (!f->workdir_.empty() && std::filesystem::exists(std::filesystem::path(f->workdir_) / ".gitattributes", ec))
        attributes = true;
    const char* common = git2().repository_commondir(repo.raw());
    if (common && std::filesystem::exists(std::filesystem::path(common) / "info" / "attributes", ec))
        attributes = true;
    f->active_ = !f->workdir_.empty() && (attributes || !f->autocrlf_.empty());
    return f;
}

ContentFilter::Rules ContentFilter::rules(const std::string& rel) const
{
    Rules r;
    if (!active_)
        return r;
    const char* names[] = {"text", "eol", "filter", "crlf"};
    const char* values[4] = {nullptr, nullptr, nullptr, nullptr};
    std::lock_guard lock(mutex_);
    if (git2().attr_get_many(values, repo_->raw(), GIT_ATTR_CHECK_FILE_THEN_INDEX, rel.c_str(), 4, names) != 0)
        return r;
    auto text_of = [](const char* v) {
        switch (git2().attr_value(v)) {
        case GIT_ATTR_VALUE_TRUE:
            return Text::Set;
        case GIT_ATTR_VALUE_FALSE:
            return Text::Unset;
        case GIT_ATTR_VALUE_STRING:
            return std::string_view(v) == "auto" ? Text::Auto : Text::Unspecified;
        default:
            return Text::Unspecified;
        }
    };
    r.text = text_of(values[0]);
    if (r.text == Text::Unspecified)
        r.text = text_of(values[3]);  // the older name of the same attribute
    if (git2().attr_value(values[1]) == GIT_ATTR_VALUE_STRING) {
        std::string_view eol = values[1];
        r.eol = eol == "crlf" ? Eol::Crlf : eol == "lf" ? Eol::Lf : Eol::Unspecified;
    }
    if (git2().attr_value(values[2]) == GIT_ATTR_VALUE_STRING)
        r.filter = values[2];
    return r;
}

namespace {

// git's line-ending action for a path: none (binary), or text or auto text
// with the ending the working file gets.
struct Action {
    bool convert = false;
    bool automatic = false;
    bool crlf_out = false;
};

}  // namespace

bool ContentFilter::converts(const std::string& rel) const
{
    if (!active_)
        return false;
    Rules r = rules(rel);
    return !r.filter.empty() || r.text == Text::Set || r.text == Text::Auto || r.eol != Eol::Unspecified ||
           (r.text == Text::Unspecified && !autocrlf_.empty());
}

namespace {

Action action_for(const ContentFilter::Rules& r, const std::string& autocrlf, const std::string& core_eol)
{
    using Text = ContentFilter::Text;
    using Eol = ContentFilter::Eol;
    Action a;
    if (r.text == Text::Unset)
        return a;
    const bool text_crlf = autocrlf == "true" || (autocrlf.empty() && core_eol == "crlf");
    if (r.text == Text::Auto) {
        a = {true, true, r.eol == Eol::Crlf || (r.eol == Eol::Unspecified && text_crlf)};
    } else if (r.eol != Eol::Unspecified) {
        a = {true, false, r.eol == Eol::Crlf};
    } else if (r.text == Text::Set) {
        a = {true, false, text_crlf};
    } else if (!autocrlf.empty()) {
        a = {true, true, autocrlf == "true"};
    }
    return a;
}

}  // namespace

ContentFilter::Driver ContentFilter::driver(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    auto it = drivers_.find(name);
    if (it == drivers_.end()) {
        const std::string key = "filter." + name + ".";
        Driver made;
        made.clean = config_text(*repo_, key + "clean").value_or("");
        made.smudge = config_text(*repo_, key + "smudge").value_or("");
        made.process = config_text(*repo_, key + "process");
        made.required = config_true(config_text(*repo_, key + "required"));
        it = drivers_.emplace(name, std::move(made)).first;
    }
    return it->second;
}

Result<std::string> ContentFilter::run_driver(const std::string& rel, const Rules& r, bool cleaning,
                                              std::string bytes, bool* delayed, bool strict) const
{
    const Driver d = driver(r.filter);
    const char* side = cleaning ? "clean" : "smudge";
    const std::string named = "the " + std::string(side) + " filter '" + r.filter + "' of " + rel;
    // A process, where one is configured, takes the place of both commands.
    if (d.process && !d.process->empty()) {
        bool fatal = false;
        auto answer = run_process(rel, *d.process, cleaning, bytes, fatal, delayed);
        if (answer && delayed && *delayed) {
            std::lock_guard lock(delayed_mutex_);
            delayed_[r.filter].push_back({rel, std::move(bytes)});
            return answer;
        }
        if (answer)
            return answer;
        // A process that offers no clean leaves the bytes as they are by
        // design; any other failure refuses bytes about to be stored.
        const bool not_offered = answer.error().message().starts_with("its process does not offer to");
        if (!d.required && !fatal && (!strict || not_offered))
            return bytes;  // as git, which passes the bytes through
        return fail(named + " failed: " + answer.error().message());
    }
    const std::string& command = d.process ? std::string() : cleaning ? d.clean : d.smudge;
    if (command.empty()) {
        // git passes the bytes through a filter it has no command for,
        // unless the filter is required.
        if (d.required)
            return fail(named + " is required but not configured (filter." + r.filter + "." + side + ")");
        return bytes;
    }
    const auto with = with_path(command, rel);
    if (!with)
        return fail(named + " failed: the path holds a NUL byte");
    const std::string& line = *with;
    RunResult ran = run_shell(line, workdir_, bytes, "its command '" + line + "'");
    if (!ran.refused.empty())
        return fail(named + " failed: " + ran.refused);
    if (ran.status == 0)
        return std::move(ran.out);
    if (!d.required && !strict)
        return bytes;  // as git, which warns and keeps the bytes
    std::string why = ran.status < 0 ? std::string("could not be run") : "exited with " + std::to_string(ran.status);
    return fail(named + " failed: " + why);
}

Result<std::string> ContentFilter::clean(const std::string& rel, std::string bytes) const
{
    return clean_with(rel, std::move(bytes), false);
}

Result<std::string> ContentFilter::clean_to_store(const std::string& rel, std::string bytes) const
{
    return clean_with(rel, std::move(bytes), true);
}

Result<std::string> ContentFilter::clean_with(const std::string& rel, std::string bytes, bool strict) const
{
    if (!active_)
        return bytes;
    const Rules r = rules(rel);
    if (!r.filter.empty())
        bytes = TRY(run_driver(rel, r, true, std::move(bytes), nullptr, strict));
    const Action a = action_for(r, autocrlf_, core_eol_);
    if (!a.convert || bytes.empty())
        return bytes;
    const Stats s = gather(bytes);
    if (!s.crlf || (a.automatic && (binary_stats(s) || recorded_with_cr(rel))))
        return bytes;
    return crlf_to_lf(bytes);
}

bool ContentFilter::recorded_with_cr(const std::string& rel) const
{
    // As git: a file its index records with a CR keeps its line endings
    // under an automatic conversion, so that it does not read as changed.
    std::lock_guard lock(mutex_);
    git_index* raw_index = nullptr;
    if (git2().repository_index(&raw_index, repo_->raw()) != 0)
        return false;
    IndexPtr index(raw_index);
    const git_index_entry* entry = git2().index_get_bypath(raw_index, rel.c_str(), 0);
    if (!entry)
        return false;
    git_odb* raw_odb = nullptr;
    if (git2().repository_odb(&raw_odb, repo_->raw()) != 0)
        return false;
    GitPtr<git_odb, &Libgit2::odb_free> odb(raw_odb);
    git_odb_object* raw_object = nullptr;
    if (git2().odb_read(&raw_object, raw_odb, &entry->id) != 0)
        return false;
    GitPtr<git_odb_object, &Libgit2::odb_object_free> object(raw_object);
    std::string_view data(static_cast<const char*>(git2().odb_object_data(raw_object)), git2().odb_object_size(raw_object));
    return data.find('\r') != std::string_view::npos;
}

Result<std::string> ContentFilter::smudge(const std::string& rel, std::string bytes) const
{
    return smudge_with(rel, std::move(bytes), nullptr);
}

Result<std::optional<std::string>> ContentFilter::smudge_or_delay(const std::string& rel, std::string bytes) const
{
    bool delayed = false;
    std::string answer = TRY(smudge_with(rel, std::move(bytes), &delayed));
    if (delayed)
        return std::nullopt;
    return answer;
}

Result<std::string> ContentFilter::smudge_with(const std::string& rel, std::string bytes, bool* delayed) const
{
    if (!active_)
        return bytes;
    const Rules r = rules(rel);
    const Action a = action_for(r, autocrlf_, core_eol_);
    if (a.convert && a.crlf_out && !bytes.empty()) {
        const Stats s = gather(bytes);
        const bool keep = !s.lonelf || (a.automatic && (s.lonecr || s.crlf || binary_stats(s)));
        if (!keep)
            bytes = lf_to_crlf(bytes);
    }
    if (!r.filter.empty())
        bytes = TRY(run_driver(rel, r, false, std::move(bytes), delayed));
    return bytes;
}

Result<std::vector<std::string>> ContentFilter::available_blobs(const std::string& command) const
{
    using Process = FilterProcesses::Process;
    std::lock_guard lock(processes_->mutex_);
    auto& running = processes_->running_;
    auto it = running.find(command);
    if (it == running.end())
        return fail("its process is gone");
    Process& p = *it->second;
    std::vector<std::string> out;
    std::string status;
    std::optional<std::vector<std::string>> listed;
    if (!p.send(text_packet("command=list_available_blobs") + std::string(flush_packet)) ||
        !(listed = p.lines()) || !p.read_status(status)) {
        running.erase(it);
        return fail("its process stopped answering");
    }
    if (status != "success")
        return fail("its process answered '" + status + "' when asked for the files it has ready");
    for (const std::string& line : *listed)
        if (line.starts_with("pathname="))
            out.push_back(line.substr(9));
    return out;
}

Result<void> ContentFilter::finish_delayed(const DelayedWriter& write) const
{
    std::map<std::string, std::vector<Delayed>> pending;
    {
        std::lock_guard lock(delayed_mutex_);
        pending.swap(delayed_);
    }
    for (auto& [name, paths] : pending) {
        const Driver d = driver(name);
        if (!d.process)
            continue;
        const std::string& command = *d.process;
        auto answer_with = [&](const std::string& rel, Result<std::string> answer, bool fatal,
                               std::string& sent) -> Result<void> {
            if (!answer && (d.required || fatal))
                return fail("the smudge filter '" + name + "' of " + rel + " failed: " + answer.error().message());
            // A filter that is not required and fails leaves the bytes as
            // they are, as git does.
            return write(rel, answer ? std::move(*answer) : std::move(sent));
        };
        // Asked which it has ready until it lists none, as git asks; each
        // path listed is asked for again without its bytes, which the
        // filter holds.
        for (;;) {
            auto ready = available_blobs(command);
            if (!ready || ready->empty())
                break;
            for (const std::string& rel : *ready) {
                auto at = std::find_if(paths.begin(), paths.end(), [&](const Delayed& p) { return p.rel == rel; });
                if (at == paths.end())
                    continue;  // never delayed: git passes over it too
                bool fatal = false;
                auto answer = run_process(rel, command, false, std::string_view(), fatal);
                TRY(answer_with(rel, std::move(answer), fatal, at->sent));
                paths.erase(at);
            }
        }
        // What it never listed is asked for once more with its bytes and
        // without leave to answer later, so that it is written all the
        // same: git leaves such a file deleted, saying only that it "was
        // not filtered properly", and its checkout succeeds.
        for (Delayed& left : paths) {
            bool fatal = false;
            auto answer = run_process(left.rel, command, false, left.sent, fatal);
            TRY(answer_with(left.rel, std::move(answer), fatal, left.sent));
        }
    }
    return ok();
}

}  // namespace pelunox::agent_core
