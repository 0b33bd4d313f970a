#pragma once
// The DOM capture of one browser session: the active page's interactive
// elements numbered for the model, captured by one evaluation in the
// session's isolated script world and returned by value.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "browser-automation/src/browser/session_error.hpp"
#include "browser-automation/src/dom/serialized_dom.hpp"

namespace pelunox::browser_automation::browser {
class BrowserSession;
}

namespace pelunox::browser_automation::dom {

class DomService {
public:
    explicit DomService(std::shared_ptr<browser::BrowserSession> session) : session_(std::move(session)) {}

    // The page as numbered-element text with its selector map. `previous`
    // is the state the model saw last; numbers are given afresh each time.
    boost::asio::awaitable<browser::SessionResult<SerializedDomResult>> get_serialized_dom_tree(
        std::optional<SerializedDomState> previous);

private:
    std::shared_ptr<browser::BrowserSession> session_;
};

// Evaluates an expression in the target's isolated world and gives its
// value. Without a world yet (or after the page dropped it) one is made
// when `create_when_missing`; otherwise that is an error asking for a new
// snapshot, since the numbered elements went with the old world.
boost::asio::awaitable<browser::SessionResult<Json>> evaluate_in_marks_world(
    const std::shared_ptr<browser::BrowserSession>& session, const std::string& target,
    const std::string& expression, bool create_when_missing);

// The state made of a capture's value; an error when the value is not the
// capture's shape (a page that could not be read is not an empty page).
browser::SessionResult<SerializedDomState> serialized_state_from(Json capture);

}  // namespace pelunox::browser_automation::dom
