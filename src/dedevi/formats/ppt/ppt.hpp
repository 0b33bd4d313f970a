#pragma once
// The legacy PowerPoint (97-2003 binary) reader: slides in order with each
// slide's speaker notes after it as a quote, and the presentation's
// pictures. Files whose persist directory is unusable are read in raw
// stream order instead.

#include <string_view>

#include "dedevi/error.hpp"
#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::formats::ppt {

inline constexpr std::string_view kLogTarget = "dedevi::formats::ppt";
inline constexpr uint64_t kMaxRecords = 16000000;
inline constexpr size_t kMaxRecordDepth = 64;

Expected<Document> parse(std::string_view bytes);

}  // namespace pelunox::dedevi::formats::ppt
