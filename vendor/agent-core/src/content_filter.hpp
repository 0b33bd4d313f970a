#pragma once
// How a working file's bytes become a blob and back, as git converts them
// through the repository's attributes and configuration: a filter driver's
// clean and smudge commands (`filter=<name>` with filter.<name>.clean and
// .smudge, run as git runs them) or its long-running process
// (filter.<name>.process, spoken to in git's filter protocol), then line
// endings (`text`, `eol`, core.autocrlf, core.eol). A repository without any
// of these passes bytes through unchanged, without a lookup per file.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"

namespace pelunox::agent_core {

class AgentRepo;

// The long-running filter processes started through one repository handle:
// each is started when a path first needs it and serves every path after,
// until the handle and every filter loaded through it are gone, so that one
// process serves a whole operation.
class FilterProcesses {
public:
    FilterProcesses();
    FilterProcesses(const FilterProcesses&) = delete;
    FilterProcesses& operator=(const FilterProcesses&) = delete;
    // Each process is told to end, and stopped if it does not.
    ~FilterProcesses();

private:
    friend class ContentFilter;
    struct Process;
    std::map<std::string, std::unique_ptr<Process>> running_;  // by command, as git keeps them
    std::mutex mutex_;  // one request at a time on a process's pipes
};

class ContentFilter {
public:
    ContentFilter(const ContentFilter&) = delete;
    ContentFilter& operator=(const ContentFilter&) = delete;

    // The conversions of the repository. `attributes_seen` tells that a
    // ".gitattributes" lies somewhere in the working folder or the tree
    // about to be written (the root's and git's own files are looked for
    // here).
    static std::shared_ptr<const ContentFilter> load(const AgentRepo& repo, bool attributes_seen = false);

    // False when no path can be converted: bytes pass unchanged both ways.
    bool active() const { return active_; }
    // Whether links are written as links (core.symlinks); without, as a
    // file holding the link's target.
    bool links() const { return links_; }
    // Whether the path's bytes are converted at all.
    bool converts(const std::string& rel) const;
    // The blob git stores for the working file's bytes; fails, naming the
    // filter, when a filter the path needs cannot be run.
    Result<std::string> clean(const std::string& rel, std::string bytes) const;
    // The same for bytes about to be stored: a filter that fails fails
    // here, naming it, also where it is not required (where git would store
    // the bytes as they are, which for a filter that encrypts is the
    // plaintext).
    Result<std::string> clean_to_store(const std::string& rel, std::string bytes) const;
    // The working file git writes for the blob's bytes.
    Result<std::string> smudge(const std::string& rel, std::string bytes) const;
    // The same for a checkout, whose path a long-running filter may take
    // to answer later, as git lets it (its "delay" capability): nothing
    // then, and finish_delayed writes the file once the filter has it.
    Result<std::optional<std::string>> smudge_or_delay(const std::string& rel, std::string bytes) const;
    // What a checkout does at its end, as git does: asks each filter that
    // took paths to answer later which it has ready, asks for those again
    // and hands each answer to `write`, until the filter lists none. A
    // path it never listed is asked for once more with its bytes, without
    // leave to answer later, so that every file is written. Fails, naming
    // the filter and the path, where a required filter fails on one.
    using DelayedWriter = std::function<Result<void>(const std::string& rel, std::string bytes)>;
    Result<void> finish_delayed(const DelayedWriter& write) const;

    enum class Text { Unspecified, Set, Unset, Auto };
    enum class Eol { Unspecified, Lf, Crlf };
    struct Rules {
        Text text = Text::Unspecified;
        Eol eol = Eol::Unspecified;
        std::string filter;  // the driver's name; empty for none
    };

private:
    struct Driver {
        std::string clean, smudge;
        std::optional<std::string> process;  // filter.<name>.process, which takes the place of both
        bool required = false;
    };
    ContentFilter() = default;
    Rules rules(const std::string& rel) const;
    bool recorded_with_cr(const std::string& rel) const;
    // `delayed`, when given, lets a long-running filter take the path to
    // answer later; it is set when it did (the answer is then empty).
    Result<std::string> run_driver(const std::string& rel, const Rules& r, bool cleaning, std::string bytes,
                                   bool* delayed = nullptr, bool strict = false) const;
    Result<std::string> clean_with(const std::string& rel, std::string bytes, bool strict) const;
    Driver driver(const std::string& name) const;
    Result<std::string> smudge_with(const std::string& rel, std::string bytes, bool* delayed) const;
    // The process's answer for the path; fails with the reason when the
    // process cannot be started, lacks the capability, or declines the path.
    // `fatal` is set where git stops whatever the filter's `required`: a
    // process that ends or garbles its handshake.
    Result<std::string> run_process(const std::string& rel, const std::string& command, bool cleaning,
                                    std::string_view bytes, bool& fatal, bool* delayed = nullptr) const;
    // The paths (from `filter=` names) it has listed ready; fails when the
    // process is gone or answers otherwise than the protocol says.
    Result<std::vector<std::string>> available_blobs(const std::string& command) const;

    const AgentRepo* repo_ = nullptr;
    std::string workdir_;
    bool active_ = false;
    std::string autocrlf_;  // "true", "input" or empty
    std::string core_eol_;  // "crlf", "lf", "native" or empty
    bool links_ = true;
    mutable std::unordered_map<std::string, Driver> drivers_;  // looked up as paths name them
    mutable std::mutex mutex_;  // attribute lookups go through one libgit2 handle
    std::shared_ptr<FilterProcesses> processes_;  // the repository handle's
    // The paths a filter took to answer later, by the filter's name: with
    // the bytes sent, written as they are should the filter, not being
    // required, fail on them.
    struct Delayed {
        std::string rel;
        std::string sent;
    };
    mutable std::map<std::string, std::vector<Delayed>> delayed_;
    mutable std::mutex delayed_mutex_;
};

// The bytes with every CRLF made LF, and with every LF not after a CR made
// CRLF: git's conversions of a text file.
std::string crlf_to_lf(std::string_view bytes);
std::string lf_to_crlf(std::string_view bytes);
// Whether git takes the bytes for binary: a NUL, a lone CR, or many
// control characters.
bool looks_binary(std::string_view bytes);

}  // namespace pelunox::agent_core
