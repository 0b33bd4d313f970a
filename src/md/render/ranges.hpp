#pragma once
// Rendering a document's parts on several threads: the parts cut into
// consecutive ranges of about equal weight (source or guessed output), each
// range rendered on a thread of its own. A part's text depends on that part
// alone, so the ranges' texts in order are the text rendered in one go.

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace pelunox::md::render {

// The threads a document is rendered on at most.
inline constexpr size_t kMostThreads = 8;

// The threads to render a large document on: one a processor this process
// may run on (a process held to one processor renders on its own thread,
// where more threads would only take turns), at most kMostThreads.
size_t render_threads();

// The bounds of at most `parts` ranges over items of these weights: range r
// is [bounds[r], bounds[r + 1]). One range when there is at most one part.
std::vector<size_t> weighted_ranges(std::span<const size_t> weights, size_t parts);

// Calls work(r) for each of `ranges` ranges: the first on this thread, the
// others each on a thread of its own (on this one when no thread can start).
// Returns once all ended; the first range's exception that escaped `work`
// is thrown again then.
void run_ranges(size_t ranges, const std::function<void(size_t)>& work);

}  // namespace pelunox::md::render
