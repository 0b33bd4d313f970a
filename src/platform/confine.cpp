#include "platform/confine.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/path_within.hpp"
#include "core/paths.hpp"
#include "platform/child_watch.hpp"
#include "platform/confine_gate.hpp"
#include "platform/private_files.hpp"
#include <dirent.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>

namespace pelunox::platform::confine {

namespace fs = std::filesystem;

namespace {

// A child forked here without exec holds copies of every descriptor of the
// manager: the data folder's lock and the listening sockets among them. If
// the manager died while such a child still ran, a manager started at once
// would find its lock held and its port taken. Each such child first closes
// all but the descriptors it needs (without allocating: it is a child of a
// process with threads).
void close_range_from(unsigned first, unsigned last)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, last, 0u) == 0)
        return;
#endif
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const unsigned bound = open_max > 0 && open_max < 65536 ? static_cast<unsigned>(open_max) : 65536u;
    for (unsigned fd = first; fd <= last && fd < bound; ++fd)
        ::close(static_cast<int>(fd));
}

void close_all_but(int a, int b = -1, int c = -1, int d = -1)
{
    int keep[4] = {a, b, c, d};
    std::sort(keep, keep + 4);
    unsigned from = 3;
    for (int k : keep) {
        if (k < 0 || static_cast<unsigned>(k) < from)
            continue;
        if (static_cast<unsigned>(k) > from)
            close_range_from(from, static_cast<unsigned>(k) - 1);
        from = static_cast<unsigned>(k) + 1;
    }
    close_range_from(from, ~0U);
}

// The kernel's Landlock interface, spelled out here: the C headers of older
// systems lack the network and scope parts.
struct RulesetAttr {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;
    std::uint64_t scoped;
};

struct __attribute__((packed)) PathBeneathAttr {
    std::uint64_t allowed_access;
    std::int32_t parent_fd;
};

struct NetPortAttr {
    std::uint64_t allowed_access;
    std::uint64_t port;
};

constexpr unsigned kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;
constexpr int kRuleNetPort = 2;
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

// The right to reach a Unix socket by its path (connect(), and a datagram
// sent to it), where the kernel knows it: asked of the kernel itself, which
// refuses a ruleset naming a right it does not know.
constexpr std::uint64_t kResolveUnix = 1ULL << 16;
bool resolves_unix()
{
    static const bool known = [] {
        RulesetAttr attr{};
        attr.handled_access_fs = kResolveUnix;
        int fd = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof(std::uint64_t), 0u));
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }();
    return known;
}

// Every file right the ABI knows: 13 rights at 1, REFER at 2, TRUNCATE at 3,
// IOCTL_DEV at 5, and the Unix sockets' where the kernel has it.
std::uint64_t fs_rights(int abi)
{
    std::uint64_t all = (1ULL << 13) - 1;
    if (abi >= 2)
        all |= 1ULL << 13;
    if (abi >= 3)
        all |= 1ULL << 14;
    if (abi >= 5)
        all |= 1ULL << 15;
    if (abi >= 1 && resolves_unix())
        all |= kResolveUnix;
    return all;
}

int create_ruleset(const RulesetAttr* attr, size_t size, unsigned flags)
{
    return static_cast<int>(::syscall(SYS_landlock_create_ruleset, attr, size, flags));
}

int add_rule(int fd, int type, const void* attr)
{
    return static_cast<int>(::syscall(SYS_landlock_add_rule, fd, type, attr, 0u));
}

bool within(const fs::path& outer, const fs::path& inner);

// The rights of the file rules.
constexpr std::uint64_t kExecute = 1ULL << 0;
constexpr std::uint64_t kWriteFile = 1ULL << 1;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
constexpr std::uint64_t kTruncate = 1ULL << 14;
constexpr std::uint64_t kIoctlDev = 1ULL << 15;

std::uint64_t read_rights(int abi) { return fs_rights(abi) & (kExecute | kReadFile | kReadDir | kIoctlDev); }
std::uint64_t write_rights(int abi) { return fs_rights(abi) & ~read_rights(abi); }
// The rights a rule on a file (not a folder) may hold.
std::uint64_t file_rights(int abi)
{
    return fs_rights(abi) & (kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev | kResolveUnix);
}

// A ruleset of a confined child, built in the parent before the fork: few
// rules, so that the kernel's copy at the restriction costs next to
// nothing.
class RuleBuilder {
public:
    // `handled`: the rights the ruleset decides (0: every file right, and
    // the scopes); the others it leaves to the layers beside it.
    RuleBuilder(int abi, std::string& why, std::uint64_t handled = 0) : abi_(abi), why_(why)
    {
        RulesetAttr attr{};
        attr.handled_access_fs = handled ? handled : fs_rights(abi);
        size_t size = sizeof(std::uint64_t);
        if (abi >= 6 && !handled) {
            attr.scoped = kScopeAbstractUnix | kScopeSignal;
            size = sizeof attr;
        }
        fd_ = create_ruleset(&attr, size, 0);
        if (fd_ < 0)
            why_ = fmt::format("Landlock refused a ruleset: {}", std::strerror(errno));
    }
    ~RuleBuilder()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

    // `rights` beneath `at`, except the folders and files of `except`
    // (canonical), which get nothing, but the ones of `kept` inside them,
    // which get the rights again. Folders on the way to an exception get
    // `passing` for themselves and beneath (listing them, say): Landlock only
    // allows, so an exception is made by a rule for each of its siblings.
    void beneath_except(const fs::path& at, std::uint64_t rights, const std::vector<fs::path>& except,
                        const std::vector<fs::path>& kept, std::uint64_t passing = 0, int depth = 0)
    {
        if (fd_ < 0)
            return;
        bool excepted = std::any_of(except.begin(), except.end(), [&](const fs::path& e) { return e == at; });
        if (excepted) {
            for (const auto& k : kept)
                if (within(at, k) && k != at)
                    rule(k, rights);
            return;
        }
        bool above = std::any_of(except.begin(), except.end(),
                                 [&](const fs::path& e) { return within(at, e) && e != at; });
        if (!above || depth > 32) {
            rule(at, rights);
            return;
        }
        if (passing)
            rule(at, passing);
        DIR* d = ::opendir(at.c_str());
        if (!d)
            return;
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            fs::path child = at / name;
            struct stat st {};
            if (::lstat(child.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
                continue;  // a link is reached where it leads
            if (S_ISDIR(st.st_mode))
                beneath_except(child, rights, except, kept, passing, depth + 1);
            else if (std::none_of(except.begin(), except.end(), [&](const fs::path& x) { return x == child; }))
                rule(child, rights & file_rights(abi_));
        }
        ::closedir(d);
    }

    void rule(const fs::path& at, std::uint64_t rights)
    {
        if (fd_ < 0 || rights == 0)
            return;
        int target = ::open(at.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
        if (target < 0)
            return;  // gone: nothing to allow
        struct stat st {};
        if (::fstat(target, &st) == 0 && !S_ISDIR(st.st_mode))
            rights &= file_rights(abi_);
        PathBeneathAttr beneath{rights, target};
        if (rights && add_rule(fd_, kRulePathBeneath, &beneath) != 0 && errno != EINVAL) {
            why_ = fmt::format("Landlock refused the rule for {}: {}", at.string(), std::strerror(errno));
            ::close(fd_);
            fd_ = -1;
        }
        ::close(target);
    }

private:
    int abi_;
    std::string& why_;
    int fd_ = -1;
};

// The folder itself or a path below it (the paths here are canonical).
bool within(const fs::path& outer, const fs::path& inner) { return path_is_under(outer, inner); }

// The folders to cover: canonical, none inside another, never "/". A
// missing one is made (0700) so that it is covered from the start (the
// key's folder appears with the first key otherwise); one that cannot be
// made, or is no folder, is left out.
std::vector<fs::path> hidden_roots(const std::vector<fs::path>& wanted)
{
    std::vector<fs::path> all;
    for (const auto& w : wanted) {
        if (w.empty())
            continue;
        std::error_code ec;
        fs::path c = fs::weakly_canonical(fs::absolute(w, ec), ec);
        if (ec || c == c.root_path() || !make_private_dir(c))
            continue;
        c = fs::canonical(c, ec);
        if (ec)
            continue;
        all.push_back(c);
    }
    std::sort(all.begin(), all.end());
    std::vector<fs::path> out;
    for (const auto& p : all)
        if (out.empty() || !within(out.back(), p))
            out.push_back(p);
    return out;
}


struct Active {
    Status status;
    // What it was built from: the closed ports and block.
    std::set<std::uint16_t> closed;
    PortRange range;
    // Each child restricts itself with a ruleset of its own (Landlock).
    bool landlock = false;
    int abi = 0;
    // Whether children enter namespaces that cover the hidden folders; and,
    // without Landlock to seal the covers, give up every capability there.
    bool mounts = false;
    bool drop_caps = false;
    // Whether children install the gate (sockets, exec, signals).
    bool gate = false;
    std::vector<fs::path> hidden;
    // Folders of the desktop covered as the hidden ones are (never made).
    std::vector<fs::path> covered;
    std::function<std::vector<fs::path>()> kept;
    std::function<std::vector<fs::path>()> secret_files;
    // Where the children may write besides their working folder and their
    // temporary folder.
    std::vector<fs::path> writable;
    // Where the sessions' temporary folders are made (canonical).
    fs::path temp_root;
    // The user namespace every confined child joins (-1 when none), held
    // open for as long as the confinement lasts, and its identity.
    int userns_fd = -1;
    dev_t userns_dev = 0;
    ino_t userns_ino = 0;
    ~Active()
    {
        if (userns_fd >= 0)
            ::close(userns_fd);
    }
};

std::mutex& state_mutex()
{
    static std::mutex& m = *new std::mutex;
    return m;
}

std::shared_ptr<const Active>& current()
{
    static auto& a = *new std::shared_ptr<const Active>;
    return a;
}

// The judge of the programs the model's processes run (empty: none).
std::shared_ptr<const ExecJudge>& exec_judge()
{
    static auto& j = *new std::shared_ptr<const ExecJudge>;
    return j;
}

// Which programs the judge may judge by their arguments (empty: all).
ArgumentRules& argument_rules()
{
    static auto& a = *new ArgumentRules;
    return a;
}

// What tells the judge's rules apart (see set_exec_judge; empty: asked anew
// at every spawn).
RulesVersion& rules_version()
{
    static auto& v = *new RulesVersion;
    return v;
}

// The programs the judge refuses whatever their arguments, where programs
// are looked up (the folders of PATH and the usual ones): each one's real
// file. A rule on the program's name refuses it with no arguments (the
// name alone is one of the texts judged): judged as named in its command,
// a program is refused by a deny rule; judged in no command, by an "ask
// first" rule too, which holds for a spawn whose command does not name it.
//
// The kernel refuses their execution (a Landlock layer of its own, or a
// mount that forbids it), so that a program cannot pass the judge by
// changing the path it asked for between the judge's reading and the
// kernel's (another thread of it, or memory it shares). The layer refuses
// reading them too: the system's loader run on one of them (or on a link
// to one) maps it without executing it, and a copy under another name
// would be another file.
struct RefusedPrograms {
    std::mutex m;
    // The folders as last read: their change time and entries (the name,
    // the real file).
    struct Folder {
        std::int64_t changed = -1;
        std::vector<std::pair<std::string, fs::path>> entries;
    };
    std::map<fs::path, Folder> folders;
    std::vector<fs::path> read;  // the folders of the last answer
    // The last answer, and the rules it was found for.
    std::shared_ptr<const void> version;
    std::shared_ptr<const ExecJudge> judge;
    std::vector<fs::path> refused;
    // The programs refused only where their command does not name them:
    // the name judged, the real file.
    std::vector<std::pair<std::string, fs::path>> asked;
    // The programs a copy of which is judged as they are (see same_program):
    // the refused ones and those judged by their arguments, by name.
    std::vector<std::pair<std::string, fs::path>> judged_by_content;
    // The Landlock layers refusing their execution, each made for a set of
    // refused files (a spawn's command may name an asked one): the last few
    // used, the latest first.
    // Its rules name the entries of the folders on the way to each refused
    // file (by their inodes, as Landlock does): a layer is made again once
    // one of those folders has changed (a program installed or replaced).
    struct Layer {
        std::vector<fs::path> of;
        int abi = 0;
        // The folders allowed whole besides (see refused_layer).
        std::vector<fs::path> also;
        std::vector<std::pair<fs::path, std::int64_t>> walked;
        std::shared_ptr<const int> fd;
        // `also` holds the folders added to it so far, of any session (see
        // add_also), rather than those it was made with.
        bool also_added = false;
    };
    std::vector<Layer> layers;
    // The most folders added to one layer before it is made again.
    static constexpr size_t kMaxAlso = 256;
};

RefusedPrograms& refused_programs_state()
{
    static auto& r = *new RefusedPrograms;
    return r;
}

std::vector<fs::path> program_folders()
{
    std::vector<fs::path> out;
    auto add = [&](const std::string& d) {
        if (d.empty() || d[0] != '/')
            return;
        std::error_code ec;
        fs::path c = fs::canonical(d, ec);
        if (!ec && std::find(out.begin(), out.end(), c) == out.end())
            out.push_back(c);
    };
    if (const char* path = std::getenv("PATH"))
        for (std::string_view rest = path; !rest.empty();) {
            size_t colon = rest.find(':');
            add(std::string(rest.substr(0, colon)));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    for (const char* d : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        add(d);
    return out;
}

// When a folder last changed (-2: it cannot be read).
std::int64_t changed_at(const fs::path& dir)
{
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0
               ? static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec
               : -2;
}

// The programs of a folder (read again when it has changed).
const RefusedPrograms::Folder& read_folder(RefusedPrograms& r, const fs::path& dir)
{
    const std::int64_t changed = changed_at(dir);
    auto& f = r.folders[dir];
    if (f.changed == changed)
        return f;
    f.changed = changed;
    f.entries.clear();
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return f;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::error_code ec;
        fs::path real = fs::canonical(dir / name, ec);
        struct stat target {};
        if (ec || ::stat(real.c_str(), &target) != 0 || !S_ISREG(target.st_mode) || !(target.st_mode & 0111))
            continue;
        f.entries.emplace_back(std::move(name), std::move(real));
    }
    ::closedir(d);
    return f;
}

// Under r.m: the refused programs' real files, sorted.
std::vector<fs::path> find_refused(RefusedPrograms& r, const std::shared_ptr<const ExecJudge>& judge)
{
    std::shared_ptr<const void> version;
    {
        std::lock_guard lock(state_mutex());
        if (rules_version())
            version = rules_version()();
    }
    const std::vector<fs::path> dirs = program_folders();
    bool same_folders = dirs.size() == r.read.size();
    for (size_t i = 0; same_folders && i < dirs.size(); ++i) {
        auto it = r.folders.find(dirs[i]);
        same_folders = dirs[i] == r.read[i] && it != r.folders.end() && it->second.changed == changed_at(dirs[i]);
    }
    if (version && version == r.version && judge == r.judge && same_folders)
        return r.refused;
    std::set<fs::path> out;
    std::set<std::pair<std::string, fs::path>> asked;
    std::map<std::string, std::pair<bool, bool>> judged;  // denied, asked
    auto verdict = [&](const std::string& name) {
        auto [it, fresh] = judged.emplace(name, std::pair{false, false});
        if (fresh) {
            it->second.first = (*judge)({name}, name).has_value();
            it->second.second = !it->second.first && (*judge)({name}, std::string()).has_value();
        }
        return it->second;
    };
    ArgumentRules by_arguments;
    {
        std::lock_guard lock(state_mutex());
        by_arguments = argument_rules();
    }
    std::map<fs::path, std::string> by_content;
    for (const auto& dir : dirs)
        for (const auto& [name, real] : read_folder(r, dir).entries) {
            const std::string real_name = real.filename().string();
            auto [denied, asks] = verdict(name);
            auto [real_denied, real_asks] = verdict(real_name);
            if (denied || real_denied) {
                out.insert(real);
                by_content.emplace(real, denied ? name : real_name);
                continue;
            }
            if (by_arguments && by_arguments(real_name))
                by_content.emplace(real, real_name);
            else if (by_arguments && by_arguments(name))
                by_content.emplace(real, name);
            if (asks)
                asked.emplace(name, real);
            if (real_asks)
                asked.emplace(real_name, real);
        }
    r.version = version;
    r.judge = judge;
    r.read = dirs;
    r.refused.assign(out.begin(), out.end());
    r.asked.assign(asked.begin(), asked.end());
    r.judged_by_content.clear();
    for (auto& [real, name] : by_content)
        r.judged_by_content.emplace_back(std::move(name), real);
    return r.refused;
}

// Whether two open files hold the same bytes (their sizes are equal).
bool same_bytes(int a, int b, off_t size)
{
    std::vector<char> x(1 << 16), y(1 << 16);
    for (off_t at = 0; at < size;) {
        const size_t want = static_cast<size_t>(std::min<off_t>(size - at, static_cast<off_t>(x.size())));
        if (::pread(a, x.data(), want, at) != static_cast<ssize_t>(want) ||
            ::pread(b, y.data(), want, at) != static_cast<ssize_t>(want) || std::memcmp(x.data(), y.data(), want) != 0)
            return false;
        at += static_cast<off_t>(want);
    }
    return true;
}

// The program judged by content whose file holds the same bytes as `fd`
// (a copy under another name or path, one unpacked from a package): its
// name, so that the copy is judged as it is. Each file's answer is kept by
// its device, inode and change time (a change of its bytes changes that).
std::optional<std::string> same_program(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return std::nullopt;
    RefusedPrograms& r = refused_programs_state();
    std::lock_guard lock(r.m);
    struct Key {
        dev_t dev;
        ino_t ino;
        std::int64_t ctime;
        off_t size;
        auto operator<=>(const Key&) const = default;
    };
    static auto& known = *new std::map<Key, std::pair<std::shared_ptr<const void>, std::optional<std::string>>>;
    const Key key{st.st_dev, st.st_ino,
                  static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec, st.st_size};
    // The answer holds for the list it was found in (kept with the rules'
    // version; none kept without one).
    auto it = known.find(key);
    if (it != known.end() && r.version && it->second.first == r.version)
        return it->second.second;
    std::optional<std::string> found;
    for (const auto& [name, real] : r.judged_by_content) {
        struct stat other {};
        if (::stat(real.c_str(), &other) != 0 || other.st_size != st.st_size)
            continue;
        if (other.st_dev == st.st_dev && other.st_ino == st.st_ino) {
            found = name;
            break;
        }
        int o = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
        if (o < 0)
            continue;
        const bool same = same_bytes(fd, o, st.st_size);
        ::close(o);
        if (same) {
            found = name;
            break;
        }
    }
    if (known.size() > 4096)
        known.clear();
    known[key] = {r.version, found};
    return found;
}

// The programs refused in a spawn whose command is `command`, but `own`:
// the program the manager starts, whose command was judged before the
// spawn (as the gate lets its first exec through). Sorted.
std::vector<fs::path> refused_but(RefusedPrograms& r, const std::shared_ptr<const ExecJudge>& judge,
                                  const std::string& command, const std::optional<fs::path>& own)
{
    std::vector<fs::path> refused = find_refused(r, judge);
    bool added = false;
    for (const auto& [name, real] : r.asked)
        if ((*judge)({name}, command) && !std::binary_search(refused.begin(), refused.end(), real)) {
            refused.push_back(real);
            added = true;
        }
    if (added) {
        std::sort(refused.begin(), refused.end());
        refused.erase(std::unique(refused.begin(), refused.end()), refused.end());
    }
    if (own) {
        std::error_code ec;
        fs::path real = fs::canonical(*own, ec);
        if (!ec)
            refused.erase(std::remove(refused.begin(), refused.end(), real), refused.end());
    }
    return refused;
}

// Adds to the layer the folders of `also` it does not hold yet: each whole,
// as none holds a refused program. Those of other sessions it keeps grant
// nothing there: their folders are out of every other session's reach.
bool add_also(RefusedPrograms::Layer& layer, const std::vector<fs::path>& also, int abi)
{
    for (const auto& a : also) {
        if (std::find(layer.also.begin(), layer.also.end(), a) != layer.also.end())
            continue;
        int target = ::open(a.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY);
        if (target < 0)
            return false;
        PathBeneathAttr beneath{(kExecute | kReadFile) & fs_rights(abi), target};
        const bool added = add_rule(*layer.fd, kRulePathBeneath, &beneath) == 0;
        ::close(target);
        if (!added)
            return false;
        layer.also.push_back(a);
    }
    return true;
}

// The Landlock layer that refuses executing the refused programs (and
// leaves every other right to the layer beside it); null when none is
// needed, and when it cannot be made (`failed` set: the child must not
// start).
// `also`: folders bound in the child's namespace at a path this process
// does not see them at (the session's temporary folders in place of the
// system's): Landlock judges a file there from the bind's root up, past
// the folder it covers, so each gets the rights of its own.
std::shared_ptr<const int> refused_layer(int abi, const std::shared_ptr<const ExecJudge>& judge,
                                         const std::string& command, const std::optional<fs::path>& own, bool& failed,
                                         const std::vector<fs::path>& also)
{
    if (!judge || abi <= 0)
        return nullptr;
    RefusedPrograms& r = refused_programs_state();
    std::lock_guard lock(r.m);
    std::vector<fs::path> refused = refused_but(r, judge, command, own);
    if (refused.empty())
        return nullptr;
    auto unchanged = [](const RefusedPrograms::Layer& l) {
        return std::all_of(l.walked.begin(), l.walked.end(),
                           [](const auto& w) { return changed_at(w.first) == w.second; });
    };
    // The folders of `also` are added to a layer made before (each
    // session's own, a rule each): the walk of the rest is made once for
    // every session. One that holds a refused file needs a layer of its own.
    const bool also_plain = std::none_of(also.begin(), also.end(), [&](const fs::path& a) {
        return std::any_of(refused.begin(), refused.end(), [&](const fs::path& f) { return within(a, f); });
    });
    for (auto it = r.layers.begin(); it != r.layers.end(); ++it)
        if (it->of == refused && it->abi == abi && (also_plain ? it->also_added : it->also == also)) {
            if (!unchanged(*it) || (also_plain && it->also.size() > RefusedPrograms::kMaxAlso)) {
                r.layers.erase(it);
                break;
            }
            std::rotate(r.layers.begin(), it, std::next(it));
            auto& layer = r.layers.front();
            if (also_plain && !add_also(layer, also, abi)) {
                failed = true;
                return nullptr;
            }
            return layer.fd;
        }
    // The folders walked, as they are before the walk.
    std::vector<std::pair<fs::path, std::int64_t>> walked;
    for (const auto& f : refused)
        for (fs::path at = f.parent_path();; at = at.parent_path()) {
            if (std::none_of(walked.begin(), walked.end(), [&](const auto& w) { return w.first == at; }))
                walked.emplace_back(at, changed_at(at));
            if (at == at.root_path() || at.empty())
                break;
        }
    std::string why;
    RuleBuilder rules(abi, why, kExecute | kReadFile);
    rules.beneath_except("/", kExecute | kReadFile, refused, {});
    if (!also_plain)
        for (const auto& a : also)
            rules.beneath_except(a, kExecute | kReadFile, refused, {});
    if (!rules.ok()) {
        failed = true;
        return nullptr;
    }
    auto fd = std::shared_ptr<const int>(new int(rules.release()), [](const int* fd) {
        ::close(*fd);
        delete fd;
    });
    r.layers.insert(r.layers.begin(), {std::move(refused), abi, also_plain ? std::vector<fs::path>{} : also,
                                       std::move(walked), fd, also_plain});
    if (r.layers.size() > 8)
        r.layers.pop_back();
    if (also_plain && !add_also(r.layers.front(), also, abi)) {
        failed = true;
        return nullptr;
    }
    return fd;
}

int write_all(const char* path, const char* text)
{
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    size_t len = std::strlen(text);
    ssize_t n = ::write(fd, text, len);
    int err = n == static_cast<ssize_t>(len) ? 0 : (n < 0 ? errno : EIO);
    ::close(fd);
    return err;
}

std::shared_ptr<detail::ChildPlan> make_plan(std::shared_ptr<const Active> active, const std::string& session,
                                             const std::optional<fs::path>& cwd, std::string* why = nullptr,
                                             const std::optional<fs::path>& program = std::nullopt);

// The confinement once every request so far is built.
std::shared_ptr<const Active> ready_active();

// The user namespace of a session's processes (see end_session_processes).
int session_namespace(const std::shared_ptr<const Active>& active, const std::string& session);

std::atomic<bool>& refuse_userns()
{
    static std::atomic<bool> refuse{false};
    return refuse;
}

std::atomic<bool>& refuse_landlock()
{
    static std::atomic<bool> refuse{false};
    return refuse;
}

std::atomic<bool>& stall_probe()
{
    static std::atomic<bool> stall{false};
    return stall;
}

// How long a test child of the set-up may take before it counts as hung.
constexpr int kChildLimitMs = 5'000;

// Reads `size` bytes of a forked child's report from `fd` within the
// limit; a child that does not answer in time is killed. The child is
// reaped either way. The bytes read, or -1 on the time limit.
ssize_t read_report(pid_t pid, int fd, void* out, size_t size)
{
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::milliseconds(kChildLimitMs);
    size_t got = 0;
    bool late = false;
    while (got < size) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
        if (left <= 0) {
            late = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 250)));
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        ssize_t n = ::read(fd, static_cast<char*>(out) + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (late)
        ::kill(pid, SIGKILL);
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return late ? -1 : static_cast<ssize_t>(got);
}

// In a test child: it dies with the thread that forked it, and for the
// tests, waits for good instead of answering. System calls only.
void child_start()
{
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (stall_probe().load())
        for (;;)
            ::syscall(SYS_ppoll, nullptr, 0, nullptr, nullptr, 0);
}

// A stat made straight to the kernel: a child forked from a threaded
// process must not enter a library that may hold a lock of another thread
// (one that wraps stat, as a time-faking preload does).
int raw_stat(const char* path, struct stat* st) { return static_cast<int>(::syscall(SYS_newfstatat, AT_FDCWD, path, st, 0)); }

// The user namespace of the model's processes: one for all of them, made by
// a short-lived child that maps this user onto itself in it. Every confined
// child joins it, and a process can never leave it, nor can what it starts
// (a nested namespace still descends from it): so a process of the model's
// is known by its namespace, however it left the manager's process tree. A
// descriptor that keeps it, or -1 with `why`.
int make_model_userns(std::string& why, int inside = -1)
{
    if (refuse_userns().load()) {
        why = fmt::format("the kernel refused a private namespace ({})", std::strerror(EPERM));
        return -1;
    }
    int ready[2], done[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return why = "cannot create a pipe", -1;
    if (::pipe2(done, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return why = "cannot create a pipe", -1;
    }
    const std::string uid_map = fmt::format("{0} {0} 1", ::geteuid());
    const std::string gid_map = fmt::format("{0} {0} 1", ::getegid());
    pid_t pid = ::fork();
    if (pid == 0) {
        close_all_but(ready[1], done[0], inside);
        child_start();
        int err = 0;
        if (inside >= 0 && ::setns(inside, CLONE_NEWUSER) != 0)
            err = errno;
        if (!err && ::unshare(CLONE_NEWUSER) != 0)
            err = errno;
        if (!err && (err = write_all("/proc/self/setgroups", "deny")) == ENOENT)
            err = 0;
        if (!err)
            err = write_all("/proc/self/uid_map", uid_map.c_str());
        if (!err)
            err = write_all("/proc/self/gid_map", gid_map.c_str());
        (void)!::write(ready[1], &err, sizeof err);
        char c;
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    int fd = -1;
    if (pid < 0) {
        why = "cannot fork";
        ::close(ready[0]);
        ::close(done[1]);
        return -1;
    }
    int err = -1;
    // The child waits for `done` once it has answered: the answer is
    // awaited within the limit here, the end by read_report below.
    pollfd p{ready[0], POLLIN, 0};
    int polled;
    while ((polled = ::poll(&p, 1, kChildLimitMs)) < 0 && errno == EINTR) {
    }
    ssize_t n = -1;
    if (polled > 0)
        while ((n = ::read(ready[0], &err, sizeof err)) < 0 && errno == EINTR) {
        }
    if (n == static_cast<ssize_t>(sizeof err) && err == 0)
        fd = ::open(fmt::format("/proc/{}/ns/user", pid).c_str(), O_RDONLY | O_CLOEXEC);
    if (polled == 0)
        why = fmt::format("the test child did not answer within {} s", kChildLimitMs / 1000);
    else if (fd < 0)
        why = fmt::format("the kernel refused a private namespace ({})",
                          std::strerror(n == static_cast<ssize_t>(sizeof err) && err > 0 ? err : errno));
    ::close(done[1]);
    if (polled == 0)
        ::kill(pid, SIGKILL);
    char none;
    (void)read_report(pid, ready[0], &none, 0);
    ::close(ready[0]);
    return fd;
}

// "/proc/self/fd/<fd>" into `out`, without allocating (between fork and exec).
void fd_link(int fd, char (&out)[32])
{
    const char prefix[] = "/proc/self/fd/";
    size_t len = sizeof prefix - 1;
    std::memcpy(out, prefix, len);
    char digits[12];
    size_t n = 0;
    unsigned v = static_cast<unsigned>(fd);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < sizeof digits);
    while (n)
        out[len++] = digits[--n];
    out[len] = '\0';
}

// The entries of the home folder through which a program would run outside
// the confinement at the user's next login or at the desktop's next start:
// never writable, even where a working folder holds them.
std::vector<fs::path> home_entries_kept_shut()
{
    const auto home = paths::home_folder();
    if (!home)
        return {};
    std::error_code ec;
    fs::path h = fs::weakly_canonical(*home, ec);
    if (ec)
        return {};
    std::vector<fs::path> out;
    for (const char* e : {".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".profile", ".zshrc", ".zshenv",
                          ".zprofile", ".zlogin", ".xinitrc", ".xprofile", ".xsession", ".xsessionrc",
                          ".pam_environment", ".ssh", ".config/autostart", ".config/systemd",
                          ".config/environment.d", ".config/fish", ".local/share/dbus-1", ".local/share/systemd",
                          ".local/share/applications"})
        out.push_back(h / e);
    return out;
}

// The system's temporary folders, each with the name of the session's own
// folder that takes its place.
constexpr std::pair<const char*, const char*> kTempFolders[] = {
    {"/tmp", "tmp"}, {"/var/tmp", "var-tmp"}, {"/dev/shm", "shm"}};

// A lock on the whole of the file the descriptor names, held by this
// process alone: a process it forks does not hold it, so that it goes with
// this process's end (a child left behind for a while keeps none).
bool lock_whole(int fd)
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &whole) == 0;
}

// A root is made under a hidden name and takes its own ("pelunox-model-"
// and the same suffix) only once its ".owner" file is locked, so that a
// root by that name is always held or left, never half made.
constexpr std::string_view kRootPrefix = "pelunox-model-";
constexpr std::string_view kMakingPrefix = ".pelunox-making-";

// How long a hidden root without its ".owner" file may have been made
// (either way of the clock, which may have been stepped) before it counts as
// left: its maker was killed in the moment between making the folder and the
// file.
constexpr std::chrono::minutes kUnownedAge{10};

// Whether the root (or hidden root) in `base` by `name` was left by a
// process that has ended: its ".owner" file's lock can be taken, or a hidden
// one has been without that file for long.
bool left_behind(int base_fd, const std::string& name, bool making)
{
    struct stat st {};
    if (::fstatat(base_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
        return false;
    int dir = ::openat(base_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return false;
    bool left = false;
    int fd = ::openat(dir, ".owner", O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && making)
        fd = ::openat(dir, ".owner.new", O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        left = lock_whole(fd);
        ::close(fd);
    } else if (making && errno == ENOENT) {
        const auto made = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
        const auto age = std::chrono::system_clock::now() - made;
        left = age > kUnownedAge || age < -kUnownedAge;
    }
    ::close(dir);
    return left;
}

// Removes the roots of the sessions' temporary folders in `base` that
// processes which have ended left behind (a manager killed): a root is its
// maker's while the maker holds the lock on its ".owner" file, whatever
// process namespace it runs in; one whose lock can be taken is removed.
// `own` is this process's (whose lock it holds already).
void remove_left_roots(const fs::path& base, const fs::path& own)
{
    int base_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base_fd < 0)
        return;
    DIR* d = ::fdopendir(::dup(base_fd));
    if (!d) {
        ::close(base_fd);
        return;
    }
    std::vector<fs::path> left;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const bool making = name.starts_with(kMakingPrefix);
        if ((!making && !name.starts_with(kRootPrefix)) || base / name == own)
            continue;
        if (left_behind(base_fd, name, making))
            left.push_back(base / name);
    }
    ::closedir(d);
    ::close(base_fd);
    for (const auto& root : left) {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}

// The folder of the sessions' temporary folders when the policy names
// none: one of this process's own (0700) in the system's temporary folder,
// held by the lock on its ".owner" file and removed when the process
// exits; the ones processes that ended without that left are removed.
fs::path own_temp_root()
{
    static std::mutex& m = *new std::mutex;
    static fs::path& made = *new fs::path;
    static pid_t made_in = 0;
    std::lock_guard lock(m);
    if (!made.empty() && made_in == ::getpid())
        return made;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec || !fs::is_directory(base, ec))
        base = "/tmp";
    base = fs::canonical(base, ec);
    if (ec)
        return {};
    // A few tries: another process may take the name first, or clear a
    // hidden root it found unheld.
    fs::path root;
    for (int attempt = 0; attempt < 8 && root.empty(); ++attempt) {
        std::string pattern = (base / (std::string(kMakingPrefix) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            return {};
        const fs::path making = pattern;
        const fs::path named =
            base / (std::string(kRootPrefix) + making.filename().string().substr(kMakingPrefix.size()));
        // The descriptor stays open for as long as this process.
        int fd = ::open((making / ".owner.new").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 && lock_whole(fd) && ::rename((making / ".owner.new").c_str(), (making / ".owner").c_str()) == 0 &&
            ::renameat2(AT_FDCWD, making.c_str(), AT_FDCWD, named.c_str(), RENAME_NOREPLACE) == 0) {
            root = named;
            break;
        }
        if (fd >= 0)
            ::close(fd);
        fs::remove_all(making, ec);
    }
    if (root.empty())
        return {};
    made = root;
    made_in = ::getpid();
    remove_left_roots(base, root);
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit([] {
            std::lock_guard lock(m);
            if (made_in == ::getpid()) {
                std::error_code ignored;
                fs::remove_all(made, ignored);
            }
        });
    }
    return made;
}

// The name of a session's folder: its id where that is a plain name, else
// its bytes in hexadecimal; "shared" for processes of no session.
std::string session_folder_name(const std::string& session)
{
    if (session.empty())
        return "shared";
    const bool plain = session.size() <= 128 && session != "shared" &&
                       std::all_of(session.begin(), session.end(),
                                   [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }) &&
                       session.front() != '-';
    if (plain)
        return session;
    std::string out = "x";
    for (unsigned char c : session.substr(0, 100))
        out += fmt::format("{:02x}", c);
    return out;
}

std::vector<fs::path> existing_canonical(const std::vector<fs::path>& in)
{
    std::vector<fs::path> out;
    for (const auto& p : in) {
        std::error_code ec;
        fs::path c = fs::canonical(p, ec);
        if (!ec && fs::is_directory(c, ec) && std::find(out.begin(), out.end(), c) == out.end())
            out.push_back(c);
    }
    return out;
}

}  // namespace

namespace detail {

struct ChildPlan {
    struct Keep {
        std::string target;
        std::vector<std::string> mkdirs;
    };
    struct Cover {
        std::string path;
        std::vector<Keep> keeps;
    };
    static constexpr size_t kMaxKeeps = 16;
    std::shared_ptr<const Active> active;
    bool mounts = false;
    bool drop_caps = false;
    int ruleset_fd = -1;
    int userns_fd = -1;
    std::vector<Cover> covers;
    // Files a secret rule names: an empty, read-only file is bound over each.
    std::vector<std::string> blanked;
    // The gate, and the socketpair its listener goes through.
    std::shared_ptr<gate::Filter> filter;
    int gate_child = -1;
    int gate_parent = -1;
    std::shared_ptr<const ExecJudge> judge;
    ArgumentRules arguments_matter;
    // Landlock's write rules reach /proc (see after_fork).
    bool proc_writable = false;
    std::string judged;
    bool refuse_abstract = false;
    // The folders of the child's own world whose Unix sockets it may reach
    // (its working folder; the gate adds the temporary folders mounted for
    // it alone).
    std::vector<fs::path> own_folders;
    // No namespace names the child's processes: the session it leads does
    // (the gate keeps them in it), held for `session` (the chat session).
    bool keep_session = false;
    std::string session;
    // The layer that keeps the judge's refused programs from running (see
    // RefusedPrograms), applied after the ruleset; or, without Landlock,
    // the refused files are bound in place without the right to run them.
    std::shared_ptr<const int> refused_layer;
    std::vector<std::string> no_exec;
    // Set when the plan could not be made: the child must not start.
    int failed = 0;
    // Without Landlock: the home folder bound read-only over itself, the
    // folders that stay writable bound back (or, when the working folder is
    // the home folder, its login entries bound read-only each).
    std::string ro_home;
    std::vector<std::string> rw_back;
    std::vector<std::string> ro_entries;
    // What the child's TMPDIR names; with the namespaces, each system
    // temporary folder bound to the session's own (`source`), and the
    // folders inside it that stay where they are bound back (a working
    // folder, a cache, a kept folder).
    std::string tmpdir;
    struct TempBind {
        std::string target;
        std::string source;
        std::vector<Keep> back;
        // The program the child runs, where it lies there: bound back
        // read-only on a file made in its place.
        std::vector<Keep> files;
    };
    std::vector<TempBind> temp_binds;

    ChildPlan() = default;
    ChildPlan(const ChildPlan&) = delete;
    ChildPlan& operator=(const ChildPlan&) = delete;
    ~ChildPlan()
    {
        for (int fd : {ruleset_fd, gate_child, gate_parent})
            if (fd >= 0)
                ::close(fd);
    }
};

std::string temp_folder(const ChildPlan& plan) { return plan.tmpdir; }

namespace {

// Outside a namespace of their own the model's processes hold the user's
// capabilities over the whole system (all of them, run as root): every one
// is given up for good, so that neither this process nor any program it
// runs (root's, a set-user-id one, one with file capabilities) has any.
// System calls only (between fork and exec). 0 or errno.
int drop_every_capability()
{
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct held[2] = {};
    if (::syscall(SYS_capget, &head, held) != 0)
        return errno;
    const bool setpcap = held[0].effective & (1U << CAP_SETPCAP);
    if (setpcap) {
        // Root gains nothing at an exec, and none of this can be undone.
        constexpr unsigned long kBits = (1UL << 0) | (1UL << 1) |  // NOROOT, locked
                                        (1UL << 2) | (1UL << 3) |  // NO_SETUID_FIXUP, locked
                                        (1UL << 5) |               // KEEP_CAPS locked (off)
                                        (1UL << 6) | (1UL << 7);   // NO_CAP_AMBIENT_RAISE, locked
        if (::prctl(PR_SET_SECUREBITS, kBits, 0, 0, 0) != 0)
            return errno;
        for (int cap = 0; cap <= 63; ++cap)
            if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL)
                return errno;
    }
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return errno;
    __user_cap_data_struct none[2] = {};
    if (::syscall(SYS_capset, &head, none) != 0)
        return errno;
    return 0;
}

}  // namespace

int apply_in_child(const ChildPlan& plan)
{
    if (plan.failed)
        return plan.failed;
    if (plan.mounts) {
        if (::setns(plan.userns_fd, CLONE_NEWUSER) != 0 || ::unshare(CLONE_NEWNS) != 0)
            return errno;
        // Nothing mounted here reaches the manager's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return errno;
        // The session's temporary folders are opened before anything is
        // covered: they may lie in a covered folder.
        constexpr size_t kTemps = std::size(kTempFolders);
        int temp_fds[kTemps];
        const size_t temps = std::min(plan.temp_binds.size(), kTemps);
        for (size_t i = 0; i < temps; ++i)
            if ((temp_fds[i] = ::open(plan.temp_binds[i].source.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0)
                return errno;
        for (const auto& c : plan.covers) {
            // The kept folders are opened in this namespace before the cover
            // (a mount of another namespace cannot be bound here) and bound
            // from their descriptors after it; one gone by now is left out.
            int fds[detail::ChildPlan::kMaxKeeps];
            size_t n = std::min<size_t>(c.keeps.size(), detail::ChildPlan::kMaxKeeps);
            for (size_t i = 0; i < n; ++i)
                if ((fds[i] = ::open(c.keeps[i].target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0 &&
                    errno != ENOENT)
                    return errno;
            if (::mount("tmpfs", c.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0)
                return errno;
            for (size_t i = 0; i < n; ++i) {
                if (fds[i] < 0)
                    continue;
                for (const auto& d : c.keeps[i].mkdirs)
                    if (::mkdir(d.c_str(), 0755) != 0 && errno != EEXIST)
                        return errno;
                char source[32];
                fd_link(fds[i], source);
                if (::mount(source, c.keeps[i].target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                    return errno;
                ::close(fds[i]);
            }
            if (::mount(nullptr, c.path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) !=
                0)
                return errno;
        }
        for (const auto& f : plan.blanked) {
            if (::mount("/dev/null", f.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                if (errno == ENOENT)
                    continue;
                return errno;
            }
            if (::mount(nullptr, f.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                return errno;
        }
        if (!plan.ro_home.empty()) {
            int fds[detail::ChildPlan::kMaxKeeps];
            size_t n = std::min<size_t>(plan.rw_back.size(), detail::ChildPlan::kMaxKeeps);
            for (size_t i = 0; i < n; ++i)
                fds[i] = ::open(plan.rw_back[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (::mount(plan.ro_home.c_str(), plan.ro_home.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
                ::mount(nullptr, plan.ro_home.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                return errno;
            for (size_t i = 0; i < n; ++i) {
                if (fds[i] < 0)
                    continue;
                char source[32];
                fd_link(fds[i], source);
                if (::mount(source, plan.rw_back[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                    return errno;
                ::close(fds[i]);
            }
        }
        for (const auto& e : plan.ro_entries) {
            if (::mount(e.c_str(), e.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
                if (errno == ENOENT)
                    continue;
                return errno;
            }
            if (::mount(nullptr, e.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                return errno;
        }
        // The system's temporary folders give way to the session's, the
        // folders that lie in them bound back in place (opened before).
        for (size_t i = 0; i < temps; ++i) {
            const auto& t = plan.temp_binds[i];
            int fds[detail::ChildPlan::kMaxKeeps];
            size_t n = std::min<size_t>(t.back.size(), detail::ChildPlan::kMaxKeeps);
            for (size_t k = 0; k < n; ++k)
                fds[k] = ::open(t.back[k].target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            const int file_fd = t.files.empty() ? -1 : ::open(t.files[0].target.c_str(), O_PATH | O_CLOEXEC);
            char source[32];
            fd_link(temp_fds[i], source);
            if (::mount(source, t.target.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return errno;
            ::close(temp_fds[i]);
            for (size_t k = 0; k < n; ++k) {
                if (fds[k] < 0)
                    continue;
                for (const auto& d : t.back[k].mkdirs)
                    if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST)
                        return errno;
                fd_link(fds[k], source);
                if (::mount(source, t.back[k].target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                    return errno;
                ::close(fds[k]);
            }
            if (file_fd >= 0) {
                const auto& f = t.files[0];
                for (const auto& d : f.mkdirs)
                    if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST)
                        return errno;
                int made = ::open(f.target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
                if (made < 0)
                    return errno;
                ::close(made);
                fd_link(file_fd, source);
                if (::mount(source, f.target.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                    ::mount(nullptr, f.target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                    return errno;
                ::close(file_fd);
            }
        }
        for (const auto& f : plan.no_exec) {
            if (::mount(f.c_str(), f.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                if (errno == ENOENT)
                    continue;
                return errno;
            }
            if (::mount(nullptr, f.c_str(), nullptr,
                        MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOEXEC | MS_NOSUID | MS_NODEV, nullptr) != 0)
                return errno;
        }
        // Nothing here writes another process's memory through /proc
        // (nor anything else there: the system's settings take no writes
        // of the user's).
        if (::mount("/proc", "/proc", nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            ::mount(nullptr, "/proc", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    nullptr) != 0)
            return errno;
        if (plan.drop_caps) {
            // Without Landlock to seal them, the covers hold because nothing
            // here may mount or unmount: every capability is given up (a
            // namespace made later inside cannot lift mounts locked to this
            // one).
            for (int cap = 0; cap <= 63; ++cap)
                if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL)
                    return errno;
            __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct none[2] = {};
            if (::syscall(SYS_capset, &head, none) != 0)
                return errno;
        }
    }
    if (!plan.mounts && (plan.ruleset_fd >= 0 || plan.filter))
        if (int err = drop_every_capability())
            return err;
    if (plan.ruleset_fd >= 0 || plan.filter) {
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
            return errno;
    }
    if (plan.ruleset_fd >= 0) {
        if (::syscall(SYS_landlock_restrict_self, plan.ruleset_fd, 0u) != 0)
            return errno;
        if (plan.refused_layer && ::syscall(SYS_landlock_restrict_self, *plan.refused_layer, 0u) != 0)
            return errno;
    }
    if (plan.filter)
        if (int err = gate::install_in_child(*plan.filter, plan.gate_child))
            return err;
    return 0;
}

bool after_fork(ChildPlan& plan, pid_t pid)
{
    if (plan.gate_child >= 0) {
        ::close(plan.gate_child);
        plan.gate_child = -1;
    }
    if (pid <= 0 || plan.gate_parent < 0)
        return true;
    // Held before the gate can see the last of them go. A child that does
    // not lead a session (a test child) leaves the record empty: no process
    // has a session id that is another live process's pid.
    std::function<void()> ended;
    if (plan.keep_session) {
        platform::detail::model_session_started(pid, plan.session);
        ended = [pid] { platform::detail::model_session_gone(pid); };
    }
    gate::ExecRules exec;
    if (plan.judge) {
        exec.judge = [j = plan.judge, text = plan.judged](const std::vector<std::string>& argv) {
            return (*j)(argv, text);
        };
        exec.arguments_matter = plan.arguments_matter;
        exec.same_as = same_program;
        // No process of the model's opens another's memory for writing:
        // Landlock's write rules leave /proc out, or it is read-only here.
        exec.memory_sealed = plan.active && (plan.active->mounts || (plan.active->landlock && !plan.proc_writable));
    }
    const bool taken = gate::watch(
        plan.gate_parent, pid,
        [](std::uint16_t port) {
            std::lock_guard lock(state_mutex());
            const auto& a = current();
            return a && (a->closed.contains(port) || a->range.contains(port));
        },
        std::move(exec), plan.refuse_abstract, plan.own_folders, ended);
    ::close(plan.gate_parent);
    plan.gate_parent = -1;
    if (!taken && ended)
        ended();
    return taken;
}

std::shared_ptr<ChildPlan> prepare(const std::optional<fs::path>& cwd) { return prepare(cwd, std::string()); }

std::shared_ptr<ChildPlan> prepare(const std::optional<fs::path>& cwd, std::string judged)
{
    return prepare(cwd, std::move(judged), std::string());
}

std::shared_ptr<ChildPlan> prepare(const std::optional<fs::path>& cwd, std::string judged, const std::string& session)
{
    return prepare(cwd, std::move(judged), session, std::nullopt);
}

std::shared_ptr<ChildPlan> prepare(const std::optional<fs::path>& cwd, std::string judged, const std::string& session,
                                   const std::optional<fs::path>& program)
{
    std::shared_ptr<const Active> active = ready_active();
    // What holds is applied even when another part does not (the ports
    // closed where the folders cannot be hidden, or the other way round).
    if (!active || !(active->status.files || active->status.network || active->status.writes))
        return nullptr;
    auto plan = make_plan(std::move(active), session, cwd, nullptr, program);
    if (!plan) {
        // The rules could not be made for this child: it is not started.
        plan = std::make_shared<ChildPlan>();
        plan->failed = EPERM;
    }
    plan->judged = std::move(judged);
    plan->session = session;
    if (cwd) {
        std::error_code ec;
        fs::path c = fs::canonical(fs::absolute(*cwd, ec), ec);
        if (!ec)
            plan->own_folders.push_back(c);
    }
    // Without namespaces the session's temporary folder is one under the
    // system's that TMPDIR names: the sockets the model makes there are of
    // its own world too. (A bound /tmp is known by its device and inode.)
    if (!plan->mounts && !plan->tmpdir.empty()) {
        std::error_code ec;
        fs::path t = fs::canonical(plan->tmpdir, ec);
        if (!ec)
            plan->own_folders.push_back(t);
    }
    if (plan->judge && !plan->failed) {
        if (plan->ruleset_fd >= 0) {
            bool failed = false;
            std::vector<fs::path> also;
            for (const auto& t : plan->temp_binds)
                also.emplace_back(t.source);
            plan->refused_layer = refused_layer(plan->active->abi, plan->judge, plan->judged, program, failed, also);
            if (failed)
                plan->failed = EPERM;
            // A refused program in a folder bound back inside the session's
            // temporary folder is reached from the bind's root up, which
            // the layer lets through: it is bound without the right to run.
            if (!plan->temp_binds.empty()) {
                RefusedPrograms& r = refused_programs_state();
                std::lock_guard lock(r.m);
                for (const auto& f : refused_but(r, plan->judge, plan->judged, program))
                    for (const auto& t : plan->temp_binds)
                        if (std::any_of(t.back.begin(), t.back.end(),
                                        [&](const ChildPlan::Keep& k) { return within(k.target, f); }))
                            plan->no_exec.push_back(f.string());
            }
        } else if (plan->mounts) {
            RefusedPrograms& r = refused_programs_state();
            std::lock_guard lock(r.m);
            for (const auto& f : refused_but(r, plan->judge, plan->judged, program))
                plan->no_exec.push_back(f.string());
        } else {
            // The programs judged by their content, for the gate.
            RefusedPrograms& r = refused_programs_state();
            std::lock_guard lock(r.m);
            (void)find_refused(r, plan->judge);
        }
    }
    if (plan->mounts && !session.empty()) {
        int ns = session_namespace(plan->active, session);
        if (ns >= 0)
            plan->userns_fd = ns;
    }
    return plan;
}

}  // namespace detail

namespace {

// The paths a child's plan is made from.
struct PlanPaths {
    // What stays reachable: the kept folders, and a working directory inside
    // a hidden folder (a skill's own folder), each bound back where it was;
    // sorted. `kept_only` without the working directory.
    std::vector<fs::path> keep;
    std::vector<fs::path> kept_only;
    std::optional<fs::path> work;
    // The hidden folders and the desktop's covered ones.
    std::vector<fs::path> covered_all;
    // The secret files that are not inside those already.
    std::vector<fs::path> secrets;
    // The session's temporary folder and the folders in it that take the
    // place of the system's (empty where it cannot be made).
    fs::path temp;
    std::vector<fs::path> temp_dirs;
};

// The folders kept for one session's starts (keep_for_session).
std::mutex& session_kept_mutex()
{
    static std::mutex& m = *new std::mutex;
    return m;
}
std::multimap<std::string, fs::path>& session_kept()
{
    static auto& kept = *new std::multimap<std::string, fs::path>;
    return kept;
}

PlanPaths plan_paths(const Active& active, const std::optional<fs::path>& cwd, const std::string& session)
{
    PlanPaths paths;
    if (!active.temp_root.empty()) {
        const fs::path temp = active.temp_root / session_folder_name(session);
        bool made = ::mkdir(temp.c_str(), 0700) == 0 || errno == EEXIST;
        std::vector<fs::path> dirs;
        for (const auto& [system, own] : kTempFolders) {
            (void)system;
            dirs.push_back(temp / own);
            made = made && (::mkdir(dirs.back().c_str(), 0700) == 0 || errno == EEXIST);
        }
        if (made) {
            paths.temp = temp;
            paths.temp_dirs = std::move(dirs);
        }
    }
    if (active.kept)
        for (const auto& k : active.kept()) {
            std::error_code ec;
            fs::path c = fs::canonical(k, ec);
            if (!ec)
                paths.keep.push_back(c);
        }
    if (!session.empty()) {
        std::lock_guard lock(session_kept_mutex());
        auto [from, to] = session_kept().equal_range(session);
        for (auto it = from; it != to; ++it) {
            std::error_code ec;
            fs::path c = fs::canonical(it->second, ec);
            if (!ec)
                paths.keep.push_back(c);
        }
    }
    paths.kept_only = paths.keep;
    if (cwd) {
        std::error_code ec;
        fs::path c = fs::weakly_canonical(fs::absolute(*cwd, ec), ec);
        if (!ec) {
            paths.keep.push_back(c);
            paths.work = c;
        }
    }
    std::sort(paths.keep.begin(), paths.keep.end());
    paths.covered_all = active.hidden;
    paths.covered_all.insert(paths.covered_all.end(), active.covered.begin(), active.covered.end());
    // The other sessions' temporary folders are out of reach as the hidden
    // folders are.
    if (!active.temp_root.empty() && std::none_of(paths.covered_all.begin(), paths.covered_all.end(),
                                                  [&](const fs::path& h) { return within(h, active.temp_root); }))
        paths.covered_all.push_back(active.temp_root);
    if (active.secret_files)
        for (const auto& f : active.secret_files()) {
            std::error_code ec;
            fs::path c = fs::canonical(f, ec);
            if (!ec && fs::is_regular_file(c, ec) &&
                std::none_of(paths.covered_all.begin(), paths.covered_all.end(),
                             [&](const fs::path& h) { return within(h, c); }))
                paths.secrets.push_back(c);
        }
    return paths;
}

// A cover over each hidden folder, with the kept folders inside it bound
// back (none inside another) and the folders leading to them made.
void plan_covers(detail::ChildPlan& plan, const PlanPaths& paths)
{
    for (const auto& h : paths.covered_all) {
        detail::ChildPlan::Cover cover;
        cover.path = h.string();
        std::optional<fs::path> last;
        for (const auto& k : paths.keep) {
            if (!within(h, k) || k == h || (last && within(*last, k)))
                continue;
            if (cover.keeps.size() == detail::ChildPlan::kMaxKeeps)
                break;
            last = k;
            detail::ChildPlan::Keep made;
            made.target = k.string();
            fs::path step = h;
            for (auto it = std::next(k.begin(), std::distance(h.begin(), h.end())); it != k.end(); ++it) {
                step /= *it;
                made.mkdirs.push_back(step.string());
            }
            cover.keeps.push_back(std::move(made));
        }
        plan.covers.push_back(std::move(cover));
    }
}

// With the namespaces: each system temporary folder that exists is bound
// to the session's own; a working folder, a kept folder or a cache inside
// one is bound back where it was (a working folder that holds the
// temporary folder keeps it whole), and so is the program the child runs
// (the manager chose it), read-only.
void plan_temp_binds(detail::ChildPlan& plan, const Active& active, const PlanPaths& paths,
                     const std::optional<fs::path>& program)
{
    std::optional<fs::path> own;
    if (program) {
        std::error_code ec;
        fs::path c = fs::canonical(*program, ec);
        if (!ec && fs::is_regular_file(c, ec))
            own = c;
    }
    std::vector<fs::path> back = paths.kept_only;
    back.insert(back.end(), active.writable.begin(), active.writable.end());
    if (paths.work)
        back.push_back(*paths.work);
    std::sort(back.begin(), back.end());
    std::vector<fs::path> done;
    for (size_t i = 0; i < std::size(kTempFolders); ++i) {
        std::error_code ec;
        fs::path target = fs::canonical(kTempFolders[i].first, ec);
        if (ec || !fs::is_directory(target, ec) || std::find(done.begin(), done.end(), target) != done.end())
            continue;
        done.push_back(target);
        // A working folder that holds it (the root) keeps it as it is.
        if (paths.work && within(*paths.work, target))
            continue;
        detail::ChildPlan::TempBind bind;
        bind.target = target.string();
        bind.source = paths.temp_dirs[i].string();
        std::optional<fs::path> last;
        for (const auto& b : back) {
            if (!within(target, b) || b == target || (last && within(*last, b)) || within(paths.temp, b))
                continue;
            if (bind.back.size() == detail::ChildPlan::kMaxKeeps)
                break;
            last = b;
            detail::ChildPlan::Keep made;
            made.target = b.string();
            fs::path step = target;
            for (auto it = std::next(b.begin(), std::distance(target.begin(), target.end())); it != b.end(); ++it) {
                step /= *it;
                made.mkdirs.push_back(step.string());
            }
            bind.back.push_back(std::move(made));
        }
        if (own && within(target, *own) && !within(paths.temp, *own) &&
            std::none_of(bind.back.begin(), bind.back.end(),
                         [&](const detail::ChildPlan::Keep& k) { return within(k.target, *own); })) {
            detail::ChildPlan::Keep made;
            made.target = own->string();
            fs::path step = target;
            for (auto it = std::next(own->begin(), std::distance(target.begin(), target.end()));
                 std::next(it) != own->end(); ++it) {
                step /= *it;
                made.mkdirs.push_back(step.string());
            }
            bind.files.push_back(std::move(made));
        }
        plan.temp_binds.push_back(std::move(bind));
    }
}

// No Landlock to limit the writes: the home folder is made read-only in the
// child's namespace instead, the folders it may write bound back writable;
// a working folder inside the home folder keeps only the entries that start
// programs at a login read-only.
void plan_read_only_home(detail::ChildPlan& plan, const Active& active, const PlanPaths& paths)
{
    std::error_code ec;
    const auto home_folder = paths::home_folder();
    fs::path home = home_folder ? fs::weakly_canonical(*home_folder, ec) : fs::path();
    if (home.empty() || ec || home == home.root_path() || !fs::is_directory(home, ec))
        return;
    if (paths.work && within(*paths.work, home)) {
        for (const auto& e : home_entries_kept_shut())
            if (fs::exists(e, ec))
                plan.ro_entries.push_back(e.string());
        return;
    }
    plan.ro_home = home.string();
    std::vector<fs::path> back = active.writable;
    back.insert(back.end(), paths.kept_only.begin(), paths.kept_only.end());
    if (paths.work)
        back.push_back(*paths.work);
    const std::vector<fs::path> shut = home_entries_kept_shut();
    for (const auto& b : back)
        if (within(home, b) && b != home &&
            std::none_of(shut.begin(), shut.end(), [&](const fs::path& e) { return within(e, b); }) &&
            plan.rw_back.size() < detail::ChildPlan::kMaxKeeps)
            plan.rw_back.push_back(b.string());
}

// The child's Landlock ruleset; false (with the reason in `why`) when it
// cannot be made.
bool plan_rules(detail::ChildPlan& plan, const Active& active, const PlanPaths& paths, std::string* why)
{
    std::string failed;
    RuleBuilder rules(active.abi, failed);
    // Reads: everything, the covers hiding the folders; without the
    // namespaces the folders (and the secret files) are left out of the
    // rules instead, their ancestors listable.
    std::vector<fs::path> out_of_reach;
    if (!active.mounts) {
        out_of_reach = paths.covered_all;
        out_of_reach.insert(out_of_reach.end(), paths.secrets.begin(), paths.secrets.end());
    }
    std::vector<fs::path> reached = paths.kept_only;
    if (!paths.temp.empty())
        reached.push_back(paths.temp);
    rules.beneath_except("/", read_rights(active.abi), out_of_reach, reached, kReadDir);
    // Writes: the working folder, the session's temporary folders, the
    // caches and the kept folders; never the entries of the home folder that start
    // programs at a login.
    for (const auto& r : active.writable)
        rules.beneath_except(r, write_rights(active.abi), out_of_reach, paths.kept_only);
    // A working folder that holds them (the home folder itself) gets a
    // rule for each of its other entries instead.
    std::vector<fs::path> shut = home_entries_kept_shut();
    shut.insert(shut.end(), out_of_reach.begin(), out_of_reach.end());
    std::vector<fs::path> roots = paths.kept_only;
    if (paths.work)
        roots.push_back(*paths.work);
    // The session's temporary folders: in the namespace each is the root
    // of the bind that takes the system's place, so the rule is on each.
    roots.insert(roots.end(), paths.temp_dirs.begin(), paths.temp_dirs.end());
    for (const auto& r : roots)
        rules.beneath_except(r, write_rights(active.abi), shut, paths.kept_only);
    // A working folder above /proc (the root) lets the rules write there:
    // another process's memory among the rest.
    roots.insert(roots.end(), active.writable.begin(), active.writable.end());
    plan.proc_writable = std::any_of(roots.begin(), roots.end(), [](const fs::path& r) { return within(r, "/proc"); });
    // The devices take writes (/dev/null, a terminal), nothing new.
    rules.rule("/dev", kWriteFile);
    // Unix sockets are reached where the model writes (above), and at the
    // system's name services.
    if (fs_rights(active.abi) & kResolveUnix)
        for (const auto& system : gate::system_sockets())
            rules.rule(system, kResolveUnix);
    if (!rules.ok()) {
        if (why)
            *why = failed;
        return false;
    }
    plan.ruleset_fd = rules.release();
    return true;
}

// The gate's socket pair, its judge and its filter; false (with the reason
// in `why`) when the pair cannot be made.
bool plan_gate(detail::ChildPlan& plan, const Active& active, std::string* why)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        if (why)
            *why = fmt::format("cannot create a socket pair: {}", std::strerror(errno));
        return false;
    }
    plan.gate_child = pair[0];
    plan.gate_parent = pair[1];
    std::shared_ptr<const ExecJudge> judge;
    {
        std::lock_guard lock(state_mutex());
        judge = exec_judge();
        plan.arguments_matter = argument_rules();
    }
    plan.judge = judge;
    plan.keep_session = !active.mounts;
    // Landlock judges the Unix sockets reached by their paths where the
    // kernel can; elsewhere the gate sends each datagram with an address.
    const bool kernel_judges_sockets = active.landlock && (fs_rights(active.abi) & kResolveUnix);
    plan.filter =
        gate::build_filter(judge != nullptr, ::getpid(), plan.keep_session, active.abi < 6, !kernel_judges_sockets);
    plan.refuse_abstract = active.abi < 6;
    return true;
}

std::shared_ptr<detail::ChildPlan> make_plan(std::shared_ptr<const Active> active, const std::string& session,
                                             const std::optional<fs::path>& cwd, std::string* why,
                                             const std::optional<fs::path>& program)
{
    auto plan = std::make_shared<detail::ChildPlan>();
    plan->mounts = active->mounts;
    plan->drop_caps = active->drop_caps;
    plan->userns_fd = active->userns_fd;
    const PlanPaths paths = plan_paths(*active, cwd, session);
    plan_covers(*plan, paths);
    if (!paths.temp_dirs.empty()) {
        plan->tmpdir = active->mounts ? "/tmp" : paths.temp_dirs.front().string();
        if (active->mounts)
            plan_temp_binds(*plan, *active, paths, program);
    }
    if (active->mounts)
        for (const auto& s : paths.secrets)
            plan->blanked.push_back(s.string());
    if (active->mounts && !active->landlock)
        plan_read_only_home(*plan, *active, paths);
    if (active->landlock && !plan_rules(*plan, *active, paths, why))
        return nullptr;
    if (active->gate && !plan_gate(*plan, *active, why))
        return nullptr;
    plan->active = std::move(active);
    return plan;
}

// What a test child finds, as a code: 0 all holds, 1 the plan failed, 2 a
// folder is not covered, 3 a port is open, 4 a socket kind was let through.
struct ProbeAsk {
    std::vector<std::string> hidden;
    // Each folder's identity as this process sees it: found again in the
    // child (not a cover, nor a folder of the session's temporary one made
    // on the way to a kept folder), it is not hidden.
    std::vector<dev_t> devs;
    std::vector<ino_t> inos;
    bool by_mounts = false;
    std::vector<std::uint16_t> ports;
    bool sockets = false;
};

// Forks a child that applies the plan and checks it from inside: each hidden
// folder must be a different file system (the cover), or refuse a new entry
// (Landlock's rules), each closed port must be refused (EACCES), not
// merely unanswered, and an MPTCP socket refused. The child is given a
// time limit: one that does not answer is killed and reaped. What failed,
// or empty.
std::string probe(detail::ChildPlan& plan, const ProbeAsk& ask)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return "cannot create a pipe";
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return "cannot fork";
    }
    if (pid == 0) {
        close_all_but(report[1], plan.userns_fd, plan.ruleset_fd, plan.gate_child);
        child_start();
        int code = 0;
        int err = detail::apply_in_child(plan);
        if (err != 0) {
            code = 1;
        } else {
            for (size_t i = 0; i < ask.hidden.size() && code == 0; ++i) {
                struct stat st {};
                if (ask.by_mounts) {
                    if (raw_stat(ask.hidden[i].c_str(), &st) == 0 && st.st_dev == ask.devs[i] &&
                        st.st_ino == ask.inos[i])
                        code = 2;
                } else {
                    char probe_dir[4096];
                    int len = std::snprintf(probe_dir, sizeof probe_dir, "%s/.confine-probe", ask.hidden[i].c_str());
                    if (len > 0 && static_cast<size_t>(len) < sizeof probe_dir &&
                        ::syscall(SYS_mkdirat, AT_FDCWD, probe_dir, 0700) == 0) {
                        ::syscall(SYS_unlinkat, AT_FDCWD, probe_dir, AT_REMOVEDIR);
                        code = 2;
                    }
                }
            }
            for (size_t i = 0; i < ask.ports.size() && code == 0; ++i) {
                int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(ask.ports[i]);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno != EACCES)
                    code = 3;
                if (s >= 0)
                    ::close(s);
            }
            if (ask.sockets && code == 0) {
                int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 262 /* MPTCP */);
                if (s >= 0 || errno != EACCES)
                    code = 4;
                if (s >= 0)
                    ::close(s);
            }
        }
        int msg[2] = {code, err};
        (void)!::write(report[1], msg, sizeof msg);
        ::_exit(0);
    }
    ::close(report[1]);
    detail::after_fork(plan, pid);
    int msg[2] = {-1, 0};
    ssize_t n = read_report(pid, report[0], msg, sizeof msg);
    ::close(report[0]);
    if (n < 0)
        return fmt::format("the test child did not answer within {} s", kChildLimitMs / 1000);
    if (n != static_cast<ssize_t>(sizeof msg))
        return "the test child ended without a word";
    switch (msg[0]) {
    case 0:
        return {};
    case 1:
        return fmt::format("the kernel refused a private namespace ({})", std::strerror(msg[1]));
    case 2:
        return "a hidden folder was still visible";
    case 3:
        return "a closed port was still reachable";
    case 4:
        return "an MPTCP socket was not refused";
    default:
        return "the test child failed";
    }
}

}  // namespace

int landlock_abi()
{
    if (refuse_landlock().load())
        return 0;
    int v = static_cast<int>(::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion));
    return v > 0 ? v : 0;
}

namespace {

// The probe's view of the closed ports: each one named, and both ends of
// the block.
std::vector<std::uint16_t> ports_to_probe(const Active& a)
{
    std::vector<std::uint16_t> out(a.closed.begin(), a.closed.end());
    if (!a.range.empty()) {
        out.push_back(a.range.first);
        out.push_back(a.range.last);
    }
    return out;
}

void finish(Active& a, std::vector<std::string>& missing)
{
    Status& s = a.status;
    s.active = s.files && s.network;
    s.reason.clear();
    for (size_t i = 0; i < missing.size(); ++i)
        s.reason += (i ? "; " : "") + missing[i];
}

std::shared_ptr<Active> start_active(const Policy& policy)
{
    auto active = std::make_shared<Active>();
    Status& s = active->status;
    active->hidden = hidden_roots(policy.hidden);
    active->kept = policy.kept;
    active->secret_files = policy.secret_files;
    for (const auto& h : active->hidden)
        s.hidden.push_back(h.string());
    for (const auto& c : existing_canonical(policy.covered))
        if (c != c.root_path() &&
            std::none_of(active->hidden.begin(), active->hidden.end(), [&](const fs::path& h) { return within(h, c); })) {
            active->covered.push_back(c);
            s.covered.push_back(c.string());
        }
    active->writable = existing_canonical(policy.writable);
    if (!policy.temp_root.empty()) {
        std::error_code ec;
        if (make_private_dir(policy.temp_root))
            active->temp_root = fs::canonical(policy.temp_root, ec);
    } else {
        active->temp_root = own_temp_root();
    }
    s.temp_root = active->temp_root.string();
    for (const auto& w : active->writable)
        s.writable.push_back(w.string());
    for (auto p : policy.ports)
        if (p != 0 && !policy.port_range.contains(p))
            active->closed.insert(p);
    active->range = policy.port_range.empty() ? PortRange{} : policy.port_range;
    s.ports.assign(active->closed.begin(), active->closed.end());
    s.port_range = active->range;
    s.landlock_abi = landlock_abi();
    return active;
}

std::shared_ptr<const Active> build_fresh(const Policy& policy)
{
    auto active = start_active(policy);
    Status& s = active->status;
    std::vector<std::string> missing;
    auto off = [&](std::string why) {
        s.files_reason = s.network_reason = s.writes_reason = s.desktop_reason = why;
        missing.push_back(std::move(why));
    };
    if (!policy.enforce) {
        off("confinement is switched off");
        finish(*active, missing);
        return active;
    }
    active->abi = s.landlock_abi;
    active->landlock = s.landlock_abi > 0;
    const std::string no_landlock = "the kernel offers no Landlock (Linux 5.13 or later, with Landlock enabled)";
    auto gate_missing = gate::missing();
    active->gate = !gate_missing;

    // Files: namespaces that cover the hidden folders, when the kernel lets
    // this user make them, sealed by Landlock (or, without it, by giving up
    // every capability); without the namespaces, Landlock rules that leave
    // the folders out.
    std::string userns_why;
    active->userns_fd = make_model_userns(userns_why);
    if (active->userns_fd >= 0) {
        struct stat st {};
        ::fstat(active->userns_fd, &st);
        active->userns_dev = st.st_dev;
        active->userns_ino = st.st_ino;
        active->mounts = true;
        active->drop_caps = !active->landlock;
        // Whatever runs in it ends with the manager, however it ends.
        platform::detail::end_with_this_process(active->userns_fd);
    }
    {
        ProbeAsk ask;
        ask.by_mounts = active->mounts;
        for (const auto& h : active->hidden) {
            struct stat st {};
            ask.hidden.push_back(h.string());
            const bool found = ::stat(h.c_str(), &st) == 0;
            ask.devs.push_back(found ? st.st_dev : 0);
            ask.inos.push_back(found ? st.st_ino : 0);
        }
        if (active->gate) {
            ask.ports = ports_to_probe(*active);
            ask.sockets = true;
        }
        // The first probe runs while the set-up is not installed: the gate
        // asks current() for the ports, so they are installed for it.
        std::string why;
        if (!active->mounts && !active->landlock) {
            why = userns_why.empty() ? no_landlock : userns_why + "; " + no_landlock;
            active->hidden.clear();
        }
        std::shared_ptr<detail::ChildPlan> plan;
        if (why.empty() || active->gate) {
            std::string plan_why;
            plan = make_plan(active, std::string(), std::nullopt, &plan_why);
            if (!plan)
                why = plan_why;
        }
        std::string probed;
        if (plan) {
            std::shared_ptr<const Active> before;
            {
                std::lock_guard lock(state_mutex());
                before = current();
                current() = active;
            }
            probed = probe(*plan, ask);
            std::lock_guard lock(state_mutex());
            current() = before;
        }
        if (!probed.empty() && probed.find("folder") == std::string::npos &&
            probed.find("refused a private namespace") == std::string::npos) {
            // A port or socket kind let through: the gate does not hold.
            s.network_reason = probed;
            missing.push_back(probed);
            active->gate = false;
        } else if (!probed.empty()) {
            why = why.empty() ? probed : why;
        }
        if (why.empty() && (active->mounts || active->landlock)) {
            s.files = true;
            if (!active->mounts)
                s.files_how = "Landlock rules leave the folders out (no namespaces here: their entries' names "
                              "can be listed, not read)";
            else if (!active->landlock)
                s.files_how = "covered in a namespace of their own whose processes hold no capabilities (no "
                              "Landlock here)";
            else
                s.files_how = "covered in a namespace of their own, sealed by Landlock";
        } else {
            active->mounts = false;
            active->drop_caps = false;
            s.files_reason = why.empty() ? userns_why : why;
            missing.insert(missing.begin(), s.files_reason);
        }
    }
    if (active->gate) {
        s.network = true;
    } else if (s.network_reason.empty()) {
        s.network_reason = *gate_missing;
        missing.push_back(s.network_reason);
    }
    s.writes = active->landlock;
    s.home_read_only = active->landlock || active->mounts;
    if (!active->temp_root.empty())
        s.temp = active->mounts ? "session" : active->landlock ? "tmpdir" : "";
    if (!s.writes)
        s.writes_reason =
            active->mounts ? "no Landlock here: the home folder is read-only to them (but its caches and the working "
                             "folder); elsewhere the system's own permissions decide"
                           : no_landlock;
    // The desktop: the bus's and the display's sockets covered with the
    // folders, the abstract ones scoped by Landlock (ABI 6) or refused by
    // the gate.
    s.desktop = (active->mounts || active->gate) && (active->abi >= 6 || active->gate);
    if (!s.desktop)
        s.desktop_reason = "neither the namespaces, Landlock's scopes (ABI 6) nor the gate hold here";
    // Without Landlock nothing else keeps the model's processes from the
    // manager's /proc entries: the manager is made undumpable.
    ::prctl(PR_SET_DUMPABLE, s.files && !active->landlock ? 0 : 1, 0, 0, 0);
    finish(*active, missing);
    return active;
}

// The same confinement with more ports closed: the gate asks the installed
// set at each connection, so only the record changes.
std::shared_ptr<const Active> build_extended(const Active& before, const Policy& policy)
{
    auto active = start_active(policy);
    Status keep_ports = active->status;
    active->status = before.status;
    active->status.ports = keep_ports.ports;
    active->status.port_range = keep_ports.port_range;
    active->landlock = before.landlock;
    active->abi = before.abi;
    active->mounts = before.mounts;
    active->drop_caps = before.drop_caps;
    active->gate = before.gate;
    active->hidden = before.hidden;
    active->covered = before.covered;
    active->writable = before.writable;
    active->temp_root = before.temp_root;
    if (before.userns_fd >= 0) {
        active->userns_fd = ::fcntl(before.userns_fd, F_DUPFD_CLOEXEC, 3);
        active->userns_dev = before.userns_dev;
        active->userns_ino = before.userns_ino;
    }
    return active;
}

// The requests and what is installed, each numbered: a build takes the
// latest request, so that however the threads meet, the last policy asked
// for is the one that stays.
struct Requests {
    std::mutex building;  // one build at a time
    std::condition_variable ready;
    std::uint64_t asked = 0;
    std::uint64_t installed = 0;
    bool fresh = false;
    std::optional<Policy> latest;
    // Told what holds once their request is built.
    std::vector<std::pair<std::uint64_t, std::function<void(const Status&)>>> told;
};

Requests& requests()
{
    static auto& r = *new Requests;
    return r;
}

void build_latest()
{
    Requests& r = requests();
    std::lock_guard one(r.building);
    std::uint64_t number;
    Policy policy;
    bool fresh;
    std::shared_ptr<const Active> before;
    {
        std::lock_guard lock(state_mutex());
        if (r.asked <= r.installed || !r.latest)
            return;
        number = r.asked;
        policy = *r.latest;
        fresh = r.fresh;
        r.fresh = false;
        before = current();
    }
    std::shared_ptr<const Active> built;
    try {
        built = fresh || !before ? build_fresh(policy) : build_extended(*before, policy);
    } catch (const std::exception& e) {
        auto failed = start_active(policy);
        failed->status.reason = failed->status.files_reason = failed->status.network_reason =
            fmt::format("the set-up failed: {}", e.what());
        built = failed;
    }
    std::vector<std::function<void(const Status&)>> tell;
    {
        std::lock_guard lock(state_mutex());
        current() = built;
        r.installed = number;
        for (auto it = r.told.begin(); it != r.told.end();)
            if (it->first <= number) {
                tell.push_back(std::move(it->second));
                it = r.told.erase(it);
            } else {
                ++it;
            }
    }
    r.ready.notify_all();
    for (auto& t : tell)
        t(built->status);
}

std::uint64_t ask(const Policy& policy, bool fresh)
{
    Requests& r = requests();
    std::lock_guard lock(state_mutex());
    r.latest = policy;
    r.fresh = r.fresh || fresh;
    return ++r.asked;
}

void build_on_a_thread()
{
    try {
        std::thread([] { build_latest(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: built here, or every spawn would wait for good.
        build_latest();
    }
}

std::shared_ptr<const Active> ready_active()
{
    Requests& r = requests();
    std::unique_lock lock(state_mutex());
    r.ready.wait(lock, [&] { return r.installed >= r.asked; });
    return current();
}

}  // namespace

Status configure(const Policy& policy)
{
    ask(policy, true);
    build_latest();
    return ready_active()->status;
}

void configure_later(const Policy& policy, std::function<void(const Status&)> done)
{
    std::uint64_t number = ask(policy, true);
    if (done) {
        std::lock_guard lock(state_mutex());
        requests().told.emplace_back(number, std::move(done));
    }
    build_on_a_thread();
}

void close_ports(const std::vector<std::uint16_t>& ports)
{
    Requests& r = requests();
    {
        std::lock_guard lock(state_mutex());
        if (!r.latest)
            return;
        Policy& p = *r.latest;
        bool added = false;
        for (auto port : ports)
            if (port != 0 && !p.port_range.contains(port) &&
                std::find(p.ports.begin(), p.ports.end(), port) == p.ports.end()) {
                p.ports.push_back(port);
                added = true;
            }
        if (!added)
            return;
        ++r.asked;
    }
    build_on_a_thread();
}

namespace {

// The namespaces of the sessions' processes, each inside the model's: a
// session's processes are known, and ended, by theirs.
struct SessionNamespace {
    std::shared_ptr<const Active> of;  // the set-up it was made in
    int fd = -1;
};

std::mutex& sessions_mutex()
{
    static std::mutex& m = *new std::mutex;
    return m;
}

std::map<std::string, SessionNamespace>& session_namespaces()
{
    static auto& m = *new std::map<std::string, SessionNamespace>;
    return m;
}

// A namespace made ahead for the next new session (on a thread of its
// own, after a session took the last), so that its first command does not
// wait for one to be made.
struct SpareNamespace {
    std::shared_ptr<const Active> of;
    int fd = -1;
    bool making = false;
};

SpareNamespace& spare_namespace()
{
    static auto& s = *new SpareNamespace;
    return s;
}

// With sessions_mutex() held: a spare for `active` made, unless one is
// there or on its way.
void make_spare(const std::shared_ptr<const Active>& active)
{
    SpareNamespace& spare = spare_namespace();
    if (spare.making || (spare.fd >= 0 && spare.of == active))
        return;
    spare.making = true;
    try {
        std::thread([active] {
            std::string why;
            int fd = make_model_userns(why, active->userns_fd);
            std::lock_guard lock(sessions_mutex());
            SpareNamespace& spare = spare_namespace();
            spare.making = false;
            if (fd < 0)
                return;
            if (spare.fd >= 0)
                ::close(spare.fd);
            spare.of = active;
            spare.fd = fd;
        }).detach();
    } catch (const std::system_error&) {
        spare.making = false;
    }
}

// The session's namespace (made on its first spawn, or the spare made
// ahead), or -1.
int session_namespace(const std::shared_ptr<const Active>& active, const std::string& session)
{
    if (session.empty() || !active || active->userns_fd < 0)
        return -1;
    std::lock_guard lock(sessions_mutex());
    auto& all = session_namespaces();
    auto it = all.find(session);
    if (it != all.end() && it->second.of == active)
        return it->second.fd;
    if (it != all.end()) {
        ::close(it->second.fd);
        all.erase(it);
    }
    int fd = -1;
    SpareNamespace& spare = spare_namespace();
    if (spare.fd >= 0 && spare.of == active) {
        fd = std::exchange(spare.fd, -1);
        spare.of.reset();
    } else {
        std::string why;
        fd = make_model_userns(why, active->userns_fd);
    }
    if (fd < 0)
        return -1;
    all[session] = {active, fd};
    make_spare(active);
    return fd;
}

}  // namespace

void keep_for_session(const std::string& session, const fs::path& folder)
{
    std::lock_guard lock(session_kept_mutex());
    session_kept().emplace(session, folder);
}

void stop_keeping_for_session(const std::string& session, const fs::path& folder)
{
    std::lock_guard lock(session_kept_mutex());
    auto [from, to] = session_kept().equal_range(session);
    for (auto it = from; it != to; ++it)
        if (it->second == folder) {
            session_kept().erase(it);
            return;
        }
}

void end_session_processes(const std::string& session)
{
    // Without namespaces, the sessions its children lead.
    platform::detail::end_model_sessions(session);
    SessionNamespace ns;
    {
        std::lock_guard lock(sessions_mutex());
        auto& all = session_namespaces();
        auto it = all.find(session);
        if (it == all.end())
            return;
        ns = it->second;
        all.erase(it);
    }
    platform::detail::end_namespace_now(ns.fd);
    ::close(ns.fd);
}

void remove_session_temp(const std::string& session)
{
    end_session_processes(session);
    if (session.empty())
        return;
    fs::path root;
    {
        std::lock_guard lock(state_mutex());
        if (const auto& a = current())
            root = a->temp_root;
    }
    if (root.empty())
        return;
    std::error_code ec;
    fs::remove_all(root / session_folder_name(session), ec);
}

std::optional<fs::path> session_view(const std::string& session, const fs::path& path,
                                     const std::optional<fs::path>& cwd)
{
    std::shared_ptr<const Active> a;
    {
        std::lock_guard lock(state_mutex());
        a = current();
    }
    if (!a || !a->mounts || a->temp_root.empty() || !path.is_absolute())
        return std::nullopt;
    const fs::path given = path.lexically_normal();
    const fs::path temp = a->temp_root / session_folder_name(session);
    if (within(temp, given) || within(a->temp_root, given))
        return std::nullopt;
    // What stays at its own path in the session's view (see
    // plan_temp_binds): the working folder, the caches and the kept folders.
    std::vector<fs::path> back = a->writable;
    if (a->kept)
        for (const auto& k : a->kept())
            back.push_back(k);
    if (cwd)
        back.push_back(*cwd);
    std::error_code ec;
    for (auto& b : back)
        if (fs::path c = fs::canonical(b, ec); !ec)
            b = c;
    for (const auto& [system, own] : kTempFolders) {
        const fs::path real = fs::canonical(system, ec);
        if (ec)
            continue;
        // The folder by its own name or by where it leads (/var/tmp may be
        // a link to /tmp).
        fs::path rest;
        for (const fs::path& name : {fs::path(system), real})
            if (within(name, given)) {
                rest = given.lexically_relative(name);
                break;
            }
        if (rest.empty())
            continue;
        const fs::path at = real / rest;
        if (std::any_of(back.begin(), back.end(), [&](const fs::path& b) { return within(b, at) || within(b, real); }))
            return std::nullopt;
        // Made as a command of the session would make it, so that the
        // first use may be a file tool's.
        if ((::mkdir(temp.c_str(), 0700) != 0 && errno != EEXIST) ||
            (::mkdir((temp / own).c_str(), 0700) != 0 && errno != EEXIST))
            return std::nullopt;
        return rest == "." ? temp / own : temp / own / rest;
    }
    return std::nullopt;
}

void set_exec_judge(ExecJudge judge, RulesVersion version, ArgumentRules arguments_matter)
{
    std::lock_guard lock(state_mutex());
    exec_judge() = judge ? std::make_shared<const ExecJudge>(std::move(judge)) : nullptr;
    rules_version() = std::move(version);
    argument_rules() = std::move(arguments_matter);
}

namespace detail {

void refuse_user_namespaces_for_tests(bool refuse) { refuse_userns().store(refuse); }
void refuse_landlock_for_tests(bool refuse) { refuse_landlock().store(refuse); }
void stall_probe_for_tests(bool stall) { stall_probe().store(stall); }

}  // namespace detail

bool in_model_namespace(pid_t pid)
{
    std::shared_ptr<const Active> active = ready_active();
    if (!active || active->userns_fd < 0)
        return false;
    int fd = ::open(fmt::format("/proc/{}/ns/user", pid).c_str(), O_RDONLY | O_CLOEXEC);
    // Up the namespace's parents to this process's own, whose parent is
    // out of reach (EPERM).
    for (int depth = 0; fd >= 0 && depth < 64; ++depth) {
        struct stat st {};
        bool found = ::fstat(fd, &st) == 0 && st.st_dev == active->userns_dev && st.st_ino == active->userns_ino;
        int parent = found ? -1 : ::ioctl(fd, NS_GET_PARENT);
        ::close(fd);
        if (found)
            return true;
        fd = parent;
    }
    if (fd >= 0)
        ::close(fd);
    return false;
}

Status status()
{
    std::shared_ptr<const Active> active = ready_active();
    if (!active) {
        Status s;
        s.landlock_abi = landlock_abi();
        s.reason = "not set up";
        return s;
    }
    Status s = active->status;
    if (active->kept)
        for (const auto& k : active->kept()) {
            std::error_code ec;
            fs::path c = fs::canonical(k, ec);
            if (ec)
                continue;
            for (const auto& h : active->hidden)
                if (within(h, c) && c != h) {
                    s.kept.push_back(c.string());
                    break;
                }
        }
    std::sort(s.kept.begin(), s.kept.end());
    {
        std::lock_guard lock(state_mutex());
        s.exec = s.network && exec_judge() != nullptr;
    }
    if (!s.exec)
        s.exec_reason = !s.network ? s.network_reason : "no judge of programs is set";
    s.ends = active->mounts ? "namespace" : active->gate ? "session" : "";
    s.sockets = s.network ? "gate" : "";
    const bool applied = s.files || s.network || s.writes;
    if (applied && active->mounts)
        s.capabilities = active->drop_caps ? "dropped" : "namespace";
    else if (applied && (active->gate || active->landlock))
        s.capabilities = "dropped";
    s.signals = applied && active->landlock && active->abi >= 6 ? "landlock" : applied && active->gate ? "gate" : "";
    if (s.exec) {
        s.refused_by = active->landlock ? "landlock" : active->mounts ? "bind" : "";
        s.arguments = active->landlock || active->mounts;
    }
    return s;
}

}  // namespace pelunox::platform::confine
