#pragma once
// What one application keeps in memory of its workflow folders: the parsed
// run files, the published workflows and the match fields of the waiting
// runs. The application root owns one and hands it to every WorkflowStore
// and waiting-run lookup it makes; a store made without an application
// (a one-shot command) has one of its own, which starts empty. Two
// applications in one process never share what they keep.

#include <chrono>

#include "workflows/published_cache.hpp"
#include "workflows/run_cache.hpp"
#include "workflows/waits.hpp"

namespace pelunox::workflows {

struct WorkflowCaches {
    // Run and published files changed within `settle` are not kept.
    explicit WorkflowCaches(std::chrono::nanoseconds settle = RunCache::kDefaultSettle)
        : runs(settle),
          published(settle)
    {}

    RunCache runs;
    PublishedCache published;
    waits::ProbeCache waiting;
};

}  // namespace pelunox::workflows
