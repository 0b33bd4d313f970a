// pn.proto against bytes built with node's Buffer: varints, length-delimited
// fields (strings as UTF-8 with their byte length), fixed-width fields,
// gRPC-web framing, and the errors of malformed input.

#include <gtest/gtest.h>

#include <cstdio>

#include "skill_fixture.hpp"

namespace pelunox::skills::server {
namespace {

// What node prints for `script`.
std::string node_output(const std::string& script)
{
    // The shell sees the script between single quotes, so a script given here can't hold a single
    // quote itself; the ones below use double quotes throughout.
    std::string command = "node -e '" + script + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    // If the pipe fails to open, the loop is skipped and the result is an empty string. Appending
    // buf stops at a NUL byte, so scripts print hex or JSON, not raw bytes.
    while (pipe && std::fgets(buf, sizeof buf, pipe))
        out += buf;
    if (pipe)
        ::pclose(pipe);
    return out;
}

// Script strings stand for bytes here, one character per byte: hex('hi') gives 6869. unhex needs
// at least one pair of digits, since match gives null on an empty string.
constexpr const char* kHex =
    "const hex = (s) => Array.from(s, (c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join('');\n"
    "const unhex = (h) => h.match(/../g).map((b) => String.fromCharCode(parseInt(b, 16))).join('');\n";

TEST(Proto, EncodingsMatchNodeBuffers)
{
    // 300 splits into its low seven bits, 44, plus the continuation bit, giving 172, then 2. -1 is
    // written as 64-bit two's complement, hence ten bytes. ld writes tag and length as one byte
    // each, so it holds only for short payloads.
    Json expected = Json::parse(node_output(R"(
        const h = (b) => Buffer.from(b).toString("hex");
        const ld = (f, b) => Buffer.concat([Buffer.from([(f << 3) | 2, b.length]), b]);
        console.log(JSON.stringify([
          h([172, 2]), h([255, 255, 255, 255, 255, 255, 255, 255, 255, 1]),
          h([0]), h([0x08, 0x96, 0x01]),
          h(ld(2, Buffer.from("testing"))), h(ld(2, Buffer.from("سلام", "utf8"))), h(ld(3, Buffer.from([0, 255]))),
          h(Buffer.concat([Buffer.from([0, 0, 0, 0, 3]), Buffer.from("abc")]))]));)"));
    ASSERT_EQ(expected.size(), 8u);
    test::SkillsFolder folder;
    auto result = test::run_body(folder, std::string(kHex) + R"(
        const p = pn.proto;
        return [hex(p.writeVarint(300)), hex(p.writeVarint(-1)), hex(p.writeVarint(0)), hex(p.vint(1, 150)),
                hex(p.str(2, 'testing')), hex(p.str(2, 'سلام')), hex(p.ld(3, '\x00\xff')), hex(p.grpcFrame('abc'))];)");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, expected);
}

TEST(Proto, ParsesNodeBuiltMessages)
{
    // The tags are field << 3 | wire type: 0x12 is field 2 with wire type 2, 0x1d field 3 with 5,
    // 0x21 field 4 with 1. Field 1 comes three times, to show that repeats are kept in order.
    std::string message = node_output(R"(
        const f32 = Buffer.alloc(4); f32.writeUInt32LE(7);
        const f64 = Buffer.alloc(8); f64.writeBigUInt64LE(9n);
        process.stdout.write(Buffer.concat([Buffer.from([0x08, 0x96, 0x01, 0x12, 2]), Buffer.from("hi"),
          Buffer.from([0x1d]), f32, Buffer.from([0x21]), f64, Buffer.from([0x08, 1, 0x08, 2])]).toString("hex"));)");
    ASSERT_FALSE(message.empty());
    test::SkillsFolder folder;
    auto result = test::run_body(folder, std::string(kHex) + "const m = unhex('" + message + R"(');
        const f = pn.proto.parse(m).map((x) => [x.field, x.wire, typeof x.value === 'string' ? hex(x.value) : x.value]);
        return [f, pn.proto.parseMap(m)[1]];)");
    ASSERT_TRUE(result) << result.error().message();
    // The varints are not strings inside the script, or hex would have turned 150 into 313530;
    // they become strings only in the JSON answer.
    EXPECT_EQ(result->dump(),
              R"([[[1,0,"150"],[2,2,"6869"],[3,5,"07000000"],[4,1,"0900000000000000"],[1,0,"1"],[1,0,"2"]],)"
              R"(["150","1","2"]])");
}

TEST(Proto, MalformedInputAndFraming)
{
    test::SkillsFolder folder;
    // The third frame claims 0x80000000 bytes but has four, and its payload is what is there; a
    // length read as signed would be negative. Eleven continuation bytes exceed the ten a 64-bit
    // varint may take, and 0x0b is field 1 with wire type 3. Three bytes are too few for the
    // five-byte frame header, so no frame results.
    auto result = test::run_body(folder, R"(
        const p = pn.proto;
        const err = (f) => { try { f(); return 'no error'; } catch (e) { return e.message; } };
        const frames = p.grpcUnframe(p.grpcFrame('abc') + '\x80\x00\x00\x00\x01z' + '\x00\x80\x00\x00\x00rest');
        return [err(() => p.readVarint('\x80'.repeat(11), 0)), err(() => p.readVarint('\x80', 0)),
                err(() => p.parse('\x0b')), frames.map((f) => [f.trailer, f.payload]),
                p.grpcUnframe('\x00\x00\x00').length];)");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->dump(),
              R"(["varint too long","truncated varint","unsupported wire type 3",)"
              R"([[false,"abc"],[true,"z"],[false,"rest"]],0])");
}

}  // namespace
}  // namespace pelunox::skills::server
