#pragma once
// The trusted-input drain of one adapter run. The run's helper queues click,
// tap and key requests in the page (stamped with the run's secret); the
// drain takes them out every 120 ms and once more when the run has ended,
// performs each as DevTools input, which the page sees as real user input,
// and writes the result back for the waiting request. Requests without the
// secret of a run made on this page are answered with a refusal and never
// performed.

#include <atomic>
#include <memory>
#include <string>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"

namespace pelunox::secretary::adapter {

namespace asio = boost::asio;
using browser_automation::backend::CdpBackend;

// Shared by the runner and the drain of one run. The runner sets `stop`
// when the run's evaluation has returned and then waits while `busy`: the
// drain sets `busy` before each take and clears it once every request of
// that take is performed and answered, so a request taken from the page is
// always performed (a press is never left without its release) and never
// after the page is handed on. `drained` tells that a take found the run's
// script finished, after which the run queues nothing more.
struct DrainControl {
    std::atomic<bool> stop{false};
    std::atomic<bool> busy{false};
    std::atomic<bool> drained{false};
};
using DrainStop = std::shared_ptr<DrainControl>;

// Runs until the run is done, `stop` is set, 120 s have passed or more than
// 40 takes in a row failed.
Awaitable<void> drain_trusted_input(std::shared_ptr<CdpBackend> browser, std::string run_id, DrainStop stop);

// Once the drain has stopped: performs the requests the run queued after the
// drain's last take, so that a request is performed whether or not the
// drain's poll came round before the run ended (its waiter may have given
// up; the request was made all the same).
Awaitable<void> perform_left_over(std::shared_ptr<CdpBackend> browser, std::string run_id);

// The page scripts of the drain, for a run id and an op id.
std::string take_script(const std::string& run_id);
std::string result_script(const std::string& run_id, const std::string& op_id, const Json& result);

}  // namespace pelunox::secretary::adapter
