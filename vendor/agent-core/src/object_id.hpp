#pragma once
// Object ids of a git repository: the raw id (20 bytes for SHA-1, 32 for
// SHA-256), its lower-case hex text, and the empty tree of each hash kind.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelunox::agent_core {

enum class HashKind { Sha1, Sha256 };

class ObjectId {
public:
    ObjectId() = default;

    // 40 hex digits give a SHA-1 id, 64 a SHA-256 id (either letter case);
    // anything else gives nothing.
    static std::optional<ObjectId> parse(std::string_view hex);
    // The raw bytes; `size` must be 20 or 32.
    static ObjectId from_bytes(const unsigned char* bytes, size_t size);

    HashKind kind() const { return size_ == 32 ? HashKind::Sha256 : HashKind::Sha1; }
    size_t size() const { return size_; }
    const unsigned char* data() const { return bytes_.data(); }
    bool is_null() const { return size_ == 0; }

    std::string hex() const;

    friend bool operator==(const ObjectId& a, const ObjectId& b)
    {
        return a.size_ == b.size_ && a.bytes_ == b.bytes_;
    }
    friend auto operator<=>(const ObjectId& a, const ObjectId& b) = default;

private:
    std::array<unsigned char, 32> bytes_{};
    uint8_t size_ = 0;
};

// Git's id of the tree with no entries in a repository of that hash kind.
// It counts as present everywhere without being written.
const ObjectId& empty_tree_id(HashKind kind);
// Its hex text.
std::string_view empty_tree_hex(HashKind kind);

}  // namespace pelunox::agent_core

template <>
struct std::hash<pelunox::agent_core::ObjectId> {
    size_t operator()(const pelunox::agent_core::ObjectId& id) const noexcept
    {
        // Object ids are uniformly distributed: their first bytes are a hash.
        size_t h = 0;
        for (size_t i = 0; i < sizeof h && i < id.size(); ++i)
            h = (h << 8) | id.data()[i];
        return h;
    }
};
