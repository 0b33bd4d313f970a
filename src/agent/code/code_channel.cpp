#include "agent/code/code_channel.hpp"

#include "agent/code/code_worker.hpp"
#include "agent/exec/args_parse.hpp"
#include "agent/exec/exec_channel.hpp"

namespace pelunox::agent::code {

Result<Value> channel_binding(const CodeToolContext& ctx, const tools::Tools& t, const ToolCall& call)
{
    const std::string op = operation_word(call);
    const std::string channel = string_arg(call, "channel", 1);
    if (op == "list")
        return Value::str(t.list_channels());
    if (op == "send")
        return Value::str(block_on(ctx.runtime, exec::channel_send_route(
                                                    t, channel, string_arg(call, "to", 2), string_arg(call, "text", 3),
                                                    string_arg(call, "reply_to", 4), string_arg(call, "reply_date", 5),
                                                    exec::QuestionTurn{ctx.questions, ctx.services})));
    if (op == "call") {
        // The keyword whatever its kind (None gives null), else positional 3.
        Json args = Json::object();
        if (const Value* named = keyword(call, "args"))
            args = args::exec_value_to_json(*named);
        else if (const Value* fourth = positional(call, 3))
            args = args::exec_value_to_json(*fourth);
        return Value::str(block_on(ctx.runtime, exec::channel_call_route(t, channel, string_arg(call, "interface", 2),
                                                                         std::move(args))));
    }
    if (op == "ignore")
        return Value::str(t.channel_ignore(channel, string_arg(call, "peer", 2), string_arg(call, "title", 3)));
    if (op == "ignore_list")
        return Value::str(t.channel_ignore_list(channel));
    if (op == "unignore")
        return Value::str(t.channel_unignore(channel, string_arg(call, "peer", 2)));
    // publish: its text is the first argument after the word.
    return Value::str(t.secretary_publish(string_arg(call, "text", 1)));
}

}  // namespace pelunox::agent::code
