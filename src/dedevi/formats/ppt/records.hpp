#pragma once
// PowerPoint record headers: an 8-byte header (version and instance, type,
// length) whose record must lie wholly inside the bytes that hold it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "dedevi/shared/bytes.hpp"

namespace pelunox::dedevi::formats::ppt {

enum RecordType : uint16_t {
    kDocumentContainer = 0x03E8,
    kSlideContainer = 0x03EE,
    kSlideAtom = 0x03EF,
    kNotesContainer = 0x03F0,
    kNotesAtom = 0x03F1,
    kSlidePersistAtom = 0x03F3,
    kMainMasterContainer = 0x03F8,
    kTextHeaderAtom = 0x0F9F,
    kTextCharsAtom = 0x0FA0,
    kStyleTextPropAtom = 0x0FA1,
    kTextBytesAtom = 0x0FA8,
    kHandoutContainer = 0x0FC9,
    kExHyperlinkAtom = 0x0FD3,
    kSlideListWithText = 0x0FF0,
    kUserEditAtom = 0x0FF5,
    kPersistDirectoryAtom = 0x1772,
    kCryptSession10Container = 0x2F14,
    kOfficeArtFBSE = 0xF007,
};

struct Record {
    uint16_t ver_instance = 0;
    uint16_t type = 0;
    std::string_view body;
    uint64_t end = 0;  // offset after the record in the bytes it was read from

    bool is_container() const { return (ver_instance & 0xF) == 0xF; }
    uint16_t instance() const { return ver_instance >> 4; }
};

// The whole record at pos, none when its header or body does not fit.
// Always inlined: a deck's records are walked by the hundred thousand, and a
// call for each header cost more than reading it.
[[gnu::always_inline]] inline std::optional<Record> read_record(std::string_view bytes_in, uint64_t pos)
{
    if (!bytes::fits(bytes_in, pos, 8))
        return std::nullopt;
    const uint32_t len = bytes::raw_u32(bytes_in, pos + 4);
    if (!bytes::fits(bytes_in, pos + 8, len))
        return std::nullopt;
    return Record{bytes::raw_u16(bytes_in, pos), bytes::raw_u16(bytes_in, pos + 2),
                  std::string_view(bytes_in.data() + pos + 8, len), pos + 8 + len};
}

// The first direct child of that type (and instance, when given).
inline std::optional<Record> first_child(std::string_view body, uint16_t type,
                                         std::optional<uint16_t> instance = std::nullopt)
{
    uint64_t pos = 0;
    while (auto r = read_record(body, pos)) {
        if (r->type == type && (!instance || r->instance() == *instance))
            return r;
        pos = r->end;
    }
    return std::nullopt;
}

}  // namespace pelunox::dedevi::formats::ppt
