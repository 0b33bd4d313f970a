#pragma once
// The room, board and event files as the office briefing keeps them: each
// with the version it was read at, what the briefing looks at of every
// record, and every record's JSON view written once, in one text per file,
// with the gaps where the room's title and the "overdue" mark go in.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/json.hpp"
#include "groups/office/digest.hpp"
#include "groups/types/group.hpp"
#include "groups/types/office_records.hpp"
#include "stores/file_version.hpp"

namespace pelunox::groups::office::briefing {

using stores::FileVersion;

// The compact JSON of a text.
std::string json_text(std::string_view s);

// A room file as read: the room, none when the file holds no room.
struct GroupFile {
    FileVersion version;
    std::string stem;
    std::optional<Group> group;
    std::string title_json;
};

// One record's JSON view inside a file's text, with two gaps: the room's
// title goes in at `title_at` and, for a card, the value of "overdue" at
// `flag_at`.
struct View {
    size_t begin = 0;
    size_t title_at = 0;
    size_t flag_at = 0;
    size_t end = 0;
};

// Writes the view to the end of `all` with the room's title (written empty)
// and, when `flagged`, the value of "overdue" (written false) cut out. The
// marks searched for start with a comma and a quote that no string value
// holds unescaped, so their first match is the member itself.
View add_view(std::string& all, const Json& view, bool flagged);

// The first bytes of a text as numbers that compare as the bytes do, and
// its length, so that sorting thousands of stamps compares numbers in one
// array; only two texts that agree in all those bytes and are both longer
// need their own comparison.
struct TextKey {
    static constexpr size_t kBytes = 24;
    std::array<std::uint64_t, kBytes / 8> words{};
    size_t size = 0;

    static TextKey of(std::string_view s)
    {
        TextKey k;
        k.size = s.size();
        for (size_t i = 0; i < s.size() && i < kBytes; ++i)
            k.words[i / 8] |= std::uint64_t(static_cast<unsigned char>(s[i])) << (56 - 8 * (i % 8));
        return k;
    }
    // Whether the texts compare as the keys do (else the texts decide).
    bool decides(const TextKey& o) const { return words != o.words || size <= kBytes || o.size <= kBytes; }
    bool before(const TextKey& o) const { return words != o.words ? words < o.words : size < o.size; }
};

// Whether text a (with its key) sorts after text b.
bool later(const TextKey& ka, const std::string& a, const TextKey& kb, const std::string& b);

// A board file as read: its cards in the room's order, and for each what
// the digest looks at, its updated_at key and its view.
struct CardsFile {
    FileVersion version;
    std::vector<OfficeTask> tasks;
    std::vector<DigestCard> digest;  // without the room's title
    std::vector<TextKey> updated;
    std::vector<size_t> newest_first;  // the cards by updated_at, latest first (stable)
    std::vector<View> views;
    std::string json;
};

// An events file as read: its events by start, with their start instants
// and views.
struct EventsFile {
    FileVersion version;
    std::vector<OfficeEvent> events;
    std::vector<std::optional<Instant>> starts;
    std::vector<View> views;
    std::string json;
};

// The readings of a file's text; a text that does not parse reads as no
// room, no cards, no events.
GroupFile read_group(std::string_view text);
CardsFile read_cards(std::string_view text);
EventsFile read_events(std::string_view text);

// The kept readings by file name.
template <typename T>
using Kept = std::unordered_map<std::string, std::shared_ptr<const T>>;

// A file through the cache: the kept reading while its version stays, else
// read afresh (and kept once it has settled); null when it cannot be read.
template <typename T, typename Read>
std::shared_ptr<const T> through(const Kept<T>& before, Kept<T>& after, int dir_fd, const std::string& name,
                                 std::chrono::nanoseconds settle, std::chrono::system_clock::time_point now, Read read)
{
    if (auto it = after.find(name); it != after.end())
        return it->second;
    if (auto it = before.find(name); it != before.end()) {
        auto version = stores::version_at(dir_fd, name.c_str());
        if (!version)
            return nullptr;
        if (*version == it->second->version) {
            after.emplace(name, it->second);
            return it->second;
        }
    }
    auto text = stores::read_versioned(dir_fd, name.c_str());
    if (!text)
        return nullptr;
    auto file = std::make_shared<T>(read(text->second));
    file->version = text->first;
    if (file->version.settled(settle, now))
        after.emplace(name, file);
    return file;
}

}  // namespace pelunox::groups::office::briefing
