#include "agent/exec/exec_browser.hpp"

#include "agent/exec/args_parse.hpp"
#include "agent/exec/exec_routes.hpp"

namespace pelunox::agent::exec {

namespace asio = boost::asio;

namespace {

using args::bool_tool_arg;
using args::get_tool_arg;
using args::int_tool_arg;
using args::opt_tool_arg;

constexpr std::string_view kNativeBrowserOps =
    "open,snapshot,read,click,fill,type,press,scroll,eval,back,forward,reload,close,extract,screenshot,"
    "dropdown_options,select_dropdown,find_text,find_elements,tab_new,tab_switch,tab_list,tab_close,handoff";

// A text member as the model wrote it. The argument reader turns a string
// that holds a JSON array or object into that value, and the target "[3]" is
// what the tool's description asks for: such a value is read back as its
// text.
std::optional<std::string> written_opt(const Json& a, std::string_view key)
{
    if (a.is_object())
        if (auto it = a.find(key); it != a.end() && (it->is_array() || it->is_object()))
            return it->dump();
    return opt_tool_arg(a, key);
}

std::string written_text(const Json& a, std::string_view key) { return written_opt(a, key).value_or(""); }

constexpr std::string_view kHeadlessHandoff =
    "(not available \u2014 the browser is headless; ask the user to complete such steps in their own browser or "
    "provide credentials via ask_user)";

// The operation's awaitable on the call's own copy of the Tools object; the
// copy lives in the route's frame until the operation ends. Nothing for a
// word that names no operation.
std::optional<asio::awaitable<std::string>> start_browser_operation(const tools::Tools& t, const std::string& op, const Json& a)
{
    if (op == "open")
        return t.browser_open(get_tool_arg(a, "url"), bool_tool_arg(a, "visible"));
    if (op == "snapshot")
        return t.browser_snapshot();
    if (op == "read")
        return t.browser_read();
    if (op == "click")
        return t.browser_click(written_text(a, "target"));
    if (op == "fill")
        return t.browser_fill(written_text(a, "target"), get_tool_arg(a, "text"));
    if (op == "type")
        return t.browser_type(written_text(a, "target"), get_tool_arg(a, "text"));
    if (op == "press")
        return t.browser_press(get_tool_arg(a, "keys"));
    if (op == "scroll")
        return t.browser_scroll(written_opt(a, "target"), opt_tool_arg(a, "direction"), int_tool_arg(a, "amount"));
    if (op == "eval")
        return t.browser_eval(written_text(a, "js"));
    if (op == "back")
        return t.browser_back();
    if (op == "forward")
        return t.browser_forward();
    if (op == "reload")
        return t.browser_reload();
    if (op == "close")
        return t.browser_close();
    if (op == "extract")
        return t.browser_extract(get_tool_arg(a, "query"));
    if (op == "screenshot")
        return t.browser_screenshot(opt_tool_arg(a, "file_name"));
    if (op == "dropdown_options")
        return t.browser_dropdown_options(int_tool_arg(a, "index").value_or(0));
    if (op == "select_dropdown")
        return t.browser_select_dropdown(int_tool_arg(a, "index").value_or(0), get_tool_arg(a, "text"));
    if (op == "find_text")
        return t.browser_find_text(get_tool_arg(a, "text"));
    if (op == "find_elements")
        return t.browser_find_elements(get_tool_arg(a, "selector"));
    if (op == "tab_new")
        return t.browser_tab_new(get_tool_arg(a, "url"));
    if (op == "tab_switch")
        return t.browser_tab_switch(get_tool_arg(a, "tab_id"));
    if (op == "tab_list")
        return t.browser_tab_list();
    if (op == "tab_close")
        return t.browser_tab_close(get_tool_arg(a, "tab_id"));
    if (op == "handoff")
        return t.browser_handoff(get_tool_arg(a, "reason"));
    return std::nullopt;
}

}  // namespace

asio::awaitable<std::string> browser_route(tools::Tools tools, Json args, bool headless)
{
    std::string op = family_operation(args);
    if (op.empty())
        co_return requires_operation("browser", kNativeBrowserOps);
    if (op == "handoff" && headless)
        co_return std::string(kHeadlessHandoff);
    std::optional<asio::awaitable<std::string>> run = start_browser_operation(tools, op, args);
    if (!run)
        co_return unknown_operation("browser", op, kNativeBrowserOps);
    std::string out = co_await std::move(*run);
    co_return out;
}

}  // namespace pelunox::agent::exec
