// The host object `pnp` and the prelude in a context of their own (no
// server): the members' argument rules and results, timers, console and
// the UTF-8 helpers.

#include <gtest/gtest.h>

#include "host_fixture.hpp"

using namespace std::chrono_literals;
using pelunox::test::Host;

namespace {

TEST(HostObject, EnvAndMembers)
{
    Host h;
    EXPECT_EQ(h.eval("return [typeof pnp.env.port, pnp.env.port, pnp.env.token.length, pnp.env.name, pnp.env.hostUrl,"
                     " String(pnp.name)].join(',');"),
              "number,4711,48,demo,http://127.0.0.1:8090,undefined");
    EXPECT_EQ(h.eval("return Object.keys(pnp).join(',');"),
              "env,pelunoxAuth,log,__sleep,uuid,b64enc,b64dec,http,sockConnect,sockUpgradeTls,sockRead,sockWrite,"
              "sockClose,wsConnect,wsRecv,wsSend,wsClose,sha256,randomHex,stateRead,stateWrite,configRead");
    EXPECT_EQ(h.eval("return pnp.pelunoxAuth();"),
              R"({"logged_in":false,"api_token":"","api_base":"https://api.pelunox.com","web":"https://pelunox.com","user_id":null,"email":""})");
    pelunox::test::write_text(h.dir.path() / "config" / "auth.json", R"({"api_token":"t","user_id":7,"email":"a@b"})");
    EXPECT_EQ(h.eval("const a = JSON.parse(pnp.pelunoxAuth()); return [a.logged_in, a.user_id, a.email].join(',');"),
              "true,7,a@b");
}

TEST(HostObject, ArgumentRulesAndResults)
{
    Host h;
    struct Case {
        const char* expr;
        const char* expected;
    };
    const Case cases[] = {
        {"pnp.b64enc('\\u00ff\\u0100')", "/wA="},
        {"pnp.b64enc('')", ""},
        {"pnp.b64dec(' QUJD\\n')", "ABC"},
        {"pnp.b64dec('QQ===')", ""},
        {"pnp.sha256('\\u00e9')", "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"},
        {"pnp.randomHex(0).length", "2"},
        {"pnp.randomHex(1).length", "2"},
        {"pnp.randomHex(1000).length", "128"},
        {"pnp.randomHex(-1)", "throw"},
        {"pnp.uuid().length", "36"},
        {"pnp.log('warn', 5)", "throw"},
        {"pnp.__sleep(-1)", "throw"},
        {"pnp.__sleep('10')", "throw"},
        {"pnp.sockConnect('127.0.0.1', 70000, false, 10)", "throw"},
        {"pnp.sockConnect('127.0.0.1', '80', false, 10)", "throw"},
        {"pnp.wsRecv('1', 10)", "throw"},
        {"pnp.wsSend(1)", "throw"},
        {"pnp.stateWrite('a/b', 'x')", "false"},
        {"pnp.stateWrite('notes', 'x') && pnp.stateRead('notes')", "x"},
        {"pnp.stateRead('never')", ""},
        {"pnp.configRead('../x')", ""},
    };
    for (const auto& c : cases) {
        std::string body = std::string("try { return String(") + c.expr + "); } catch (e) { return 'throw'; }";
        EXPECT_EQ(h.eval(body), c.expected) << c.expr;
    }
    EXPECT_EQ(h.eval("pnp.log('warn', 'x'); return '';"), "");
    EXPECT_NE(h.log().find("[plugin:warn] x\n"), std::string::npos);
}

TEST(Prelude, Timers)
{
    Host h;
    EXPECT_EQ(h.eval("const a = setTimeout(() => {}), b = setInterval(() => {}, 5), c = setTimeout(() => {});"
                     " clearInterval(b); return [a, b, c, clearTimeout(99)].join(',');"),
              "1,2,3,false");
    EXPECT_EQ(h.eval("try { setTimeout('code', 1); } catch (e) { return e.message; }"), "callback required");
    EXPECT_EQ(h.eval("return await new Promise(r => setTimeout((x, y) => r(x + y), 10, 1, 2)) + '';"), "3");
    EXPECT_EQ(h.eval("let n = 0; await new Promise(r => { const id = setInterval(() => { if (++n === 3) {"
                     " clearInterval(id); r(); } }, 1); }); return String(n);"),
              "3");
    EXPECT_EQ(h.eval("let fired = false; const id = setTimeout(() => { fired = true; }, 20); clearTimeout(id);"
                     " setTimeout(() => {}, -5); setTimeout(() => { fired = true; }, '100');"
                     " await new Promise(r => setTimeout(r, 150)); return String(fired);"),
              "false");
    EXPECT_EQ(h.eval("setTimeout(() => { throw new Error('boom'); }, 1); await new Promise(r => setTimeout(r, 30));"
                     " return '';"),
              "");
    EXPECT_NE(h.log().find("[plugin:error] timer callback: "), std::string::npos);
}

TEST(Prelude, ConsoleAndCodecs)
{
    Host h;
    h.eval("console.log('a', 1, {b: 2}); console.log(undefined); console.error(new Error('x'));"
           " const c = {}; c.c = c; console.warn(c); return '';");
    std::string log = h.log();
    EXPECT_NE(log.find("[plugin:log] a 1 {\"b\":2}\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[plugin:log] \n"), std::string::npos);
    EXPECT_NE(log.find("[plugin:error] {}\n"), std::string::npos);
    EXPECT_NE(log.find("[plugin:warn] [object Object]\n"), std::string::npos);
    const std::pair<const char*, const char*> cases[] = {
        {"utf8Decode('\\xe2\\x82\\xac') === '\\u20ac'", "true"},
        {"utf8Decode('\\xf0\\x9f\\x98\\x80') === '\\ud83d\\ude00'", "true"},
        {"utf8Decode('\\xc3') === '\\u00c0'", "true"},
        {"utf8Decode('\\x80') === '\\ufffd' && utf8Decode('\\xff') === '\\ufffd'", "true"},
        {"utf8Decode('\\xc0\\x80')", ""},
        {"utf8Encode('\\u20ac') === '\\xe2\\x82\\xac'", "true"},
        {"utf8Decode(utf8Encode('a\\u00e9\\ud83d\\ude00\\ud800z')) === 'a\\u00e9\\ud83d\\ude00\\ud800z'", "true"},
        {"btoa('\\u0100')", "AA=="},
        {"atob('QQ')", ""},
        {"atob(btoa('\\x00\\xff'))  === '\\x00\\xff'", "true"},
        {"typeof queueMicrotask", "function"},
    };
    for (const auto& [expr, expected] : cases)
        EXPECT_EQ(h.eval(std::string("return String(") + expr + ");"), expected) << expr;
}

}  // namespace
