#pragma once
// What a correction's review reads of its session, read when the message is
// stored and kept until the review is started (wisdom/scribe/ingest.hpp).

#include <string>

namespace pelunox::wisdom::scribe {

struct PendingReview {
    std::string session_id;
    std::string message_id;
    std::string text;
    std::string previous_request;
    std::string answer;
};

}  // namespace pelunox::wisdom::scribe
