// The tolerant XML parser: encodings, entities, recovery, namespaces,
// limits and the queries readers use.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dedevi/log.hpp"
#include "dedevi/package/xml.hpp"

namespace pelunox::dedevi {
namespace {

const Element& root_of(const Element& doc)
{
    for (const auto& c : doc.children)
        if (c.element)
            return *c.element;
    throw std::runtime_error("no root element");
}

Element parse_ok(std::string_view text)
{
    auto r = xml::parse_xml(text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    return r ? std::move(*r) : Element{};
}

std::string utf16le(std::string_view ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(DedeviXml, Encodings)
{
    std::string le = std::string("\xFF\xFE", 2) + utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>h") +
                     std::string("\xE9\x00", 2) + utf16le("</a>");
    EXPECT_EQ(root_of(parse_ok(le)).text(), "h\xC3\xA9");

    std::string decl = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>";
    std::string late = decl + "<a>" + std::string(200, 'x') + "\xE9</a>";
    EXPECT_EQ(root_of(parse_ok(late)).text(), std::string(200, 'x') + "\xC3\xA9");
    std::string early = decl + "<a b=\"\xE9\">\xE9</a>";
    const Element doc = parse_ok(early);
    EXPECT_EQ(root_of(doc).text(), "\xC3\xA9");
    EXPECT_EQ(root_of(doc).attr_unqualified("b"), "\xC3\xA9");

    EXPECT_EQ(root_of(parse_ok("\xEF\xBB\xBF<a>x</a>")).text(), "x");
    // Names are UTF-8 whatever the declaration; bad bytes become U+FFFD.
    EXPECT_EQ(root_of(parse_ok("<a\xFF/>")).name, "a\xEF\xBF\xBD");
    // One bad byte anywhere: well-formed characters elsewhere stay as they are.
    const Element mixed = parse_ok("<a\xC3\xA9 b=\"\xFF"
                                   "c\xC3\xA9\">\xC3\xA9\xFF</a>");
    EXPECT_EQ(root_of(mixed).name, "a\xC3\xA9");
    EXPECT_EQ(root_of(mixed).attr_unqualified("b"), "\xEF\xBF\xBD"
                                                    "c\xC3\xA9");
    EXPECT_EQ(root_of(mixed).text(), "\xC3\xA9\xEF\xBF\xBD");
}

TEST(DedeviXml, TextMergingEntitiesAndCdata)
{
    const Element doc = parse_ok("<a>x<b/>y&amp;z<![CDATA[<q>]]></a>");
    const Element& a = root_of(doc);
    ASSERT_EQ(a.children.size(), 3u);
    EXPECT_EQ(a.children[0].text, "x");
    EXPECT_EQ(a.children[1].element->name, "b");
    EXPECT_EQ(a.children[2].text, "y&z<q>");

    const Element entities = parse_ok("<a>&nbsp;&#x41;&#65;&bogus;&#xD800;&#+66;&#;&#x110000;</a>");
    const Element& e = root_of(entities);
    ASSERT_EQ(e.children.size(), 1u);
    EXPECT_EQ(e.children[0].text, "\xC2\xA0"
                                  "AA&bogus;&#xD800;B&#;&#x110000;");

    const Element cdata = parse_ok("<a><![CDATA[]]></a>");
    const Element& c = root_of(cdata);
    ASSERT_EQ(c.children.size(), 1u);
    EXPECT_EQ(c.children[0].text, "");

    const Element top = parse_ok("<?xml version=\"1.0\"?>\n<root/>\n");
    ASSERT_EQ(top.children.size(), 3u);
    EXPECT_FALSE(top.children[0].is_element());
    EXPECT_TRUE(top.children[1].is_element());

    EXPECT_EQ(root_of(parse_ok("<p><r>Hello</r><r> </r><r>world</r></p>")).text(), "Hello world");
    // Internal DTD entities are never expanded.
    EXPECT_EQ(root_of(parse_ok("<!DOCTYPE a [<!ENTITY x \"boom\">]><a>&x;</a>")).text(), "&x;");
}

TEST(DedeviXml, Recovery)
{
    struct Case {
        std::string_view text;
        bool ok;
        size_t warnings;
    } cases[] = {
        {"<a><b><c></a>", true, 1}, {"<a></b>", true, 1},       {"<a></a >", true, 0},
        {"</a>", false, 0},         {"<a>x & y</a>", false, 0}, {"<a><!-- -- --></a>", true, 0},
        {"<a b='1'", false, 0},
    };
    for (const auto& c : cases) {
        logging::LogCapture logs;
        auto r = xml::parse_xml(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (!r) {
            EXPECT_TRUE(r.error().detail().starts_with("unparseable xml: ")) << r.error().detail();
        }
        EXPECT_EQ(logs.count(logging::Level::Warn, "recovered malformed xml"), c.warnings) << c.text;
    }
    const Element doc = parse_ok("<a><b><c></a>");
    const Element& a = root_of(doc);
    ASSERT_EQ(a.child_elems().size(), 1u);
    EXPECT_EQ(a.child_elems()[0]->child_elems()[0]->name, "c");

    // An end tag closes the innermost open element whatever it names: what
    // each element holds stays its own, in order.
    const Element open = parse_ok("<a>x<b>y<c/>z</a>w");
    ASSERT_EQ(open.children.size(), 1u);
    const Element& oa = root_of(open);
    ASSERT_EQ(oa.children.size(), 3u);
    EXPECT_EQ(oa.children[0].text, "x");
    const Element& b = *oa.children[1].element;
    EXPECT_EQ(b.name, "b");
    ASSERT_EQ(b.children.size(), 3u);
    EXPECT_EQ(b.children[0].text, "y");
    EXPECT_EQ(b.children[1].element->name, "c");
    EXPECT_EQ(b.children[2].text, "z");
    EXPECT_EQ(oa.children[2].text, "w");
    // Elements open at the end close innermost first.
    const Element unclosed = parse_ok("<a>1<b>2<c>3");
    EXPECT_EQ(root_of(unclosed).text(), "123");
    EXPECT_EQ(root_of(unclosed).child_elems()[0]->child_elems()[0]->text(), "3");
}

TEST(DedeviXml, NamespacesAndAttributes)
{
    const Element doc =
        parse_ok("<w:doc xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\" "
                 "xmlns:x=\"http://purl.oclc.org/ooxml/one\">"
                 "<w:t val=\"1\" w:q=\"2\" a=\"a&#10;b\" l=\"c\nd\" n=\"x&nbsp;y\"/><x:y/><z:p/></w:doc>");
    const Element& root = root_of(doc);
    ASSERT_TRUE(root.ns);
    EXPECT_EQ(*root.ns, "http://schemas.openxmlformats.org/wordprocessingml/2006/main");
    const std::string w = *root.ns;
    const Element* t = root.find(w, "t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->attr(w, "val"), "1");
    EXPECT_EQ(t->attr_qualified(w, "val"), std::nullopt);
    EXPECT_EQ(t->attr_qualified(w, "q"), "2");
    EXPECT_EQ(t->attr_any("q"), "2");
    EXPECT_EQ(t->attr_unqualified("a"), "a\nb");
    EXPECT_EQ(t->attr_unqualified("l"), "c d");
    EXPECT_EQ(t->attr_unqualified("n"), "x&nbsp;y");
    auto kids = root.child_elems();
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(*kids[1]->ns, "http://purl.oclc.org/ooxml/one");
    EXPECT_EQ(kids[2]->name, "p");
    EXPECT_EQ(kids[2]->ns, nullptr);
    // Namespace texts are shared within a parse.
    EXPECT_EQ(root.ns.get(), t->ns.get());
    EXPECT_EQ(xml::normalize_ooxml_uri("http://purl.oclc.org/ooxml/officeDocument/relationships/image"),
              "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image");

    EXPECT_FALSE(xml::parse_xml("<a xmlns:xml=\"urn:other\"/>").has_value());

    // A prefix rebound inside an element means its new namespace there and
    // its old one again after, for elements, attributes and the children a
    // narrowing rule keeps by their tag alone.
    const std::string rebound = "<p:r xmlns:p=\"urn:a\"><p:x p:v=\"1\"/><p:e xmlns:p=\"urn:b\"><p:x p:v=\"2\"/>"
                                "<p:e xmlns:p=\"urn:a\"><p:x/></p:e><p:x/></p:e><p:x p:v=\"3\"/><q:x/></p:r>";
    constexpr std::string_view x_kept[] = {"x", "e"};
    const xml::Unread keep_x[] = {{"urn:a", "r", x_kept}};
    const struct {
        std::span<const xml::Unread> rules;
        std::vector<std::string> expected;
    } readings[] = {
        {{}, {"urn:a:x=1", "urn:b:e", "urn:b:x=2", "urn:a:e", "urn:a:x", "urn:b:x", "urn:a:x=3", "-:x"}},
        {keep_x, {"urn:a:x=1", "urn:a:x=3"}},  // the rebinding "e" is of another namespace: left out
    };
    for (const auto& reading : readings) {
        auto tree = xml::parse_xml(rebound, reading.rules);
        ASSERT_TRUE(tree.has_value());
        std::vector<std::string> seen;
        for (const Element* e : root_of(*tree).descendant_elems()) {
            auto v = e->attr_qualified(e->ns ? *e->ns : "", "v");
            seen.push_back(fmt::format("{}:{}{}", e->ns ? *e->ns : "-", e->name, v ? "=" + std::string(*v) : ""));
        }
        EXPECT_EQ(seen, reading.expected) << reading.rules.size();
    }

    // Many attributes, short and long: each reads back as written, also
    // once the tree has moved.
    std::string many = "<a xmlns:p=\"urn:p\"";
    for (int k = 0; k < 40; ++k)
        many += fmt::format(" {}k{}=\"{}\"", k % 2 ? "p:" : "", k, std::string(size_t(k) * 3, 'v'));
    Element parsed = parse_ok(many + "/>");
    const Element moved = std::move(parsed);
    const Element& m = root_of(moved);
    ASSERT_EQ(m.attrs.size(), 40u);
    for (int k = 0; k < 40; ++k) {
        const std::string name = fmt::format("k{}", k);
        EXPECT_EQ(m.attr_any(name), std::string(size_t(k) * 3, 'v')) << name;
        EXPECT_EQ(m.attr_qualified("urn:p", name).has_value(), k % 2 == 1) << name;
    }
}

TEST(DedeviXml, DepthAndNodeLimits)
{
    auto nested = [](size_t depth, bool empty_last) {
        std::string s;
        for (size_t i = 0; i < depth; ++i)
            s += "<e>";
        if (empty_last)
            s += "<e/>";
        return s;
    };
    EXPECT_TRUE(xml::parse_xml(nested(256, false)).has_value());
    EXPECT_TRUE(xml::parse_xml(nested(256, true)).has_value());
    auto deep = xml::parse_xml(nested(257, false));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().limit(), "max_xml_depth");
    EXPECT_EQ(deep.error().detail(), "element nesting exceeds 256");

    std::string many = "<r>";
    for (int i = 0; i < 1999999; ++i)
        many += "<a/>";
    EXPECT_TRUE(xml::parse_xml(many + "</r>").has_value());
    auto over = xml::parse_xml(many + "<a/></r>");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().limit(), "max_xml_nodes");
    EXPECT_EQ(over.error().detail(), "part exceeds 2000000 xml nodes");
}

TEST(DedeviXml, UnreadElementsAreKeptEmpty)
{
    const xml::Unread skip[] = {{"urn:x", "skip"}};
    const std::string text = "<r xmlns=\"urn:x\"><skip a=\"1\">t<i><j/>u</i><k/></skip><keep><skip/></keep>"
                             "<y:skip xmlns:y=\"urn:y\">v</y:skip><after>w</after></r>";
    auto parsed = xml::parse_xml(text, skip);
    ASSERT_TRUE(parsed.has_value());
    const Element& r = root_of(*parsed);
    const auto kids = r.child_elems();
    ASSERT_EQ(kids.size(), 4u);
    EXPECT_EQ(kids[0]->name, "skip");
    EXPECT_EQ(kids[0]->attr_unqualified("a"), "1");
    EXPECT_TRUE(kids[0]->children.empty());
    EXPECT_EQ(kids[1]->child_elems().size(), 1u);
    EXPECT_EQ(kids[2]->text(), "v");  // another namespace's element of that name is read
    EXPECT_EQ(kids[3]->text(), "w");

    // What is not kept is still read: its faults fail the part, its elements
    // count against the limits, and its end tags close as any do.
    EXPECT_FALSE(xml::parse_xml("<r xmlns=\"urn:x\"><skip>a & b</skip></r>", skip).has_value());
    std::string deep = "<skip xmlns=\"urn:x\">";
    for (int i = 0; i < 256; ++i)
        deep += "<e>";
    auto too_deep = xml::parse_xml(deep, skip);
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().limit(), "max_xml_depth");
    std::string many = "<skip xmlns=\"urn:x\">";
    for (int i = 0; i < 2000000; ++i)
        many += "<a/>";
    auto over = xml::parse_xml(many + "</skip>", skip);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().limit(), "max_xml_nodes");
    auto closed = xml::parse_xml("<r xmlns=\"urn:x\"><skip><a></b></skip><after/></r>", skip);
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(root_of(*closed).child_elems().size(), 2u);
}

TEST(DedeviXml, NarrowedElementsKeepOnlyTheirListedChildren)
{
    constexpr std::string_view s_kept[] = {"k"};
    constexpr std::string_view k_kept[] = {"z"};
    const xml::Unread rules[] = {{"urn:x", "s", s_kept}, {"urn:x", "k", k_kept}};
    const std::string text = "<r xmlns=\"urn:x\"><s a=\"1\">t<k b=\"2\"><z c=\"3\">u</z><q/>v</k><d><k/></d>"
                             "<y:k xmlns:y=\"urn:y\"/><p:k xmlns:p=\"urn:x\"/><k xmlns=\"urn:y\"/><k/></s>"
                             "<k><q/></k><after>w</after></r>";
    auto parsed = xml::parse_xml(text, rules);
    ASSERT_TRUE(parsed.has_value());
    const Element& r = root_of(*parsed);
    const auto top = r.child_elems();
    ASSERT_EQ(top.size(), 3u);
    const Element& s = *top[0];
    EXPECT_EQ(s.attr_unqualified("a"), "1");
    // Its own text, the other names, another namespace's "k" and the "k"
    // inside a left-out child go; a "k" bound by its own declaration stays.
    std::vector<std::string> names;
    for (const Node& n : s.children)
        names.push_back(n.is_element() ? n.element->name : "#text");
    EXPECT_EQ(names, (std::vector<std::string>{"k", "k", "k"}));
    const Element& k = *s.child_elems()[0];
    EXPECT_EQ(k.attr_unqualified("b"), "2");
    ASSERT_EQ(k.children.size(), 1u);
    EXPECT_EQ(k.children[0].element->name, "z");
    EXPECT_EQ(k.children[0].element->text(), "u");  // a kept child is whole
    EXPECT_EQ(top[1]->child_elems().size(), 0u);    // a rule holds wherever its element is
    EXPECT_EQ(top[2]->text(), "w");

    // What is left out is still read: the part fails, meets the limits and
    // recovers from unclosed elements exactly as it does without the rules.
    auto nested = [](std::string inner, size_t depth) {
        std::string out = "<s xmlns=\"urn:x\"><d>";
        for (size_t i = 0; i < depth; ++i)
            out += "<e>";
        return out + inner;
    };
    const std::string cases[] = {
        "<s xmlns=\"urn:x\"><d>a & b</d></s>",     "<s xmlns=\"urn:x\"><d><e a=\"1></d></s>",
        "<s xmlns=\"urn:x\"><d><e / ></d></s>",    "<s xmlns=\"urn:x\"><d><e a=\"1\"",
        "<s xmlns=\"urn:x\"><d><!-- x </d></s>",   "<s xmlns=\"urn:x\"><d><a></b></d><k/></s><k/>",
        nested("", limits::max_xml_depth - 2),     nested("", limits::max_xml_depth - 1),
        nested("<e/>", limits::max_xml_depth - 2), nested("<e></e>", limits::max_xml_depth - 2),
    };
    size_t failed = 0;
    for (const std::string& c : cases) {
        auto narrowed = xml::parse_xml(c, rules);
        auto whole = xml::parse_xml(c);
        failed += !whole;
        ASSERT_EQ(narrowed.has_value(), whole.has_value()) << c.substr(0, 60);
        if (!whole)
            EXPECT_EQ(narrowed.error().display(), whole.error().display()) << c.substr(0, 60);
    }
    EXPECT_EQ(failed, 7u);  // all but the recovered one and the two at the depth limit
    std::string many = "<s xmlns=\"urn:x\"><d>";
    for (int i = 0; i < 2000000; ++i)
        many += "<a/>";
    auto over = xml::parse_xml(many + "</d></s>", rules);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().limit(), "max_xml_nodes");
}

// The names of the elements of a tree, nested, without those named `cut`
// and all they hold: what is left of a part around the content a reader
// leaves out.
std::string outline(const Element& e, std::string_view cut)
{
    std::string out = e.name + "(";
    for (const Element* c : e.child_elems())
        if (c->name != cut)
            out += outline(*c, cut) + " ";
    return out + ")";
}

TEST(DedeviXml, ContentLeftOutFailsAndRecoversAsWhenBuilt)
{
    // Each fault inside an element whose content is left out, read whole,
    // read with the element kept empty, and read with it a left-out child
    // of a narrowed one: the same error at the same byte, or the same tree
    // around it.
    const std::string cases[] = {
        // names and tags
        "<>",
        "< a/>",
        "<a\xFF\xFE/>",
        "<a",
        "<a b='1'",
        "<a b=",
        "<a b",
        "<a / >",
        "<a/ >",
        "<a/",
        "<",
        // end tags: unclosed, mismatched, too many
        "<a></b>",
        "<a><b></a>",
        "</a>",
        "</a></a>",
        "<a></a ",
        "</",
        "<a>",
        // text, references and bad UTF-8
        "x & y",
        "x &amp y",
        "&",
        "&amp;&#xD800;&bogus;&#;",
        "\xFF\xC3",
        "<a b='\xC3'/>x\xE2\x82",
        // CDATA, comments, processing instructions, declarations
        "<![CDATA[<x>]]>",
        "<![CDATA[x",
        "<!-- -- -->",
        "<!-- x",
        "<?p x?>",
        "<?p x",
        "<!DOCTYPE a [<!ENTITY b 'c'>]>",
        "<!x [",
        "<!x 'a>",
        // attributes: without a value, unquoted, run together, '<' and '>' in values
        "<a b/>",
        "<a b c='1'/>",
        "<a b=1/>",
        "<a b=1>x</a>",
        "<a b='1'c=\"2\"/>",
        "<a b='<x>'/>",
        "<a b=\"x>y\"/>",
        "<a b = '1' />",
        "<a b='1' b='2'/>",
        "<a ='1'/>",
        "<a b='x",
    };
    constexpr std::string_view s_kept[] = {"k"};
    const xml::Unread unread[] = {{"urn:x", "d"}};
    const xml::Unread narrowed[] = {{"urn:x", "s", s_kept}};
    const struct {
        std::string_view head, tail;
        std::span<const xml::Unread> rules;
    } around[] = {
        {"<r xmlns=\"urn:x\"><d>", "</d><after/></r>", unread},
        {"<s xmlns=\"urn:x\"><d>", "</d><k/></s>", narrowed},
        {"<r xmlns=\"urn:x\"><d>", "", unread},  // the part ends inside
        {"<s xmlns=\"urn:x\"><d>", "", narrowed},
    };
    for (const std::string& c : cases) {
        for (const auto& a : around) {
            const std::string text = std::string(a.head) + c + std::string(a.tail);
            auto whole = xml::parse_xml(text);
            auto left_out = xml::parse_xml(text, a.rules);
            ASSERT_EQ(left_out.has_value(), whole.has_value()) << text;
            if (!whole)
                EXPECT_EQ(left_out.error().display(), whole.error().display()) << text;
            else
                EXPECT_EQ(outline(*left_out, "d"), outline(*whole, "d")) << text;
        }
    }

    // The limits count what is left out as they count what is built: text
    // split by references, elements and nesting.
    std::string refs, texts;
    for (int i = 0; i < 999999; ++i) {
        refs += "x&amp;";
        texts += "x<e/>";
    }
    const std::string nested = [] {
        std::string s;
        for (size_t i = 0; i < limits::max_xml_depth - 2; ++i)
            s += "<e>";
        return s;
    }();
    for (const std::string& c : {refs, refs + "y", texts, texts + "y", nested, nested + "<e/>", nested + "<e>"}) {
        const std::string text = "<r xmlns=\"urn:x\"><d>" + c;
        auto whole = xml::parse_xml(text);
        auto left_out = xml::parse_xml(text, unread);
        ASSERT_EQ(left_out.has_value(), whole.has_value()) << text.substr(0, 60);
        if (!whole)
            EXPECT_EQ(left_out.error().display(), whole.error().display());
    }
    EXPECT_TRUE(xml::parse_xml("<r xmlns=\"urn:x\"><d>" + texts, unread).has_value());
    EXPECT_FALSE(xml::parse_xml("<r xmlns=\"urn:x\"><d>" + refs + "y", unread).has_value());
    EXPECT_TRUE(xml::parse_xml("<r xmlns=\"urn:x\"><d>" + nested + "<e/>", unread).has_value());
}

// An element's resolved name and attributes, and its elements nested: a
// tree written out, or a sink's calls as they come.
std::string tag_of(const Namespace& ns, std::string_view name, std::span<const Attr> attrs)
{
    std::string out = fmt::format("{{{}}}{}[", ns ? *ns : "", name);
    for (const Attr& a : attrs)
        out += fmt::format("{{{}}}{}={};", a.ns ? *a.ns : "", a.name, a.value);
    return out + "](";
}

std::string written_out(const Element& e)
{
    std::vector<Attr> attrs;
    for (const auto& a : e.attrs)
        attrs.push_back({std::string(a.name), a.ns, std::string(a.value)});
    std::string out = tag_of(e.ns, e.name, attrs);
    for (const Element* c : e.child_elems())
        out += written_out(*c);
    return out + ")";
}

struct Recorder final : xml::Sink {
    std::string calls;
    int open_now = 0;
    void open(const Namespace& ns, std::string_view local, std::span<const Attr> attrs) override
    {
        calls += tag_of(ns, local, attrs);
        ++open_now;
    }
    void close() override
    {
        calls += ")";
        --open_now;
    }
};

TEST(DedeviXml, ASinkIsGivenTheElementsOfTheTree)
{
    // Namespaces (Strict ones mapped, prefixes rebound, undeclared),
    // attribute values normalised, recovery from unclosed and mismatched
    // tags, a part ending inside, and faults: read into a sink, the same
    // elements in the same order as the tree, or the same error.
    const std::string cases[] = {
        "<w:r xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\" w:a=\"1\"><w:s w:b=\"x&amp;y\r\nz\"/>"
        "<q:t xmlns:q=\"urn:q\" q:c='&#65;'>text<w:u/></q:t><v xmlns=\"urn:d\" d='2'><x:y/></v></w:r>",
        "<a><b><c></a><d/>",
        "<a><b></c></b></a><e/>",
        "<a><b x='1'>",
        "<a b='1' b='2' c d=3 e='4'/>",
        "<a>x & y</a>",
        "<a><b c='1></a>",
        "<a xmlns:p=''/>",
        "<a><!-- x</a>",
        "</a>",
    };
    constexpr std::string_view s_kept[] = {"k", "s"};
    const xml::Unread unread[] = {{"urn:x", "d"}, {"urn:x", "s", s_kept}};
    const std::span<const xml::Unread> rule_sets[] = {{}, unread};
    const std::string_view heads[] = {"", "<r xmlns=\"urn:x\"><d>", "<s xmlns=\"urn:x\"><k/><d>",
                                      "<s xmlns=\"urn:x\"><s>"};
    for (const std::string& c : cases) {
        for (std::string_view head : heads) {
            for (const auto& rules : rule_sets) {
                const std::string text = std::string(head) + c;
                auto tree = xml::parse_xml(text, rules);
                Recorder sink;
                auto read = xml::read_xml(text, sink, rules);
                ASSERT_EQ(read.has_value(), tree.has_value()) << text;
                if (!tree) {
                    EXPECT_EQ(read.error().display(), tree.error().display()) << text;
                    continue;
                }
                std::string expected;
                for (const Element* top : tree->child_elems())
                    expected += written_out(*top);
                EXPECT_EQ(sink.calls, expected) << text << " " << rules.size();
                EXPECT_EQ(sink.open_now, 0) << text;
            }
        }
    }

    // Text not passed to a sink is still counted against the limits.
    std::string many = "<r>";
    for (int i = 0; i < 2000000; ++i)
        many += "x&amp;";
    Recorder sink;
    auto over = xml::read_xml(many + "</r>", sink);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().limit(), xml::parse_xml(many + "</r>").error().limit());
}

TEST(DedeviXml, QueriesWalkInDocumentOrder)
{
    const Element doc = parse_ok("<r><a i='1'><a i='2'/></a><b><a i='3'/></b></r>");
    const Element& r = root_of(doc);
    std::string order;
    for (const Element* e : r.descendants_any("a"))
        order += *e->attr_any("i");
    EXPECT_EQ(order, "123");
    EXPECT_EQ(r.find_all("", "a").size(), 0u);  // a query with a namespace never matches none
    EXPECT_EQ(r.descendant_elems().size(), 4u);
    EXPECT_EQ(r.descendant_nodes().size(), 4u);
}

TEST(DedeviXml, AlternateContent)
{
    const std::string mc = "http://schemas.openxmlformats.org/markup-compatibility/2006";
    const std::string text = "<mc:AlternateContent xmlns:mc=\"" + mc +
                             "\" xmlns:w14=\"urn:w14\"><mc:Choice Requires=\"w14\"><c/></mc:Choice>"
                             "<mc:Fallback><f/></mc:Fallback></mc:AlternateContent>";
    const Element doc = parse_ok(text);
    const Element& ac = root_of(doc);
    const Element* chosen = mc::alternate_branch(ac, {"urn:w14"});
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->name, "Choice");
    const Element* fallback = mc::alternate_branch(ac, {});
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->name, "Fallback");

    const Element plain = parse_ok("<mc:A xmlns:mc=\"" + mc + "\"><mc:Choice><x/></mc:Choice></mc:A>");
    EXPECT_EQ(mc::alternate_branch(root_of(plain), {})->name, "Choice");
}

}  // namespace
}  // namespace pelunox::dedevi
