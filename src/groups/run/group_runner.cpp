#include "groups/run/group_runner.hpp"

#include "core/json/json_member.hpp"
#include "groups/run/post.hpp"

namespace pelunox::groups::run {

std::shared_ptr<chat::DelegateRunner> group_runner(const chat::ChatRuntime& state, const chat::DelegateContext&)
{
    return std::make_shared<chat::DelegateRunner>([state](const Json& args) -> std::string {
        Json origin = args.is_object() && args.contains("origin") ? args["origin"] : Json::object();
        auto posted = run::post_message(state, string_member_or_empty(args, "group_id"), "channel",
                                        string_member_or_empty(args, "author"), string_member_or_empty(args, "text"),
                                        std::move(origin));
        return posted ? std::string() : posted.error().message();
    });
}

}  // namespace pelunox::groups::run
