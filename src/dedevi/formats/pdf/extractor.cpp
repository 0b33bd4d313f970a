#include "dedevi/formats/pdf/extractor.hpp"
#include "core/text/utf8.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>

#include <unistd.h>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/heap.hpp"
#include "dedevi/conversion.hpp"
#include "dedevi/formats/pdf/abi.h"
#include "dedevi/formats/pdf/tables.hpp"
#include "dedevi/log.hpp"
#include "dedevi/shared/icu.hpp"
#include "dedevi/shared/text.hpp"
#include "loadable/library.hpp"

namespace pelunox::dedevi::pdf {

namespace {

constexpr std::string_view kPopplerTarget = "dedevi::formats::pdf::poppler";
constexpr std::string_view kLibraryFile = "libpelunox-pdf.so";
constexpr size_t kPopplerLines = 20;  // poppler's messages logged per document

// The extraction functions of the library, opened once per process.
struct Functions {
    pelunox_pdf_extract_fn bytes = nullptr;
    pelunox_pdf_extract_file_fn file = nullptr;
    pelunox_pdf_keep_memory_fn keep_memory = nullptr;
};

// Set by keep_memory_until_exit: told to the library before each
// extraction, which it may have been opened before.
std::atomic<bool> memory_kept{false};

Result<Functions> extract_functions()
{
    static std::once_flag once;
    static Result<Functions> functions = fail(std::string());
    std::call_once(once, [] {
        // poppler's tree of libraries binds within itself first and as it
        // is called; the reader's own library is bound whole at once.
        auto library = loadable::Library::find("the PDF reader", kLibraryFile, {}, loadable::Binding::OwnTreeFirst);
        if (!library) {
            functions = fail(std::move(library.error()));
            return;
        }
        auto bytes = library->symbol(PELUNOX_PDF_EXTRACT_SYMBOL);
        auto file = library->symbol(PELUNOX_PDF_EXTRACT_FILE_SYMBOL);
        auto keep_memory = library->symbol(PELUNOX_PDF_KEEP_MEMORY_SYMBOL);
        if (!bytes || !file || !keep_memory) {
            functions = fail(!bytes  ? std::move(bytes.error())
                             : !file ? std::move(file.error())
                                     : std::move(keep_memory.error()));
            return;
        }
        functions = Functions{reinterpret_cast<pelunox_pdf_extract_fn>(*bytes),
                              reinterpret_cast<pelunox_pdf_extract_file_fn>(*file),
                              reinterpret_cast<pelunox_pdf_keep_memory_fn>(*keep_memory)};
        if (auto unicode = library->symbol(PELUNOX_PDF_UNICODE_SYMBOL))
            icu_lib::use_basic(
                static_cast<const icu_lib::Basic*>(reinterpret_cast<pelunox_pdf_unicode_fn>(*unicode)()));
        // The library stays loaded for the rest of the process.
        static std::optional<loadable::Library> keep;
        keep.emplace(std::move(*library));
    });
    return functions;
}

struct Collector {
    KeptPages pages;
    EncodingCount encoding;
    std::optional<ConvertError> stopped;
    size_t poppler_lines = 0;
    std::string last_poppler_line;
    // The words of the page being laid out, kept from page to page: their
    // texts are copied into the strings of the page before instead of new
    // ones.
    std::vector<Word> words;
    std::vector<Rule> rules;  // of the page being laid out, kept likewise
    std::vector<OutlineEntry> outline;
    // What the brackets of the pages read so far said of their glyphs.
    BracketEvidence brackets;
    // What a callback threw (memory running out, above all), thrown again
    // once the library has returned.
    std::exception_ptr thrown;
};

// The library's frames are poppler's and may run on another copy of the
// C++ runtime (the whole-file command links its own): nothing unwinds
// through them. A callback that throws tells the library to stop, and
// its exception goes on from `run`.
template <typename Work>
int guarded(Collector& c, Work&& work) noexcept
{
    if (c.thrown)
        return 1;
    try {
        return work();
    } catch (...) {
        c.thrown = std::current_exception();
        return 1;
    }
}

// Longer titles cannot be a heading's.
constexpr size_t kOutlineTitleBytes = 512;

void on_outline(void* context, const char* title, size_t title_size, unsigned level, int page)
{
    auto& c = *static_cast<Collector*>(context);
    if (title_size > kOutlineTitleBytes)
        return;
    guarded(c, [&] {
        c.outline.push_back({utf8_lossy(std::string_view(title, title_size)), level, page});
        return 0;
    });
}

// The Latin ligatures of Unicode's alphabetic presentation forms (U+FB00 to
// U+FB06: ff, fi, fl, ffi, ffl, long s t, st) as their letters, which is
// how a title is written in the outline and how every other reader gives
// them. A font that maps its ligature glyphs to these characters gives
// them so ("De\uFB01nitions"). In UTF-8 they are EF AC 80 to EF AC 86.
void spell_out_ligatures(std::string& text)
{
    static constexpr std::string_view kLetters[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    size_t at = text.find("\xEF\xAC");
    if (at == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size() + 4);
    size_t from = 0;
    for (; at != std::string::npos; at = text.find("\xEF\xAC", at)) {
        const auto last = at + 2 < text.size() ? static_cast<unsigned char>(text[at + 2]) : 0;
        if (last < 0x80 || last > 0x86) {
            at += 2;
            continue;
        }
        out.append(text, from, at - from);
        out += kLetters[last - 0x80];
        at += 3;
        from = at;
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

// The reader's stand-in for a glyph its font maps to no character
// (U+FDD0, a noncharacter no text holds), which keeps the glyph's word
// whole where the glyph's width would part it. Beside a letter of an
// Arabic script it is a shaped form of a letter the page's text cannot
// give, and goes; elsewhere it stays a space, as the gap it leaves would
// read. Whether the text held one: its word lost a glyph.
bool drop_unmapped(std::string& text)
{
    constexpr std::string_view kStandIn = "\xEF\xB7\x90";
    if (text.find(kStandIn) == std::string::npos)
        return false;
    auto arabic = [](char32_t c) {
        return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0xFB50 && c <= 0xFDCF) ||
               (c >= 0xFDF0 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
    };
    std::string out;
    out.reserve(text.size());
    char32_t before = 0;
    for (size_t at = 0; at < text.size();) {
        const Utf8Char u = utf8_decode(text, at);
        if (u.code != 0xFDD0) {
            out.append(text, at, u.size);
            before = u.code;
            at += u.size;
            continue;
        }
        at += u.size;
        size_t next = at;
        while (text.compare(next, kStandIn.size(), kStandIn) == 0)
            next += kStandIn.size();
        const char32_t after = next < text.size() ? utf8_decode(text, next).code : 0;
        if (!arabic(before) && !arabic(after) && !out.ends_with(' '))
            out.push_back(' ');
    }
    text = std::move(out);
    return true;
}

int page_found(Collector& c, const pelunox_pdf_word* words, size_t count, const pelunox_pdf_rule* rules,
               size_t rule_count)
{
    if (auto late = conversion::check_time(); !late) {
        c.stopped = late.error();
        return 1;
    }
    if (c.words.size() < count)
        c.words.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const auto& w = words[i];
        Word& word = c.words[i];
        // One pass checks and counts a word: the count of its bytes is that
        // of what utf8_lossy makes of them (a byte that starts no character
        // counts as the U+FFFD it becomes), and the library's words are
        // valid UTF-8 all but always.
        const std::string_view raw(w.text, w.text_size);
        if (c.encoding.add(raw))
            word.text.assign(raw);
        else
            word.text = utf8_lossy(raw);
        spell_out_ligatures(word.text);
        word.lost_glyphs = drop_unmapped(word.text);
        word.x = w.x;
        word.y = w.y;
        word.width = w.width;
        word.height = w.height;
        word.font_size = w.font_size;
        word.space_after = w.space_after != 0;
        word.bold = w.bold != 0;
        word.monospace = w.monospace != 0;
        word.heading = static_cast<uint8_t>(std::clamp(w.heading, 0, 6));
    }
    const std::span<const Word> page_words(c.words.data(), count);
    PageLines page = group_lines(page_words, &c.brackets);
    if (rule_count > 0) {
        c.rules.resize(rule_count);
        for (size_t i = 0; i < rule_count; ++i)
            c.rules[i] = {rules[i].x0, rules[i].y0, rules[i].x1, rules[i].y1};
        page.ruled = ruled_tables(page_words, c.rules, page.lines, &c.pages);
    }
    c.pages.add(std::move(page));
    return 0;
}

int on_page(void* context, unsigned, const pelunox_pdf_word* words, size_t count, const pelunox_pdf_rule* rules,
            size_t rule_count)
{
    auto& c = *static_cast<Collector*>(context);
    return guarded(c, [&] { return page_found(c, words, count, rules, rule_count); });
}

void on_log(void* context, const char* text)
{
    auto& c = *static_cast<Collector*>(context);
    guarded(c, [&] {
        c.last_poppler_line = text;
        if (++c.poppler_lines <= kPopplerLines)
            logging::warn(kPopplerTarget, text);
        else if (c.poppler_lines == kPopplerLines + 1)
            logging::warn(kPopplerTarget, "further poppler messages about this document are not shown");
        return 0;
    });
}

ExtractError error_of(ExtractError::Kind kind, std::string message)
{
    ExtractError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}

ExtractError limit_error(ConvertError limit)
{
    ExtractError e = error_of(ExtractError::Kind::Limit, limit.display());
    e.limit = std::move(limit);
    return e;
}

}  // namespace

void keep_memory_until_exit() { memory_kept.store(true, std::memory_order_relaxed); }

bool has_pdf_header(std::string_view bytes) { return bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos; }

namespace {

// The findings of one run of the library, `read` calling one of its
// functions with the collector, its callbacks and the page count.
template <typename Read>
tl::expected<Findings, ExtractError> run(Read read)
{
    if (memory_kept.load(std::memory_order_relaxed)) {
        // Poppler's objects and the layout's wrote 3 to 4 MiB of a small
        // document's heap, page by page: the 850 faults of 4 KiB that took
        // were a twentieth of its run.
        grow_heap_ahead(size_t(8) << 20);
    }
    auto functions = extract_functions();
    if (!functions)
        return tl::unexpected(error_of(ExtractError::Kind::Unavailable, functions.error().message()));

    if (memory_kept.load(std::memory_order_relaxed))
        functions->keep_memory();
    Collector collector;
    unsigned page_count = 0;
    const int status = read(*functions, &collector, &page_count);
    if (collector.thrown)
        std::rethrow_exception(collector.thrown);
    std::vector<Word>().swap(collector.words);  // the layout reuses their memory
    std::vector<Rule>().swap(collector.rules);
    switch (status) {
    case PELUNOX_PDF_OK:
        break;
    case PELUNOX_PDF_LOCKED:
        return tl::unexpected(error_of(ExtractError::Kind::Encrypted, "the document is encrypted"));
    case PELUNOX_PDF_STOPPED:
        return tl::unexpected(limit_error(*collector.stopped));
    case PELUNOX_PDF_TOO_MANY_PAGES: {
        ExtractError e = error_of(ExtractError::Kind::Limit, "too many pages");
        e.limit = ConvertError::resource_limit(
            "max_pdf_pages", fmt::format("the PDF has {} pages, more than {}", page_count, max_pages));
        return tl::unexpected(std::move(e));
    }
    case PELUNOX_PDF_TOO_LARGE:
        return tl::unexpected(error_of(ExtractError::Kind::Parse, "the PDF is too large for the reader"));
    case PELUNOX_PDF_UNREADABLE: {
        ExtractError e = error_of(ExtractError::Kind::Io, "the PDF could not be read");
        e.io = std::error_code(errno, std::generic_category());
        return tl::unexpected(std::move(e));
    }
    default:
        return tl::unexpected(error_of(
            ExtractError::Kind::Parse,
            collector.last_poppler_line.empty() ? std::string("the PDF could not be parsed")
                                                : "the PDF could not be parsed: " + collector.last_poppler_line));
    }
    if (page_count == 0)
        return tl::unexpected(error_of(ExtractError::Kind::InvalidStructure, "the document has no pages"));

    Findings findings;
    findings.page_count = page_count;
    size_t with_text = 0;
    for (size_t i = 0; i < collector.pages.size(); ++i) {
        if (collector.pages.has_text(i))
            ++with_text;
        else
            findings.ocr_pages.push_back(static_cast<unsigned>(i + 1));
    }
    findings.broken_encodings = collector.encoding.broken();
    findings.classification = classify(page_count, with_text);
    if (with_text > 0) {
        auto markdown = lay_out_markdown(std::move(collector.pages), std::move(collector.outline));
        if (!markdown)
            return tl::unexpected(limit_error(std::move(markdown.error())));
        findings.markdown = std::move(*markdown);
    }
    return findings;
}

}  // namespace

tl::expected<Findings, ExtractError> extract(std::string_view bytes)
{
    if (!has_pdf_header(bytes))
        return tl::unexpected(error_of(ExtractError::Kind::NotPdf, "no %PDF- header in the first 1024 bytes"));
    return run([&](const Functions& f, Collector* collector, unsigned* pages) {
        return f.bytes(bytes.data(), bytes.size(), max_pages, collector, on_outline, on_page, on_log, pages);
    });
}

tl::expected<Findings, ExtractError> extract_file(int fd, size_t size)
{
    return run([&](const Functions& f, Collector* collector, unsigned* pages) {
        return f.file(fd, size, max_pages, collector, on_outline, on_page, on_log, pages);
    });
}

}  // namespace pelunox::dedevi::pdf
