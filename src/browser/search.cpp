/*
 * Runs a web search as a chain of provider steps and returns the first success, or the collected
 * errors when none succeeds. The plain-web steps each build a request, options and a WebStep, then
 * leave fetching, status check and parsing to run_web_step. The Context7 and Parallel steps share
 * the same signature, which lets one table drive them all. The settings live in the frame of
 * `search` and reach the steps by reference, which holds because each step is awaited there before
 * the next begins.
 */
#include "browser/search.hpp"

#include <cstdlib>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "browser/mcp_search.hpp"
#include "browser/web_client.hpp"
#include "core/json/json.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::browser {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kSearchUserAgent = kBrowserUserAgent;

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name)
{
    const char* v = std::getenv(name);
    // A variable that is set but empty gives an empty string, not nullopt, so callers test for
    // blank themselves.
    if (!v || !utf8_well_formed(v) || utf8_lossy(v) != v)
        return std::nullopt;
    return std::string(v);
}

// Leaves `target` alone when the variable is unset, invalid or blank. Trailing slashes go because
// the steps append paths that begin with one: a value ending in "8080//" ends in "8080", and
// "/search" then follows with a single slash.
void endpoint_from_env(std::string& target, const char* name)
{
    if (auto v = env_text(name); v && !unicode_blank(*v)) {
        std::string base(unicode_trim(*v));
        while (base.ends_with('/'))
            base.pop_back();
        target = std::move(base);
    }
}

// How one plain-web step asks and reads.
struct WebStep {
    // A view, not a copy: the text must outlive the step, as the string literals used below do.
    std::string_view name;  // provider name, also the prefix of its texts
    bool check_status = true;
    // Has to be set before the step is run, as run_web_step calls it without a check.
    std::optional<Hits> (*parse)(std::string_view) = nullptr;
};

// Step, options and request are taken by value, so the coroutine owns them across its awaits.
asio::awaitable<SearchOutcome> run_web_step(WebStep step, WebClientOptions options, http::Request request)
{
    auto executor = co_await asio::this_coro::executor;
    auto client = make_client(executor, std::move(options));
    if (!client)
        co_return fail(fmt::format("{} client build failed: could not create the HTTP client", step.name));
    auto page = co_await client->fetch(std::move(request));
    if (!page)
        co_return fail(fmt::format("{} request failed: {}", step.name, http::describe(page.error())));
    // With the check on, 200 to 299 go on to the parser and a 302 or 503 ends the step. With it
    // off, any status reaches the parser, and the number shows up only if nothing could be parsed.
    if (step.check_status && (page->status < 200 || page->status > 299))
        co_return fail(fmt::format("{} returned HTTP {}", step.name, page->status));
    auto hits = step.parse(page->text);
    if (!hits)
        co_return fail(fmt::format("{} returned HTTP {} with no parseable results", step.name, page->status));
    co_return SearchSuccess{std::string(step.name), std::move(*hits)};
}

WebClientOptions web_options(std::chrono::milliseconds limit, int redirects)
{
    WebClientOptions o;
    o.user_agent = std::string(kSearchUserAgent);
    o.timeout = limit;
    o.max_redirects = redirects;
    return o;
}

}  // namespace

SearchEndpoints SearchEndpoints::from_env()
{
    // Starts from the built-in addresses, so each call below replaces one only when its variable
    // has something to offer.
    SearchEndpoints e;
    endpoint_from_env(e.tavily, "PELUNOX_TAVILY_URL");
    endpoint_from_env(e.bing, "PELUNOX_BING_URL");
    endpoint_from_env(e.ddg, "PELUNOX_DDG_URL");
    endpoint_from_env(e.context7, "PELUNOX_CONTEXT7_URL");
    endpoint_from_env(e.parallel, "PELUNOX_PARALLEL_URL");
    return e;
}

// Creating the object runs the member initialisers, which read the endpoint variables again for
// each new settings object.
SearchSettings SearchSettings::defaults() { return SearchSettings{}; }

std::string encode_query(std::string_view query) { return percent_encode(query); }

bool tavily_configured()
{
    // The same test as in search_tavily, so the chain does not call a step that would refuse at
    // once for want of a key.
    auto key = env_text("TAVILY_API_KEY");
    return key && !unicode_blank(*key);
}

asio::awaitable<SearchOutcome> search_tavily(std::string query, const SearchSettings& settings)
{
    auto key = env_text("TAVILY_API_KEY");
    // Tested here as well, because the step can be called without going through the chain.
    if (!key || unicode_blank(*key))
        co_return fail(std::string("TAVILY_API_KEY is not set \u2014 get a free key at https://app.tavily.com and set "
                                   "it in the app environment"));
    Json body = Json::object();
    body["api_key"] = *key;
    body["query"] = query;
    body["max_results"] = 10;
    body["include_images"] = false;
    http::Request request;
    request.method = "POST";
    request.url = settings.endpoints.tavily + "/search";
    request.body = body.dump();
    request.headers.set("Content-Type", "application/json");
    // The status check is off: an error answer is passed to the parser like any other.
    WebStep step{"tavily", false, parse_tavily};
    auto options = web_options(settings.limits.tavily, 10);
    co_return co_await run_web_step(step, std::move(options), std::move(request));
}

asio::awaitable<SearchOutcome> search_bing_rss(std::string query, const SearchSettings& settings)
{
    http::Request request;
    // Encoding keeps the query inside its parameter: "a&b" is sent as "q=a%26b" and cannot start a
    // parameter of its own.
    request.url = settings.endpoints.bing + "/search?q=" + encode_query(query) + "&format=rss";
    request.headers.set("Accept", "application/rss+xml, application/xml, text/xml, */*");
    WebStep step{"bing-rss", true, parse_bing_rss};
    auto options = web_options(settings.limits.web, 5);
    co_return co_await run_web_step(step, std::move(options), std::move(request));
}

asio::awaitable<SearchOutcome> search_bing_html(std::string query, const SearchSettings& settings)
{
    http::Request request;
    // The same address as the RSS step but without "format=rss", so the answer is read as an HTML
    // page.
    request.url = settings.endpoints.bing + "/search?q=" + encode_query(query);
    WebStep step{"bing-html", true, parse_bing_html};
    auto options = web_options(settings.limits.web, 5);
    options.default_headers.add("Accept-Language", "en-US,en;q=0.9");
    co_return co_await run_web_step(step, std::move(options), std::move(request));
}

asio::awaitable<SearchOutcome> search_ddg_lite(std::string query, const SearchSettings& settings)
{
    http::Request request;
    request.method = "POST";
    request.url = settings.endpoints.ddg + "/lite/";
    std::string encoded = encode_query(query);
    // Form encoding: a space is "+".
    std::string form = "q=";
    // The query "a b+c" is encoded as "a%20b%2Bc" and becomes "a+b%2Bc". A plus typed by the user
    // is already "%2B" by then, so each "+" written here stands for a space. Adding 2, with the
    // loop's own step, passes over the three characters of "%20".
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded.compare(i, 3, "%20") == 0) {
            form += '+';
            i += 2;
        } else {
            form += encoded[i];
        }
    }
    request.body = std::move(form);
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    WebStep step{"ddg-lite", true, parse_ddg_lite};
    auto options = web_options(settings.limits.web, 5);
    co_return co_await run_web_step(step, std::move(options), std::move(request));
}

asio::awaitable<SearchOutcome> search(std::string query, std::shared_ptr<Context7Slot> context7)
{
    SearchSettings settings = SearchSettings::defaults();
    settings.context7 = std::move(context7);
    co_return co_await search(std::move(query), std::move(settings));
}

asio::awaitable<SearchOutcome> search(std::string query, SearchSettings settings)
{
    // Set before the chain starts, so the Context7 step finds a slot in either case.
    if (!settings.context7)
        settings.context7 = std::make_shared<Context7Slot>();
    using Step = asio::awaitable<SearchOutcome> (*)(std::string, const SearchSettings&);
    struct Provider {
        std::string_view name;
        Step run;
    };
    // The order of the rows is the order of asking. The names serve as prefixes in the error text,
    // and "tavily" is also compared below.
    const Provider chain[] = {
        {"tavily", search_tavily},     {"bing-rss", search_bing_rss}, {"bing-html", search_bing_html},
        {"ddg-lite", search_ddg_lite}, {"context7", search_context7}, {"parallel", search_parallel},
    };
    std::string errors;
    for (const auto& provider : chain) {
        // Skipped without an entry in the errors: a missing key is not reported as a failed
        // provider.
        if (provider.name == "tavily" && !tavily_configured())
            continue;
        // Each step takes its query by value, so a copy is handed over and the original stays for
        // the next provider.
        std::string asked = query;
        auto outcome = co_await provider.run(std::move(asked), settings);
        if (outcome)
            co_return outcome;
        if (!errors.empty())
            errors += "; ";
        // Adds one entry per failed provider, in the form "bing-rss: <its error>; bing-html: <its
        // error>".
        errors += fmt::format("{}: {}", provider.name, outcome.error().message());
    }
    co_return fail(std::move(errors));
}

}  // namespace pelunox::browser
