#include "connectors/types.hpp"

#include <algorithm>

#include "connectors/value_tree.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::connectors {

using namespace pelunox::json;

Json Channel::to_json() const { return write_record(*this); }

tl::expected<Channel, ReadError> Channel::from_json_text(std::string_view text)
{
    return read_json_record<Channel>(text);
}

tl::expected<Channel, ReadError> Channel::from_value(const Json& value)
{
    JsonNode tree = value_tree(value);
    ReadContext ctx({}, /*json=*/false);
    Channel out;
    if (!read_record(tree, out, ctx))
        return tl::unexpected(*ctx.error());
    return out;
}

bool channel_id_less(const Channel& a, const Channel& b)
{
    // std::string compares its chars as unsigned bytes.
    return a.id < b.id;
}

void sort_channels(std::vector<Channel>& channels) { std::stable_sort(channels.begin(), channels.end(), channel_id_less); }

Result<void> check_channel_id(std::string_view id)
{
    if (unicode_blank(id))
        return fail("channel id must not be empty");
    if (id.find('/') != std::string_view::npos)
        return fail("channel id must not contain '/'");
    return ok();
}

}  // namespace pelunox::connectors
