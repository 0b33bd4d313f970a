/*
 * Converts object ids between hex text and raw bytes and supplies the id of the empty tree for
 * either hash kind. The byte count kept beside the fixed 32-byte buffer tells a SHA-1 id from a
 * SHA-256 one. Bytes past that count stay zero, which equality relies on because it compares the
 * whole buffer.
 */
#include "agent-core/src/object_id.hpp"

#include <cstring>

#include "core/text/ascii.hpp"

namespace pelunox::agent_core {

std::optional<ObjectId> ObjectId::parse(std::string_view hex)
{
    if (hex.size() != 40 && hex.size() != 64)
        return std::nullopt;
    ObjectId id;
    id.size_ = static_cast<uint8_t>(hex.size() / 2);
    for (size_t i = 0; i < id.size_; ++i) {
        int hi = hex_digit_value(hex[2 * i]);
        int lo = hex_digit_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // "4b" gives hi 4 and lo 11, so the byte is 4 * 16 + 11 = 75.
        id.bytes_[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return id;
}

ObjectId ObjectId::from_bytes(const unsigned char* bytes, size_t size)
{
    ObjectId id;
    id.size_ = static_cast<uint8_t>(size);
    std::memcpy(id.bytes_.data(), bytes, size);
    return id;
}

std::string ObjectId::hex() const
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size_ * 2);
    for (size_t i = 0; i < size_; ++i) {
        out.push_back(digits[bytes_[i] >> 4]);
        out.push_back(digits[bytes_[i] & 15]);
    }
    return out;
}

std::string_view empty_tree_hex(HashKind kind)
{
    return kind == HashKind::Sha256 ? "6ef19b41225c5369f1c104d45d8d85efa9b057b53b14b4b9b939dd74decc5321"
                                    : "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
}

const ObjectId& empty_tree_id(HashKind kind)
{
    // Parsed once, on first use; the dereference relies on both constants being valid hex of 40
    // and 64 digits.
    static const ObjectId sha1 = *ObjectId::parse(empty_tree_hex(HashKind::Sha1));
    static const ObjectId sha256 = *ObjectId::parse(empty_tree_hex(HashKind::Sha256));
    return kind == HashKind::Sha256 ? sha256 : sha1;
}

}  // namespace pelunox::agent_core
