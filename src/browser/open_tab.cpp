/*
 * Builds a Tab record from the input and, depending on its app and kind, fills it from a file or a
 * downloaded page. Documents go through open_document, which reads HTML files as they are and
 * hands other files to document_text for conversion or plain reading. Addresses go through
 * fetch_page_snapshot, whose result fills only the title and text the input left empty. File work
 * runs away from the coroutine's executor, and a held descriptor travels with each job so that it
 * stays open until the read is done.
 */
#include "browser/open_tab.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <boost/asio/this_coro.hpp>

#include "browser/html_text.hpp"
#include "browser/web_client.hpp"
#include "core/blocking.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "dedevi/convert.hpp"
#include "dedevi/format.hpp"
#include "dedevi_child/convert.hpp"
#include "regex/regex.hpp"
#include "stores/ids.hpp"

namespace pelunox::browser {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr size_t kPageTextChars = 12000;

using DocOutcome = Result<std::string>;

// The whole file as UTF-8 text, or the reason it could not be read.
DocOutcome read_utf8_file(const std::string& target)
{
    // Binary mode keeps the bytes as stored, so the check below judges the file's own contents.
    std::ifstream in(target, std::ios::binary);
    if (!in)
        return fail(std::string(std::strerror(errno)));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return fail(std::string(std::strerror(errno)));
    std::string text = std::move(buffer).str();
    // The lossy conversion leaves valid UTF-8 as it is, so any difference means the file holds
    // something else.
    if (utf8_lossy(text) != text)
        return fail(std::string("stream did not contain valid UTF-8"));
    return text;
}

// `target` is the path the caller named, so a read through "/proc/self/fd/7" still reports the
// document under its own path.
std::string read_failure(const std::string& target, const std::string& why)
{
    return "Failed to read document " + target + ": " + why;
}

// Where a held file is read from: the descriptor's own entry, which opens
// that very file again.
std::string held_entry(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The document's text (Markdown for a format the converter reads), of the
// file held on `fd` when there is one.
DocOutcome document_text(const std::string& target, int fd = -1)
{
    // The format comes from the named path even when a descriptor is held, since an entry such as
    // "/proc/self/fd/7" has no extension to go by. A file of no known format is read as plain
    // UTF-8 text.
    if (!dedevi::format_from_path(fs::path(target))) {
        auto text = read_utf8_file(fd >= 0 ? held_entry(fd) : target);
        if (!text)
            return fail(read_failure(target, text.error().message()));
        return text;
    }
    auto converted =
        fd >= 0 ? dedevi_child::to_markdown(fd, fs::path(target)) : dedevi_child::to_markdown(fs::path(target));
    if (!converted)
        return fail(read_failure(target, converted.error().message()) +
                    " (fall back to read_document / read_file if it is not a supported format)");
    return std::move(*converted);
}

// "/docs/report.md" gives "report.md". A path ending in "/" has no file name, and a name that is
// not valid UTF-8 is not used; both give the whole target.
std::string display_name(const std::string& target)
{
    std::string name = fs::path(target).filename().string();
    if (name.empty() || utf8_lossy(name) != name)
        return target;
    return name;
}

asio::awaitable<Result<Tab>> open_document(Tab tab, std::string target, std::shared_ptr<const platform::UniqueFd> held)
{
    std::error_code ec;
    struct stat st {};
    const int fd = held ? held->get() : -1;
    // With a descriptor the check is made on the open file, without looking the path up again.
    // Otherwise `ec` takes the place of an exception, so a path that cannot be examined counts as
    // not found, as does a directory.
    if (fd >= 0 ? ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) : !fs::is_regular_file(fs::path(target), ec))
        co_return fail("Document not found: " + target);
    std::string ext = ascii_lower(fs::path(target).extension().string());
    if (ext == ".html" || ext == ".htm") {
        std::string file = fd >= 0 ? held_entry(fd) : target;
        auto job = [file, keep = held] {
            (void)keep;  // the descriptor outlives the read
            return read_utf8_file(file);
        };
        auto text = co_await run_blocking(std::move(job));
        if (!text)
            co_return fail(read_failure(target, text.error().message()));
        // An HTML file leaves the "document" app: the tab becomes a browser tab of kind "html",
        // whatever the input asked for.
        tab.app = "browser";
        tab.kind = "html";
        tab.url = target;
        // The text must be made before the next line moves the source away.
        tab.text = strip_tags(*text);
        tab.html = std::move(*text);
    } else {
        // Made on one of the converter's threads, which a conversion runs on
        // anyway: a pool thread between would only wait for it.
        std::string file = target;
        // The captured `held` keeps the descriptor open until the conversion has run, and -1 tells
        // document_text to read by path.
        auto job = [file, held] { return document_text(file, held ? held->get() : -1); };
        auto text = co_await run_handed_off(dedevi::post_to_conversion_thread, std::move(job));
        if (!text)
            co_return fail(std::move(text.error()));
        tab.url = target;
        tab.text.clear();  // the document is held once, as its Markdown
        tab.set_markdown(std::move(*text));
    }
    if (tab.title.empty())
        tab.title = display_name(target);
    co_return tab;
}

}  // namespace

Result<std::string> document_markdown(const std::string& path) { return document_text(path); }

PageSnapshot snapshot_of_body(std::string_view body)
{
    // Compiled once and kept. The flags let the tag be in either case and the title span lines,
    // and the lazy group stops at the first closing tag: "<TITLE>A</title>" gives "A".
    static const regex::Regex title_re = regex::Regex::must(R"re((?is)<title[^>]*>(.*?)</title>)re");
    PageSnapshot snap;
    if (auto m = title_re.find(body))
        snap.title = collapse(unescape(m->group(1).value_or("")));
    // Whole blocks go first, so that scripts and styles are not taken for readable text once their
    // tags are gone.
    std::string visible = drop_blocks(body, {"script", "style", "noscript"});
    snap.text = truncate(collapse(strip_tags(visible)), kPageTextChars);
    return snap;
}

asio::awaitable<PageSnapshot> fetch_page_snapshot(std::string url, std::optional<http::ModelReach> reach)
{
    auto executor = co_await asio::this_coro::executor;
    auto client = new_client(executor, reach);
    if (!client)
        co_return PageSnapshot{"", url, "could not create the HTTP client"};
    http::Request request;
    // Copied, not moved: the failure return below still needs the address.
    request.url = url;
    auto page = co_await client->fetch(std::move(request));
    if (!page)
        co_return PageSnapshot{"", url, http::describe(page.error())};
    co_return snapshot_of_body(page->text);
}

asio::awaitable<Result<Tab>> open_tab_for(OpenTabInput input)
{
    Tab tab;
    std::string app(unicode_trim(input.app));
    tab.app = app.empty() ? std::string("browser") : app;
    std::string now = stores::now_iso();
    tab.id = stores::new_id();
    // For a document the kind asked for is ignored; open_document may still change it to "html".
    tab.kind = tab.app == "document" ? std::string("markdown") : input.kind.value_or("url");
    tab.title = input.title.value_or("");
    tab.url = input.url;
    tab.html = input.content.value_or("");
    tab.text = input.content.value_or("");
    tab.status = "ready";
    tab.created_at = now;
    tab.updated_at = now;

    if (tab.app == "document") {
        // A path that is absent or blank falls back to the address field.
        std::string target = input.path && !unicode_blank(*input.path) ? *input.path : input.url;
        co_return co_await open_document(std::move(tab), std::move(target), input.held);
    }
    // Any other kind shows the content handed in, without a download.
    if (tab.kind == "url") {
        std::string address = input.url;
        PageSnapshot snap = co_await fetch_page_snapshot(std::move(address), input.reach);
        // A title or content from the input wins over the page's. A failed download still gives a
        // tab with status "ready", and the message tells what went wrong.
        if (tab.title.empty() && !snap.title.empty())
            tab.title = snap.title;
        if (tab.text.empty())
            tab.text = snap.text;
        tab.message = snap.error;
    }
    if (tab.title.empty())
        tab.title = input.url;
    co_return tab;
}

}  // namespace pelunox::browser
