#pragma once
// Wrong pairing codes per app, counted in memory for the code they were
// aimed at: a new code starts from zero, and so does a restart (a pairing
// lasts an hour at most).

#include <cstddef>
#include <string_view>

#include "secretary/core/handle.hpp"

namespace pelunox::secretary::pairing {

// Counts one wrong candidate against the app's pending `code`; returns the
// misses against that code so far.
std::size_t count_miss(const SecretaryHandle& state, std::string_view company, std::string_view app_id,
                       std::string_view code);
void forget_misses(const SecretaryHandle& state, std::string_view company, std::string_view app_id);

}  // namespace pelunox::secretary::pairing
