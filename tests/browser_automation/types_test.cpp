/*
 * Checks how JSON messages become DOM, accessibility and target records, down to the exact wording
 * of the errors. Tables of good and bad input run through decode_error, which reduces a decode to
 * one string. The other checks keep the decoded record and look at its fields, its optional parts
 * and what happens when it is copied. Lists go through records_from_json, where one bad element
 * fails the whole list.
 */
#include "browser-automation/src/cdp/types.hpp"

#include <gtest/gtest.h>

namespace pelunox::browser_automation::cdp {
namespace {

Json parse(const char* text)
{
    return Json::parse(text);
}

// Decodes with the record's reader and gives "" on success or the error text.
template <typename R>
std::string decode_error(const char* text)
{
    // The result tests true on success, so error() is read on failure only.
    auto r = R::from_json(parse(text));
    return r ? "" : r.error().message();
}

TEST(CdpRecords, DomNodeCases)
{
    struct Case {
        const char* json;
        const char* error;  // "" when the node decodes
    };
    // An unused field such as pseudoElements is skipped, and null for parentId counts as absent.
    // Integers must fit i32, whose largest value is 2147483647, so 2147483648 fails by one, and
    // 3.0 fails for being a float. The array form gives the 13 fields by position: six values
    // reach nodeValue and are enough, four stop before nodeName and fail, and 14 are one too many.
    const Case cases[] = {
        {R"({"nodeId":1,"backendNodeId":2,"nodeType":1,"nodeName":"DIV","nodeValue":"",
             "localName":"div","childNodeCount":3,"pseudoElements":[{"x":1}]})", ""},
        {R"({"nodeId":-1,"parentId":null,"backendNodeId":2,"nodeType":1,"nodeName":"A","nodeValue":""})", ""},
        {R"({"nodeId":1,"backendNodeId":2,"nodeType":1,"nodeName":"A","nodeValue":"","attributes":["class","a","hidden"]})", ""},
        {R"({"nodeId":1,"backendNodeId":2,"nodeType":1,"nodeName":"A","nodeValue":"","attributes":["id",5]})",
         "invalid type: integer `5`, expected a string"},
        {R"({"nodeId":2147483648,"backendNodeId":2,"nodeType":1,"nodeName":"A","nodeValue":""})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"nodeId":3.0,"backendNodeId":2,"nodeType":1,"nodeName":"A","nodeValue":""})",
         "invalid type: floating point `3.0`, expected i32"},
        {R"({"NodeId":1,"backendNodeId":2,"nodeType":1,"nodeName":"A","nodeValue":""})", "missing field `nodeId`"},
        {R"({"nodeId":1,"backendNodeId":2,"nodeType":1,"nodeName":"A","nodeValue":"","contentDocument":"x"})",
         "invalid type: string \"x\", expected struct DomNode"},
        // A text node three levels down without its value fails the root.
        {R"({"nodeId":1,"backendNodeId":1,"nodeType":9,"nodeName":"#document","nodeValue":"","children":[
             {"nodeId":2,"backendNodeId":2,"nodeType":1,"nodeName":"HTML","nodeValue":"","children":[
               {"nodeId":3,"backendNodeId":3,"nodeType":1,"nodeName":"BODY","nodeValue":"","children":[
                 {"nodeId":4,"backendNodeId":4,"nodeType":3,"nodeName":"#text"}]}]}]})",
         "missing field `nodeValue`"},
        // The first bad value in message order wins over a missing field.
        {R"({"nodeName":5})", "invalid type: integer `5`, expected a string"},
        {R"(7)", "invalid type: integer `7`, expected struct DomNode"},
        {R"([1,null,2,1,"A",""])", ""},
        {R"([1,null,2,1])", "invalid length 4, expected struct DomNode with 13 elements"},
        {R"([1,null,2,1,"A","",null,null,null,null,null,null,null,1])", "invalid length 14, expected fewer elements in array"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_error<DomNode>(c.json), c.error) << c.json;
}

TEST(CdpRecords, DomNodeFieldsAndDeepCopy)
{
    auto node = DomNode::from_json(parse(R"({"nodeId":1,"parentId":null,"backendNodeId":2,"nodeType":1,
        "nodeName":"IFRAME","nodeValue":"","attributes":["src","x"],"frameId":"F",
        "contentDocument":{"nodeId":5,"backendNodeId":6,"nodeType":9,"nodeName":"#document","nodeValue":""},
        "children":[{"nodeId":3,"parentId":1,"backendNodeId":4,"nodeType":3,"nodeName":"#text","nodeValue":"hi"}]})"));
    // Ends the test on a failed decode, because everything below dereferences node.
    ASSERT_TRUE(node) << node.error().message();
    EXPECT_FALSE(node->parent_id);
    EXPECT_EQ(node->frame_id, "F");
    ASSERT_TRUE(node->content_document);
    EXPECT_EQ(node->content_document->backend_node_id, 6);
    ASSERT_TRUE(node->children);
    EXPECT_EQ((*node->children)[0].node_value, "hi");
    EXPECT_EQ((*node->children)[0].parent_id, 1);

    // The copy must own its nested document, children and attributes. If it shared them with node,
    // the edits below would show in the original: its attributes would count three instead of the
    // two parsed from "src" and "x".
    DomNode copy = *node;
    copy.content_document->node_name = "changed";
    (*copy.children)[0].node_value = "changed";
    copy.attributes->push_back("more");
    EXPECT_EQ(node->content_document->node_name, "#document");
    EXPECT_EQ((*node->children)[0].node_value, "hi");
    EXPECT_EQ(node->attributes->size(), 2u);

    // A node built without JSON starts with a zero id and empty optional parts, so callers can
    // fill in just what they need.
    DomNode empty;
    EXPECT_EQ(empty.node_id, 0);
    EXPECT_FALSE(empty.children);
    EXPECT_FALSE(empty.content_document);
}

TEST(CdpRecords, AccessibilityCases)
{
    EXPECT_EQ(decode_error<AxNode>(R"({"nodeId":"1","ignored":false})"), "");
    // Leaving properties out is accepted, but an explicit null is not, unlike parentId in a
    // DomNode.
    EXPECT_EQ(decode_error<AxNode>(R"({"nodeId":"1","ignored":false,"properties":null})"),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(decode_error<AxNode>(R"({"nodeId":"1"})"), "missing field `ignored`");
    EXPECT_EQ(decode_error<AxNode>(R"({"nodeId":1,"ignored":false})"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(decode_error<AxProperty>(R"([])"), "invalid length 0, expected struct AxProperty with 2 elements");

    auto node = AxNode::from_json(parse(R"({"nodeId":"1","ignored":false,"value":{"type":"x"},
        "role":{"type":"role","value":"button"},"backendDOMNodeId":7,
        "properties":[{"name":"focusable","value":{"type":"booleanOrUndefined","value":true}}],"childIds":["2"]})"));
    ASSERT_TRUE(node) << node.error().message();
    // The size test comes first so that && keeps [0] from being read on an empty list; a failed
    // EXPECT does not stop the test.
    EXPECT_TRUE(node->properties.size() == 1 && node->properties[0].value->value == Json(true));
    EXPECT_EQ(node->role->value, Json("button"));
    EXPECT_EQ(node->backend_dom_node_id, 7);
    // Missing properties decode to an empty list rather than an empty optional, so the size can be
    // read directly.
    EXPECT_EQ(AxNode::from_json(parse(R"({"nodeId":"1","ignored":true})"))->properties.size(), 0u);

    // null is no value; 0, false and "" are values.
    EXPECT_FALSE(AxValue::from_json(parse(R"({"type":"t","value":null})"))->value);
    // Each literal is spliced into the object text and also parsed alone for comparison; the last
    // one gives {"type":"t","value":""}.
    for (const char* v : {"0", "false", R"("")"})
        EXPECT_EQ(AxValue::from_json(parse((std::string(R"({"type":"t","value":)") + v + "}").c_str()))->value,
                  Json::parse(v));
    // In array form one element of two is enough because the value may be missing, while the empty
    // array above lacks the name as well.
    auto prop = AxProperty::from_json(parse(R"(["name"])"));
    ASSERT_TRUE(prop);
    EXPECT_EQ(prop->name, "name");
    EXPECT_FALSE(prop->value);
}

TEST(CdpRecords, TargetInfoAndLists)
{
    auto targets = records_from_json<TargetInfo>(parse(R"([
        {"targetId":"A","type":"page","title":"t","url":"about:blank","openerId":"O","attached":true},
        {"targetId":"B","type":"tab","title":"","url":"u"}])"));
    ASSERT_TRUE(targets) << targets.error().message();
    ASSERT_EQ(targets->size(), 2u);
    EXPECT_EQ((*targets)[0].opener_id, "O");
    EXPECT_FALSE((*targets)[1].opener_id);
    EXPECT_FALSE((*targets)[1].opener_frame_id);

    EXPECT_EQ(decode_error<TargetInfo>(R"({"targetId":"A","type":"page","url":"u"})"), "missing field `title`");
    // The first element is complete, so the error comes from the second. It lacks type, title and
    // url, and the first of these in field order is named.
    auto bad = records_from_json<TargetInfo>(parse(R"([{"targetId":"A","type":"page","title":"t","url":"u"},{"targetId":"B"}])"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "missing field `type`");
}

}  // namespace
}  // namespace pelunox::browser_automation::cdp
