#include "agent/browser_loop_watch.hpp"

#include "browser_agent/loop_detector.hpp"

namespace pelunox::agent {

namespace {

class DetectorWatch : public ActionLoopWatch {
public:
    void record_action(const std::string& operation, const Json& args) override
    {
        detector_.record_action(operation, args);
    }
    void record_page_state(const std::string& url, const std::string& page_text, size_t full_length) override
    {
        detector_.record_page_state(url, page_text, full_length);
    }
    std::optional<std::string> get_nudge_message() const override { return detector_.get_nudge_message(); }

private:
    browser_agent::ActionLoopDetector detector_;
};

}  // namespace

std::shared_ptr<ActionLoopWatch> make_browser_loop_watch() { return std::make_shared<DetectorWatch>(); }

}  // namespace pelunox::agent
