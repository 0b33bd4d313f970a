#pragma once
// A ZIP package opened over the caller's bytes: parts read on demand,
// decompressed under the per-part and per-package caps, cached, and
// optionally parsed into the XML tree. Also the compound-file probes the
// OOXML readers use when the bytes are no ZIP archive.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/package/ole.hpp"
#include "dedevi/package/xml.hpp"

namespace pelunox::dedevi {

using PartBytes = std::shared_ptr<const std::string>;

class Package {
public:
    // The bytes are borrowed and must outlive the package.
    static Expected<Package> open(std::string_view bytes);

    Package(Package&&) noexcept;
    Package& operator=(Package&&) noexcept;
    ~Package();

    Expected<std::optional<PartBytes>> part(std::string_view name);
    // Corruption becomes absence (with a warning); resource limits pass.
    Expected<std::optional<PartBytes>> optional_part(std::string_view name);
    Expected<std::optional<Element>> optional_xml_part(std::string_view name, std::span<const xml::Unread> unread = {});
    // The same read into a sink: false when the part is absent or corrupt
    // (with a warning), and then what the sink took of it is no answer.
    Expected<bool> optional_xml_part(std::string_view name, xml::Sink& sink, std::span<const xml::Unread> unread = {});
    Expected<Element> required_xml_part(std::string_view name);
    bool has_part(std::string_view name) const;
    // The decompressed size the archive declares for a part (0 when there
    // is none), which a lying archive may have made up.
    uint64_t declared_size(std::string_view name) const;

    std::vector<std::string> entry_names() const;
    uint64_t decompressed_total() const { return total_; }

private:
    struct Archive;
    explicit Package(std::unique_ptr<Archive> archive);

    void release(std::string_view name);

    std::unique_ptr<Archive> archive_;
    // Parts read, by name; null where one was let go after its parse.
    std::unordered_map<std::string, PartBytes> cache_;
    uint64_t total_ = 0;
};

namespace archive {
// After Package::open failed: Encrypted for an encrypted OOXML document,
// the legacy-format error for another compound file, none otherwise.
std::optional<ConvertError> probe_ole(std::string_view bytes);
}  // namespace archive

namespace binary {
Expected<std::string> read_ole_stream(const ole::CompoundFile& file, std::string_view name);
// The same stream without a copy where it lies in one piece of the file's
// buffer (see CompoundFile::view).
Expected<std::string_view> ole_stream_view(const ole::CompoundFile& file, std::string_view name, LargeBuffer& storage);
}  // namespace binary

}  // namespace pelunox::dedevi
