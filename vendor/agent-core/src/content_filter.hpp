#pragma once
// How a working file's bytes become a blob and back, as git converts them
// through the repository's attributes and configuration: a filter driver's
// clean and smudge commands (`filter=<name>` with filter.<name>.clean and
// .smudge, run as git runs them), then line endings (`text`, `eol`,
// core.autocrlf, core.eol). A repository without any of these passes bytes
// through unchanged, without a lookup per file.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"

namespace pelunox::agent_core {

class AgentRepo;

class ContentFilter {
public:
    // The conversions of the repository. `attributes_seen` tells that a
    // ".gitattributes" lies somewhere in the working folder or the tree
    // about to be written (the root's and git's own files are looked for
    // here).
    static std::shared_ptr<const ContentFilter> load(const AgentRepo& repo, bool attributes_seen = false);

    // False when no path can be converted: bytes pass unchanged both ways.
    bool active() const { return active_; }
    // Whether the path's bytes are converted at all.
    bool converts(const std::string& rel) const;
    // The blob git stores for the working file's bytes; fails, naming the
    // filter, when a filter the path needs cannot be run.
    Result<std::string> clean(const std::string& rel, std::string bytes) const;
    // The working file git writes for the blob's bytes.
    Result<std::string> smudge(const std::string& rel, std::string bytes) const;

    enum class Text { Unspecified, Set, Unset, Auto };
    enum class Eol { Unspecified, Lf, Crlf };
    struct Rules {
        Text text = Text::Unspecified;
        Eol eol = Eol::Unspecified;
        std::string filter;  // the driver's name; empty for none
    };

private:
    ContentFilter() = default;
    Rules rules(const std::string& rel) const;
    bool recorded_with_cr(const std::string& rel) const;
    Result<std::string> run_driver(const std::string& rel, const Rules& r, bool cleaning, std::string bytes) const;

    const AgentRepo* repo_ = nullptr;
    std::string workdir_;
    bool active_ = false;
    std::string autocrlf_;  // "true", "input" or empty
    std::string core_eol_;  // "crlf", "lf", "native" or empty
    struct Driver {
        std::string clean, smudge;
        bool process = false;  // filter.<name>.process only
        bool required = false;
    };
    mutable std::unordered_map<std::string, Driver> drivers_;  // looked up as paths name them
    mutable std::mutex mutex_;  // attribute lookups go through one libgit2 handle
};

// The bytes with every CRLF made LF, and with every LF not after a CR made
// CRLF: git's conversions of a text file.
std::string crlf_to_lf(std::string_view bytes);
std::string lf_to_crlf(std::string_view bytes);
// Whether git takes the bytes for binary: a NUL, a lone CR, or many
// control characters.
bool looks_binary(std::string_view bytes);

}  // namespace pelunox::agent_core
