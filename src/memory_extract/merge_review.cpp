/*
 * Turns review items into the text of one model call, and the model's reply back into decisions.
 * merge_request numbers the items from 0 by their place in the list and parse_merge_batch uses
 * those numbers as indexes, so a reply must be read with the item count of the same list. No state
 * is kept between the calls, and a malformed reply gives empty decisions instead of an error.
 */
#include "memory_extract/merge_review.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "memory_extract/reply_json.hpp"

namespace pelunox::memory_extract {

namespace {

std::string describe_item(size_t number, const ReviewItem& item)
{
    std::string out = fmt::format("Item {}:\nExisting similar memories:\n", number);
    for (size_t c = 0; c < item.candidates.size(); ++c) {
        const memory::MemoryEntry& e = item.candidates[c].first;
        if (c > 0)
            out += "\n---\n";
        // Only the entry is shown to the model, not the float paired with it. The index follows
        // the stored order, so [0] is the candidate a merge goes into.
        out += fmt::format("[{}] kind={} tags=[{}]\n{}", c, e.kind, fmt::join(e.tags, ","), e.body);
    }
    out += fmt::format("\n\nNew memory (kind {}): {}\n", item.memory.kind, item.memory.body);
    return out;
}

}  // namespace

std::string merge_request(const std::vector<ReviewItem>& items)
{
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            joined += "\n\n";
        joined += describe_item(i, items[i]);
    }
    // Doubled braces come out as single ones, since fmt reads a lone brace as a placeholder. The
    // memory texts are passed as an argument, so braces inside them are left alone.
    return fmt::format(
        "You manage a memory store. {} new memories were just extracted from a conversation.\n\n{}\n\n"
        "For EVERY item decide what to do with the new memory:\n"
        "- \"store\": nothing overlaps enough \xE2\x80\x94 keep both, the new one is worth keeping separately.\n"
        "- \"merge\": the new memory says the same thing as one existing memory (or corrects/extends it). Fold the "
        "combined truth into that existing memory and DELETE the new one. Keep the merged memory in the same language "
        "as the existing memory (or the new one if the existing is mostly in a different language).\n"
        "- \"skip\": the new memory is noise, transient, or already fully covered \xE2\x80\x94 discard it.\n"
        "In every merged memory, keep proper nouns (companies, products, people, apps, paths, URLs) "
        "CHARACTER-FOR-CHARACTER as they appear in the memories \xE2\x80\x94 never translate or transliterate them. "
        "Respond with ONLY one JSON object: {{\"decisions\": [{{\"i\": <item number>, \"action\": "
        "\"store\"|\"merge\"|\"skip\"}}]}}. Include every item.",
        items.size(), joined);
}

Decisions parse_merge_batch(std::string_view reply, size_t items)
{
    // Sized before anything is read, so the early returns below still give one empty slot per
    // item.
    Decisions out(items);
    auto object = extract_json_object(reply);
    if (!object)
        return out;
    auto list = object->find("decisions");
    if (list == object->end() || !list->is_array())
        return out;
    for (const auto& element : *list) {
        if (!element.is_object())
            continue;
        auto i = element.find("i");
        if (i == element.end() || !i->is_number_integer())
            continue;
        // A negative integer is read as signed; anything from 0 up as unsigned.
        if (i->is_number_unsigned() ? i->get<uint64_t>() >= items : true)
            continue;
        // Below `items` by now and so a valid index: with 3 items, 2 gets here and 3 does not.
        size_t at = static_cast<size_t>(i->get<uint64_t>());
        // A named item without a known action is stored, which callers can tell from the empty
        // slot of an item the reply left out.
        MergeDecision decision = MergeDecision::Store;
        if (auto a = element.find("action"); a != element.end() && a->is_string()) {
            const auto& action = a->get_ref<const std::string&>();
            if (action == "skip")
                decision = MergeDecision::Skip;
            else if (action == "merge" || action == "update")
                decision = MergeDecision::Merge;
        }
        out[at] = decision;
    }
    return out;
}

std::string merged_body_of(std::string_view new_body, std::string_view existing_body)
{
    // The existing text leads although it is the second argument: new "B" and existing "A" give
    // "A", a line break, "B".
    std::string out(existing_body);
    out += '\n';
    out += new_body;
    return out;
}

}  // namespace pelunox::memory_extract
