#pragma once
// The office briefing of today over every room, as the compact JSON text
// {"date", "digest", "tasks", "events"}: the local date, the digest, every
// task card (the most recently updated first) and every event that did not
// start over an hour ago (by start), each with its room's title.
//
// An office holds thousands of cards, and the briefing is asked for often,
// so the cache keeps what it parsed of each room, board and event file, each
// with the file's version (stores/file_version.hpp); a file whose version
// changed is read again, and a file changed in the last moments is not kept
// at all. Every card's JSON is kept serialised, with its room's title and
// its "overdue" put in when the answer is written; the merged order of the
// cards and the text of the lists are kept until a file changes or the
// clock passes a due or start time that changes what they show. The time
// zone is part of every kept reading: a change of zone starts afresh. The
// caller holds the room store's lock for the whole answer, so the answer
// shows one state of the store.

#include <chrono>
#include <memory>
#include <string>

#include "groups/forward.hpp"

namespace pelunox::groups::office {

class TodayCache {
public:
    // A file is kept once both its times are at least `settle` old.
    explicit TodayCache(std::chrono::nanoseconds settle = kDefaultSettle);
    ~TodayCache();
    TodayCache(const TodayCache&) = delete;
    TodayCache& operator=(const TodayCache&) = delete;

    // The briefing of `store` now.
    std::string answer(const GroupStore& store);

    static constexpr std::chrono::nanoseconds kDefaultSettle = std::chrono::seconds(2);

private:
    struct State;
    const std::chrono::nanoseconds settle_;
    std::unique_ptr<State> state_;
};

}  // namespace pelunox::groups::office
