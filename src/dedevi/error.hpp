#pragma once
// The converter's one error type and the fixed resource limits that every
// step of a conversion enforces. Every operation returns Expected<T>.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "core/error.hpp"

namespace pelunox::dedevi {

// Resource limits: fixed constants, no run-time configuration.
namespace limits {
inline constexpr uint64_t max_entry_count = 100000;
inline constexpr uint64_t max_entry_bytes = 134217728;      // 128 MiB per part or stream
inline constexpr uint64_t max_total_bytes = 536870912;      // 512 MiB per package
inline constexpr size_t max_xml_depth = 256;
inline constexpr uint64_t max_xml_nodes = 2000000;
inline constexpr uint64_t max_asset_total_bytes = 134217728;
inline constexpr uint64_t max_expansion = 4000000;
inline constexpr uint64_t max_expansion_text_bytes = 67108864;
// Held by a whole conversion (conversion.hpp).
inline constexpr uint64_t max_input_bytes = 536870912;      // 512 MiB file read by to_markdown
inline constexpr uint64_t max_document_cells = 4000000;     // grid positions over all tables
inline constexpr uint64_t max_document_bytes = 67108864;    // model text and Markdown output
inline constexpr int64_t max_conversion_seconds = 120;
}  // namespace limits

class ConvertError {
public:
    enum class Kind { Unsupported, Malformed, Encrypted, ResourceLimit, MissingPart, Io };

    static ConvertError unsupported(std::string message);
    static ConvertError malformed(std::string_view detail);
    static ConvertError malformed_part(std::string_view part, std::string_view detail);
    static ConvertError encrypted();
    static ConvertError resource_limit(std::string_view limit, std::string detail);
    static ConvertError missing_part(std::string part);
    static ConvertError io(std::error_code error);

    Kind kind() const { return kind_; }
    // Unsupported: the message; Malformed and ResourceLimit: the detail.
    const std::string& message() const { return text_; }
    const std::string& detail() const { return text_; }
    // Malformed: the part when named; MissingPart: the part.
    const std::optional<std::string>& part() const { return part_; }
    // ResourceLimit: the limit's name ("max_entry_bytes", ...).
    const std::string& limit() const { return limit_; }
    std::error_code io_error() const { return io_; }

    bool is_limit() const { return kind_ == Kind::ResourceLimit; }

    // The text shown to callers ("resource limit exceeded (max_xml_depth): ...").
    std::string display() const;
    // The diagnostic form: variant name and fields.
    std::string debug() const;

    bool operator==(const ConvertError&) const = default;

private:
    Kind kind_ = Kind::Malformed;
    std::string text_;
    std::optional<std::string> part_;
    std::string limit_;
    std::error_code io_;
};

template <typename T>
using Expected = tl::expected<T, ConvertError>;

inline tl::unexpected<ConvertError> failure(ConvertError error)
{
    return tl::unexpected<ConvertError>(std::move(error));
}

}  // namespace pelunox::dedevi
