#pragma once
// The text of an elapsed time in the answer footers: "12.3s" under a
// minute, "2m 5s" (rounded to the second) from one minute on.

#include <string>

namespace pelunox::cli::cmd {

std::string format_elapsed(double seconds);

}  // namespace pelunox::cli::cmd
