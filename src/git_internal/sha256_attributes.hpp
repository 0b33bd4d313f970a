#pragma once
// How the working file's bytes of a SHA-256 repository become the blob git
// stores, as git converts them: line endings by the `text`, `eol`,
// `binary` (and the older `crlf`) attributes and core.autocrlf. A path
// whose `filter` names a driver the config sets up is not converted here:
// cleaning it fails, naming the filter, so that no view takes its raw bytes
// for git's blob.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace pelunox::git_internal::sha256 {

class Repository;

class Conversions {
public:
    // The rules of the repository's info/attributes and of the
    // ".gitattributes" files at `attribute_files` (paths below the working
    // folder, read from it), with its config.
    static Conversions load(const Repository& repo, const std::vector<std::string>& attribute_files);

    // False when no path is converted: bytes pass unchanged.
    bool active() const { return active_; }
    // The blob git stores for the working file's bytes. `recorded` gives
    // the bytes the index records for the path (an automatic conversion
    // leaves a file recorded with CRs as it is), when asked.
    Result<std::string> clean(const std::string& rel, std::string bytes,
                              const std::function<std::optional<std::string>()>& recorded) const;

    // Why `clean` of the path fails whatever its bytes (a filter it cannot
    // run here); nothing when it does not.
    std::optional<std::string> refusal(const std::string& rel) const;

    enum class Text { Unspecified, Set, Unset, Auto };
    enum class Eol { Unspecified, Lf, Crlf };
    struct Rules {
        Text text = Text::Unspecified;
        Eol eol = Eol::Unspecified;
        std::optional<std::string> filter;  // set, or unset ("-filter"): an empty name
    };
    Rules rules(const std::string& rel) const;

private:
    struct Line {
        std::string base;     // the folder of its file ("" for the top and info/attributes)
        std::string pattern;  // without a leading "/"
        bool anchored = false;
        std::vector<std::pair<std::string, std::optional<std::string>>> attributes;  // name, value (none: unset)
    };
    std::vector<Line> lines_;  // lowest priority first
    std::string autocrlf_;     // "true", "input" or ""
    std::function<std::optional<std::string>(const std::string&)> config_;
    bool active_ = false;
};

}  // namespace pelunox::git_internal::sha256
