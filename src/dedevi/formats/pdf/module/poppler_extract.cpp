// libpelunox-pdf.so: poppler's text output device behind the C interface of
// abi.h. Words come from poppler's word list (its reading order) with their
// font sizes; poppler's messages go to the caller's log function.
//
// The device sees every glyph with the characters it stands for, which the
// word list alone no longer tells: a glyph of a right-to-left script that
// stands for several letters (the lam-alef ligature) is handed on with its
// letters in drawing order, right to left, like the letters of the glyphs
// around it, so that the line reads in the order it was written once it is
// put back into logical order.
//
// The document is read from the caller's bytes or, for a file, by poppler
// from the file itself as it needs them (no copy of the file is held).
// Documents of a few pages and more are read by two threads, each with
// its own poppler document over the same bytes (poppler documents are not
// shared between threads), while the caller lays out each page they are
// done with; a short one only while the processors have room for them.
// poppler keeps each page it showed with the annotations it made for it
// until the document goes; they are let go as soon as the page is shown,
// and only a document whose pages have form fields, whose annotations
// must stay, is opened again every few dozen of those pages.
// The second reader first reads the pages far longer than the others
// early, out of order; it helps with the first pages, on as long as the
// process's peak memory stays close to what it was when it got there, and
// with those after a heavy page, and lets its document go in between.
// Pages are handed out in order and delivered to the caller in
// order on the calling thread, at most a window of pages ahead of it; the
// messages poppler gave while reading a page are delivered with it, so the
// caller's functions only ever run on its own thread.

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <goo/gfile.h>

#include <Annot.h>
#include <Catalog.h>
#include <Error.h>
#include <Form.h>
#include <Gfx.h>
#include <GfxFont.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <Link.h>
#include <Outline.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <StructElement.h>
#include <StructTreeRoot.h>
#include <TextOutputDev.h>
#include <XRef.h>

#include "core/text/utf8.hpp"
#include "dedevi/formats/pdf/abi.h"

namespace {

// Every reader has a document of its own; on a long document a third one
// cost about 2 MiB more at its peak for a sixth less time, when two
// readers already take about half the time pdftotext does. One reader
// alone, a thread beside the caller, saves those 2 MiB but takes longer
// than pdftotext: it does all of poppler's work, the work pdftotext does,
// in a process whose allocator and locks have lost their single-thread
// shortcuts, and the layout still follows the last page.
// What a reader's document holds at the end of a long LibreOffice PDF
// (437 pages): the page being shown, whose text page takes about 650 KB
// until the next one starts; the page tree up to its page, about 1.9 KB a
// page, which poppler builds from the first page on whenever a document
// is opened and only lets go with the document; the cross-reference
// table, about 330 KB.
// Giving each reader one half of the document, so that the first one's
// page tree stops at the middle, does not go with pages delivered in
// order: within the window the second reader waits for the caller to
// reach the middle, and the read is serial (2.0 s against 1.0 s on those
// 437 pages, for 0.1 to 0.4 MiB less); holding its half's words until then
// instead took 4.5 MiB more. Nor can a reader leave the page tree out by
// making its pages itself: the annotations of a page ask the document for
// their page, which builds the tree up to it.
// So the second reader only helps with the first pages, while the page
// trees are short: two readers hold about 1.3 MiB more than one at the
// same page, and both trees grow with every page. When it stops, its
// document and what its thread's arena kept go back, and the first reader
// goes on alone, opening its document again half as often (each reopening
// costs more the further it is into the document, and no other reader's
// annotations are held beside its own). On those 437 pages, help with the
// first two fifths held the peak 0.2 to 0.4 MiB under pdftotext's in 0.9
// to 0.95 of its time; with half of them the peak was pdftotext's, with a
// third the time was; help to the end took 1 MiB more than pdftotext, help
// up to 70% 0.3 MiB more.
// Past the first two fifths the second reader goes on page after page as
// long as the process's peak resident memory is at most kPeakShare above
// what it was when the reader got there (which its own document and the
// first pages had made), up to the last tenth of the pages, and then goes.
// What a second reader adds is its document (its cross-reference table,
// the page tree up to its page, the fonts and other resources it made) and
// the text page of the page it reads: little on a document of a few
// hundred pages of light fonts, a great deal on one of thousands of pages,
// of large CJK fonts, or with an index of dense pages at its end; the
// pages it reads ahead of the caller are little beside that (holding them
// to three pages at most changed no peak). Help to the end on every
// document took 11% more memory over 65 manuals (10 MB more on a
// 1,158-page one).
// A page whose text page is larger than any its reader's arena held
// before takes that arena more memory from the system; two such pages
// read at once, one by each reader, take both arenas more: the process
// peaks higher than with one reader, whatever the peak said before them.
// The densest pages of a manual are those of its index, at its end, where
// the caller holds the most: two of them read at once took 5 to 6 MB more
// at the peak of a 566-page and of a 573-page manual (22 and 54 MB). So
// the second reader takes no page past the first two fifths whose contents
// are longer than any it has shown (most dense pages write their text at
// more length), and leaves the last tenth to the first reader.
// On LuaTeX's 324-page manual it now reads to its last tenth: 0.26 s where
// it took 0.36 s (pdftotext: 0.35 s), for a peak 0.3 MB higher (21.4 MB).
constexpr unsigned kMaxWorkers = 2;
constexpr long kPeakShare = 32;        // a thirty-second
constexpr unsigned kHelpedTenths = 9;  // the second reader takes no page of the last tenth but those after a heavy one
// A document of kPairFrom pages or more, too short for kPagesPerWorker
// pages a reader, is read by two readers from its first page too, the
// second one helping to the last page, and the caller lays out each page
// as it comes. Read on the calling thread, the reading of a TeX manual's
// pages (their fonts, the words put in order) took about as long as
// pdftotext takes for the whole command, and the layout came on top. Over
// 25 manuals and reports of 4 to 29 pages the median went from 0.98 of
// pdftotext's time to 0.80; those that took 0.98 to 1.06 of it now take
// 0.55 to 0.91, a 9-page LibreOffice report 0.84 where it took 0.94, and
// one 17-page manual 0.93 where it took 0.84; for about 1.2 times the
// processor time (a second document with its fonts made again, a thread,
// the allocator's locks) and a peak 0.3 to 4.4 MB higher (the second
// document and its fonts, the second thread's arena), 6 MB on two of 7
// and 8 pages with a heavy page each (22 and 51 MB before). A short
// document whose layout takes most of its time gains nothing and pays
// for the allocator's locks, which the layout then takes too: an 8-page
// one with a page of 5,600 numbers took 1.0 to 1.14 of pdftotext's time
// where it took 0.74 to 0.81.
// Two readers need processors to spare: on a machine with more tasks
// ready to run than processors each page handed from a reader to the
// caller waits for a turn on one, and over 146 documents of 4 to 31 pages
// read so beside other work the median went from 0.88 of pdftotext's time
// to 1.00, 113 of them slower by more than 0.03 of it. Such a document is
// then read on the calling thread (processors_to_spare), as on a single
// processor.
// One reader beside the caller had not been enough: 22 pages of a
// LibreOffice report took 1.02 of the time read on the calling thread.
constexpr unsigned kPairFrom = 4;
constexpr unsigned kHelpedFifths = 2;     // the second reader helps with this many fifths of the pages
// A page of this many words or more (a pattern drawn in glyphs, tens of
// thousands of them) takes poppler seconds to put in order, far more than
// its text does to lay out and a second document to open: the pages after
// it are read by two readers at once, as a long document's first pages
// are. On a three-page pattern of glyphs, 50,000 words on its first page
// and more on its second, the whole command took 84 s where reading the
// pages one after another took 93 s (pdftotext: 89 to 110 s), for a peak
// of 400 MB against 160 MB: each reader holds its page's text page.
constexpr size_t kHeavyPageWords = 10000;
// So is a page that draws this many paths or sets this many colours, or
// more (a table of glyphs each set in its colour, a plot of filled squares
// or of many curves: tens of thousands to millions on each of their
// pages), which takes poppler tens of milliseconds and more, far longer
// than its words do and many times what a second document costs to open.
// On ten pages of glyph tables, the last seven of them 350,000 to 4.8
// million each, the whole command then took 1.7 s where reading them one
// after another took 2.6 s (pdftotext: 2.6 s); on 18 pages of plots,
// eight of them 41,000 to 66,000 each, 0.54 s where it took 0.77 s
// (pdftotext: 0.70 s), for 11% more processor time.
constexpr uint64_t kHeavyPageDrawings = 40000;
// On a long document whose second reader has gone (kHelpedFifths), a
// heavy page calls it back, as soon as the page is known to be heavy, for
// the pages that may be read while that page is (those within the window
// of it), and it goes again after them. Its document then holds no more
// than while it helped with the first pages, beside a page tree no longer
// than the first reader's and the text page of a heavy page (several MiB
// and more). On a 55-page manual whose two pages of patterns in glyphs,
// one after the other, took poppler 4.4 s and 14.6 s, the two were read at
// once: the whole command took 0.70 to 0.86 of pdftotext's time where it
// had taken 0.94 to 1.02, for a peak of 227 MB against 128 MB (pdftotext,
// which holds one page at a time: 111 MB).
constexpr unsigned kPagesPerWorker = 16;  // from twice this many pages the second reader helps only in part
constexpr unsigned kTrimPages = 64;       // from this length the readers' memory is given back
constexpr unsigned kWindow = 32;          // pages read ahead of the caller
constexpr size_t kKeptMessages = 32;      // poppler's messages kept per page read on a worker
// A poppler document keeps every page it showed with that page's
// annotations (about 4 KB a page of a LibreOffice PDF, its links): over a
// long document they would outgrow everything else poppler holds. They
// are let go once the page is shown, but not those of a page with a form
// field (the form points to its widgets): a reader opens its document
// again after this many such pages, which costs a few milliseconds (the
// cross-reference table and the page tree up to its page are read again)
// and lets the pages shown so far go. Every 32 pages rather than 64 took
// about 0.4 MiB less at the peak of a 437-page document for about 5% more
// CPU time: the two readers' annotations are half as many at any moment.
// A reader alone opens its document again after twice as many.
// Opening the document again every 64 pages instead of letting the
// annotations go took 3% more CPU time on that document; keeping them
// all, as pdftotext does, took 1.8 MiB more at the end.
constexpr unsigned kFreshAfter = 32;
constexpr unsigned kFreshAfterAlone = 2 * kFreshAfter;
// A page whose contents as written are at least kEarlyBytes long and
// kEarlyShare times as long as the document's median page's (a cover of
// tens of thousands of glyphs, a plot of a million paths) takes poppler
// as long as dozens of the others. The kEarlyPages longest such pages are
// read early, out of the caller's order, by the second reader before it
// helps with the pages in order, the last of them first, from a document
// it opens for them alone and lets go after them; the first reader goes
// through the pages in order meanwhile and passes over those it took,
// whose words wait for the caller there. Two of them far apart are then
// read at once, where readers in order, at most kWindow pages ahead of the
// caller, read them one after the other. A short document that has such a
// page is read so too, by two readers beside the caller.
// On a 170-page manual whose first and last pages are covers of 50,000
// characters each, 1.7 MB of contents where the others have 3 KB, the
// whole command took 0.41 s where it took 0.72 s (pdftotext: 0.75 s), for
// a peak of 38 to 40 MB against 27 to 28 MB (pdftotext: 25 MB): each
// reader holds its cover's text page. On 28 pages of which two drawings of
// 2 MB and more took poppler most of the time, 0.27 s where it took 0.51 s
// (pdftotext: 0.55 s), for a peak 2 MB higher (14 to 16 MB; pdftotext:
// 11.5 MB).
constexpr int64_t kEarlyBytes = 256 * 1024;
// A short document read by two readers from its first page has its pages
// of kEarlyShortBytes and more (and kEarlyShare times its median) read
// early: its second reader looks for them at once anyway. An 8-page
// manual whose seventh page, 110 KB of contents where the others have 6
// KB, draws 25,000 dots as glyphs, took poppler 190 ms of pdftotext's 230;
// read early (and its reader's arena grown, below), the whole command
// took 0.83 to 0.94 of pdftotext's time where it took 0.99 to 1.03.
constexpr int64_t kEarlyShortBytes = 64 * 1024;
constexpr int64_t kEarlyShare = 16;
constexpr size_t kEarlyPages = 4;

// Set in a process that ends once its conversion is out: a short
// document's freed memory stays with the heap, and the document read on
// the calling thread is not taken apart (pelunox_pdf_keep_memory_4).
std::atomic<bool> memory_kept{false};

// Where poppler's messages on this thread go: the caller's log function,
// or the page a worker is reading (kept for delivery), or nowhere.
struct LogSink {
    void* context = nullptr;
    pelunox_pdf_log_fn log = nullptr;
    std::vector<std::string>* kept = nullptr;
};

thread_local LogSink current_sink;

void forward_message(ErrorCategory, Goffset pos, const char* message)
{
    const LogSink sink = current_sink;
    if (!sink.kept && !sink.log)
        return;
    std::string text = pos >= 0 ? "error (" + std::to_string(static_cast<long long>(pos)) + "): " : "error: ";
    text += message ? message : "";
    if (sink.kept) {
        if (sink.kept->size() < kKeptMessages)
            sink.kept->push_back(std::move(text));
    } else {
        sink.log(sink.context, text.c_str());
    }
}

struct SinkScope {
    LogSink previous;
    explicit SinkScope(LogSink sink) : previous(current_sink) { current_sink = sink; }
    ~SinkScope() { current_sink = previous; }
    SinkScope(const SinkScope&) = delete;
    SinkScope& operator=(const SinkScope&) = delete;
};

// Letters of the scripts written right to left, and the marks set on them.
bool right_to_left_letter(Unicode c)
{
    if (c >= 0x0660 && c <= 0x0669)  // Arabic-Indic digits are drawn left to right
        return false;
    if (c >= 0x06F0 && c <= 0x06F9)  // and so are the Persian ones
        return false;
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// Where a heading's content is drawn: the device points its characters
// start and end at.
struct Span {
    int level = 0;
    double x_min = 1e300, y_min = 1e300, x_max = -1e300, y_max = -1e300;
};

// The level of the heading a word's box holds the characters of, by the
// spans of the page's headings, the first one that holds it; 0 for none.
int heading_within(const std::vector<Span>& spans, double x_min, double y_min, double x_max, double y_max)
{
    const double center = (x_min + x_max) / 2;
    for (const Span& span : spans)
        if (center >= span.x_min - 1 && center <= span.x_max + 1 && span.y_max >= y_min - 1 && span.y_min <= y_max + 1)
            return span.level;
    return 0;
}

// A page's marked content with an MCID (each one, in the order it
// begins) and where the characters within it were drawn: runs of
// characters drawn with the same marked content innermost and the same
// count of them begun. Once the page's headings are known, these are the
// spans the text device would have noted had it known them: a character
// within a heading's marked content goes to the heading begun last, as
// there.
struct MarkedDrawing {
    struct Run {
        int frame = -1;  // the innermost marked content with an MCID (its index)
        int begun = 0;   // how many had begun
        Span extent;
    };
    std::vector<int> mcids;
    std::vector<Run> runs;

    // The spans of the headings of `headings` (null: none), by level.
    std::vector<Span> spans(const std::unordered_map<int, int>* headings) const
    {
        std::vector<Span> out;
        if (!headings)
            return out;
        // For each marked content, its span (-1: none), and for each count
        // begun the span of the last heading among them.
        std::vector<int> span_of(mcids.size(), -1);
        std::vector<int> last(mcids.size() + 1, -1);
        for (size_t i = 0; i < mcids.size(); ++i) {
            const auto found = headings->find(mcids[i]);
            if (found != headings->end() && found->second > 0) {
                span_of[i] = static_cast<int>(out.size());
                out.push_back({found->second});
            }
            last[i + 1] = span_of[i] >= 0 ? span_of[i] : last[i];
        }
        for (const Run& run : runs) {
            if (run.frame < 0 || span_of[static_cast<size_t>(run.frame)] < 0)
                continue;
            Span& span = out[static_cast<size_t>(last[static_cast<size_t>(run.begun)])];
            span.x_min = std::min(span.x_min, run.extent.x_min);
            span.x_max = std::max(span.x_max, run.extent.x_max);
            span.y_min = std::min(span.y_min, run.extent.y_min);
            span.y_max = std::max(span.y_max, run.extent.y_max);
        }
        return out;
    }
};

// A reader's thread has a malloc arena of its own, which glibc grows a
// page at a time, a call to the kernel each (mprotect), and fills a fault
// per 4 KiB page, where the calling thread's heap in a process that ends
// with its conversion grows in 2 MiB pages (extractor.cpp). An 8-page
// manual's page of 5,600 numbers took its reader twice as long as the
// calling thread (14 ms against 7): 1,900 such calls and 2,000 faults; the
// 40 MB of words of a page of 25,000 dots drawn as glyphs, 11,600 calls.
// In such a process a reader's arena is grown at once by kArenaAhead as
// soon as the page it reads has shown kDensePage strings of text (each
// number of that page is one, and becomes a word of its own of about 1
// KB; a page of a TeX manual shows 50 to 600), and by kArenaAtMost once
// it is heavy (TextDevice::watch): blocks below the size malloc maps
// apart are taken and freed again. glibc keeps the growth (it makes the
// pages accessible once) and, below the trim threshold that process sets,
// the space. The manual then took 0.88 of pdftotext's time where it took
// 1.04, and the dots' page 1,900 of those calls. Grown for every reader as
// it starts, or before every page of 8 KB of contents or more, the arenas
// took 4- and 6-page manuals 0.3 to 1 ms longer, a twentieth of their
// time. The space is not asked for in 2 MiB pages: on a virtual machine
// whose host takes back the guest's free memory in 2 MiB blocks, the first
// touch of such a page costs the host milliseconds whenever it took the
// block back, and the dots' manual, whose reader grows by 32 MB, went over
// pdftotext's time in three runs of five that way (0.90 of it with 4 KiB
// pages, in none).
//
// The pages the blocks' headers touched (one in 30) stay resident: giving
// them back cost a call to the kernel and as many faults again when the
// page's words filled them. Where the environment limits glibc's arenas
// and the blocks come from an arena the thread shares, or from the calling
// thread's heap, they are taken and freed all the same: that arena grows
// as the reader's own would have.
constexpr size_t kDensePage = 2048;
constexpr size_t kArenaAhead = size_t(8) << 20;
constexpr size_t kArenaAtMost = size_t(32) << 20;

// How far the calling thread's arena was grown ahead.
thread_local size_t arena_grown = 0;

void grow_arena_ahead(size_t ahead)
{
    if (!memory_kept.load(std::memory_order_relaxed) || ahead <= arena_grown)
        return;
    arena_grown = ahead;
    constexpr size_t kBlock = 120 * 1024;  // under the 128 KiB from which malloc maps a block apart
    std::array<void*, kArenaAtMost / kBlock> blocks{};
    const size_t wanted = std::min(blocks.size(), ahead / kBlock);
    size_t taken = 0;
    while (taken < wanted && (blocks[taken] = std::malloc(kBlock))) {
        // A block taken and freed unused is one the compiler may take away.
        asm volatile("" : : "r"(blocks[taken]) : "memory");
        ++taken;
    }
    // In order: each merges with the ones before, the last with the top.
    for (size_t i = 0; i < taken; ++i)
        std::free(blocks[i]);
}

// poppler's text device with the letters of right-to-left ligatures in the
// order they are drawn. poppler spreads the letters of one glyph over its
// width in the order the font maps them, which for these scripts is the
// order they are read: the first letter at the glyph's left, where in
// drawing order it belongs at its right.
//
// In a tagged document it also notes where the content of heading
// elements is drawn: the marked content the page's heading elements name
// (by its MCID), and the extent of the characters drawn within it. While
// the headings are not known yet it notes where every marked content with
// an MCID is drawn instead (MarkedDrawing), from which the words' headings
// are told once they are.
class TextDevice : public TextOutputDev {
public:
    TextDevice() : TextOutputDev(nullptr, false, 0, false, false) {}

    // The levels of the page's headings by the marked content they hold,
    // for the page about to be shown (null: none).
    void use_headings(const std::unordered_map<int, int>* headings)
    {
        headings_ = headings;
        deferred_ = false;
        open_.clear();
        spans_.clear();
    }

    // For the page about to be shown, whose headings are not known yet:
    // what MarkedDrawing needs to tell them later.
    void defer_headings()
    {
        use_headings(nullptr);
        deferred_ = true;
        marked_ = MarkedDrawing{};
    }
    bool headings_deferred() const { return deferred_; }
    // Whether the page about to be shown notes where headings are drawn.
    bool notes_headings() const { return deferred_ || headings_; }
    const MarkedDrawing& marked() const { return marked_; }

    void beginMarkedContent(const char* name, Dict* properties) override
    {
        if (deferred_) [[unlikely]]
            return begin_marked(name, properties);
        int level = open_.empty() ? 0 : open_.back();
        if (headings_ && properties) {
            const Object mcid = properties->lookup("MCID");
            if (mcid.isInt()) {
                const auto found = headings_->find(mcid.getInt());
                level = found != headings_->end() ? found->second : 0;
                if (level > 0)
                    spans_.push_back({level});
            }
        }
        open_.push_back(level);
        TextOutputDev::beginMarkedContent(name, properties);
    }

    void endMarkedContent(GfxState* state) override
    {
        if (!open_.empty())
            open_.pop_back();
        TextOutputDev::endMarkedContent(state);
    }

    // The rules drawn on the page shown last, in device points.
    const std::vector<pelunox_pdf_rule>& rules() const { return rules_; }
    void clear_rules() { rules_.clear(); }

    void stroke(GfxState* state) override
    {
        count_drawn();
        count_points(state);
        TextOutputDev::stroke(state);
        note_rules(state, false);
    }

    void fill(GfxState* state) override
    {
        count_drawn();
        count_points(state);
        TextOutputDev::fill(state);
        note_rules(state, true);
    }

    void eoFill(GfxState* state) override
    {
        count_drawn();
        count_points(state);
        TextOutputDev::eoFill(state);
        note_rules(state, true);
    }

    // The paths drawn and the colours set since the count was last taken:
    // what a page costs poppler beside its text.
    void updateFillColor(GfxState*) override { count_drawn(); }
    void updateStrokeColor(GfxState*) override { count_drawn(); }
    uint64_t take_drawn() { return std::exchange(drawn_, 0); }

    // The device draws on a reader's thread of its own: its arena is grown
    // for a dense page and for a heavy one (grow_arena_ahead).
    void grow_arena() { grows_arena_ = true; }

    void beginString(GfxState* state, const GooString* s) override
    {
        if (++strings_ == kDensePage && grows_arena_) [[unlikely]]
            grow_arena_ahead(kArenaAhead);
        TextOutputDev::beginString(state, s);
    }

    // `heavy` is told, once, with `index`, as soon as the page about to be
    // shown is known to be heavy: once it has drawn kHeavyPageDrawings
    // paths and colours, paths of twice as many points, or
    // kHeavyPageWords characters. Its words are
    // only known once poppler has put the page in order, which is most of
    // the time such a page takes; their characters, of which every word
    // has one at least, are counted as they are drawn, so that every page
    // of kHeavyPageWords words is told while its drawing is still going on
    // (and one of as many characters in fewer words too, which costs a
    // second document opened for the pages after it).
    void watch(const std::function<void(unsigned)>* heavy, unsigned index)
    {
        heavy_ = heavy;
        index_ = index;
        characters_ = 0;
        strings_ = 0;
        points_ = 0;
        told_ = false;
    }

    // A radial shading holds no text and draws no rule: it is taken as
    // drawn at once, instead of poppler cutting it into the many rings of
    // small fills a picture needs (a drawing's radial shadings cost more
    // than all of its text).
    //
    // An axial one is taken so too where it fills a region wider and
    // taller than a rule is thick (the shaded box of a poster, whose strips
    // would be hundreds of thin slices that no reader sees as lines). A
    // thin one (a shaded bar under a heading, a table's rule drawn as a
    // gradient) is cut into its strips as before, which the rules count;
    // one whose region is clipped away whole draws nothing.
    bool useShadedFills(int type) override { return type == kRadialShading || type == kAxialShading; }
    bool radialShadedFill(GfxState*, GfxRadialShading*, double, double) override { return true; }
    bool axialShadedFill(GfxState* state, GfxAxialShading*, double, double) override
    {
        double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
        state->getClipBBox(&x_min, &y_min, &x_max, &y_max);
        const double width = x_max - x_min, height = y_max - y_min;
        if (width < 0 || height < 0)
            return true;  // clipped away whole: nothing of it is drawn
        return width > kRuleThickness && height > kRuleThickness;
    }

    // The level of the heading a word's box holds the characters of, 0
    // for none.
    int heading_at(double x_min, double y_min, double x_max, double y_max) const
    {
        return heading_within(spans_, x_min, y_min, x_max, y_max);
    }

    // Every character of a page comes through here: a glyph of one
    // character goes straight on (a jump, no frame of its own), and the
    // few of several letters are looked at apart.
    void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX, double originY,
                  CharCode code, int bytes, const Unicode* u, int length) override
    {
        if (++characters_ == kHeavyPageWords) [[unlikely]]
            tell();
        if (!open_.empty() && open_.back() > 0 && (deferred_ || !spans_.empty())) [[unlikely]]
            note(state, x, y, dx, dy);
        if (length < 2 || length > 8) [[likely]] {
            if (length == 0) [[unlikely]]
                return draw_unmapped(state, x, y, dx, dy, originX, originY, code, bytes);
            return TextOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, bytes, u, length);
        }
        draw_letters(state, x, y, dx, dy, originX, originY, code, bytes, u, length);
    }

private:
    static constexpr int kAxialShading = 2;  // the shading types of axial and radial ones
    static constexpr int kRadialShading = 3;

    void count_drawn()
    {
        if (++drawn_ == kHeavyPageDrawings) [[unlikely]]
            tell();
    }

    // A path of many curves costs poppler as many paths of one: a page
    // whose paths have as many points as those of a heavy page's paths
    // have at the least (two each) is heavy too. On a 320-page manual
    // whose seven pages of drawings, 60,000 curves on one of them, took
    // poppler more than half of its time, the whole command then took
    // 0.49 s where it took 0.73 s (pdftotext: 0.69 s), for a peak of 19.2
    // MB against 20.8 MB.
    void count_points(GfxState* state)
    {
        const GfxPath* path = state->getPath();
        for (int i = 0; path && i < path->getNumSubpaths(); ++i)
            points_ += static_cast<uint64_t>(path->getSubpath(i)->getNumPoints());
        if (points_ >= 2 * kHeavyPageDrawings && !told_) [[unlikely]]
            tell();
    }

    [[gnu::noinline]] void tell()
    {
        if (grows_arena_)
            grow_arena_ahead(kArenaAtMost);
        if (heavy_ && *heavy_ && !told_) {
            told_ = true;
            (*heavy_)(index_);
        }
    }

    // A marked content begun while the headings are not known: open_ holds
    // one more than the index of the innermost one open with an MCID (0:
    // none), which the characters drawn within it are noted with.
    [[gnu::noinline]] void begin_marked(const char* name, Dict* properties)
    {
        int frame = open_.empty() ? 0 : open_.back();
        if (properties) {
            const Object mcid = properties->lookup("MCID");
            if (mcid.isInt()) {
                marked_.mcids.push_back(mcid.getInt());
                frame = static_cast<int>(marked_.mcids.size());
            }
        }
        open_.push_back(frame);
        TextOutputDev::beginMarkedContent(name, properties);
    }

    [[gnu::noinline]] void note(GfxState* state, double x, double y, double dx, double dy)
    {
        if (deferred_) {
            const int frame = open_.back() - 1;
            const auto begun = static_cast<int>(marked_.mcids.size());
            if (marked_.runs.empty() || marked_.runs.back().frame != frame || marked_.runs.back().begun != begun)
                marked_.runs.push_back({frame, begun});
        }
        Span& span = deferred_ ? marked_.runs.back().extent : spans_.back();
        for (const auto& [px, py] : {std::pair{x, y}, std::pair{x + dx, y + dy}}) {
            double tx = 0, ty = 0;
            state->transform(px, py, &tx, &ty);
            span.x_min = std::min(span.x_min, tx);
            span.x_max = std::max(span.x_max, tx);
            span.y_min = std::min(span.y_min, ty);
            span.y_max = std::max(span.y_max, ty);
        }
    }

    const std::unordered_map<int, int>* headings_ = nullptr;
    bool deferred_ = false;
    // The heading level of each open marked content, 0 for none (while the
    // headings are deferred, what begin_marked notes).
    std::vector<int> open_;
    std::vector<Span> spans_;
    MarkedDrawing marked_;
    std::vector<pelunox_pdf_rule> rules_;
    uint64_t drawn_ = 0;
    size_t characters_ = 0;  // drawn on the page being watched
    size_t strings_ = 0;     // of text shown on it
    uint64_t points_ = 0;    // of the paths drawn on it
    const std::function<void(unsigned)>* heavy_ = nullptr;
    unsigned index_ = 0;
    bool told_ = false;
    bool grows_arena_ = false;

    // A page draws at most this many rules that are kept (a hatching or a
    // chart may draw thousands of strokes; a table's borders are far fewer).
    static constexpr size_t kMaxRules = 4096;
    // A filled rectangle this thin or thinner is a rule, and a rule is at
    // least this long (points).
    static constexpr double kRuleThickness = 3;
    static constexpr double kShortestRule = 4;

    void add_rule(double x0, double y0, double x1, double y1)
    {
        if (rules_.size() >= kMaxRules)
            return;
        if (x0 > x1)
            std::swap(x0, x1);
        if (y0 > y1)
            std::swap(y0, y1);
        if (x1 - x0 < kShortestRule && y1 - y0 < kShortestRule)
            return;
        rules_.push_back({x0, y0, x1, y1});
    }

    // The straight horizontal and vertical parts of the path being drawn,
    // in device points: the segments of a stroke, and a filled rectangle
    // thin enough to be a line along its middle.
    [[gnu::noinline]] void note_rules(GfxState* state, bool filled)
    {
        const GfxPath* path = state->getPath();
        if (!path || rules_.size() >= kMaxRules)
            return;
        for (int i = 0; i < path->getNumSubpaths(); ++i) {
            const GfxSubpath* sub = path->getSubpath(i);
            const int n = sub->getNumPoints();
            // A filled one is a rule only as an axis-aligned rectangle: four
            // corners (a fifth back at the first). The shape is told before
            // any point is transformed: a plot's curves and polygons are most
            // of what a drawing fills and strokes.
            if (n < 2 || n > 64 || (filled && n != 4 && n != 5))
                continue;
            bool curved = false;
            for (int k = 0; k < n && !curved; ++k)
                curved = sub->getCurve(k);
            if (curved)
                continue;
            double xs[65], ys[65];
            double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, y0 = x0, y1 = -x0;
            for (int k = 0; k < n; ++k) {
                state->transform(sub->getX(k), sub->getY(k), &xs[k], &ys[k]);
                x0 = std::min(x0, xs[k]);
                x1 = std::max(x1, xs[k]);
                y0 = std::min(y0, ys[k]);
                y1 = std::max(y1, ys[k]);
            }
            if (filled) {
                // Thick both ways, or shorter than a rule both ways (a plot's
                // pixels, millions of them): no rule, whatever its corners.
                if ((y1 - y0 > kRuleThickness && x1 - x0 > kRuleThickness) ||
                    (x1 - x0 < kShortestRule && y1 - y0 < kShortestRule))
                    continue;
                bool square = true;
                for (int k = 0; k < n && square; ++k)
                    square = (std::abs(xs[k] - x0) < 0.01 || std::abs(xs[k] - x1) < 0.01) &&
                             (std::abs(ys[k] - y0) < 0.01 || std::abs(ys[k] - y1) < 0.01);
                if (!square)
                    continue;
                if (y1 - y0 <= kRuleThickness && x1 - x0 > y1 - y0)
                    add_rule(x0, (y0 + y1) / 2, x1, (y0 + y1) / 2);
                else if (x1 - x0 <= kRuleThickness && y1 - y0 > x1 - x0)
                    add_rule((x0 + x1) / 2, y0, (x0 + x1) / 2, y1);
                continue;
            }
            const int edges = sub->isClosed() ? n : n - 1;
            for (int k = 0; k < edges; ++k) {
                const int next = (k + 1) % n;
                if (std::abs(ys[k] - ys[next]) < 0.01)
                    add_rule(xs[k], ys[k], xs[next], ys[k]);
                else if (std::abs(xs[k] - xs[next]) < 0.01)
                    add_rule(xs[k], ys[k], xs[k], ys[next]);
            }
        }
    }

    // A glyph of a composite font that maps it to no character (a shaped
    // form the font's table leaves out: the final kaf of some Persian
    // fonts) goes into its word as U+FDD0, a noncharacter no text holds,
    // which the reader takes out again: poppler would otherwise part the
    // word at the glyph's width ("\u0633\u0628" and "\u0647\u0627\u06CC" for
    // "\u0633\u0628\u06A9\u200C\u0647\u0627\u06CC"), the line's parts going apart as columns.
    [[gnu::noinline]] void draw_unmapped(GfxState* state, double x, double y, double dx, double dy, double originX,
                                         double originY, CharCode code, int bytes)
    {
        static const Unicode kStandIn = 0xFDD0;
        const std::shared_ptr<GfxFont>& font = state->getFont();
        TextOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, bytes, &kStandIn,
                                font && font->isCIDFont() ? 1 : 0);
    }

    [[gnu::noinline]] void draw_letters(GfxState* state, double x, double y, double dx, double dy, double originX,
                                        double originY, CharCode code, int bytes, const Unicode* u, int length)
    {
        if (!std::all_of(u, u + length, right_to_left_letter)) {
            TextOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, bytes, u, length);
            return;
        }
        Unicode drawn[8];
        std::reverse_copy(u, u + length, drawn);
        TextOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, bytes, drawn, length);
    }
};

void append_utf8(Unicode c, std::string& out)
{
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        c = 0xFFFD;
    pelunox::utf8_append(out, static_cast<char32_t>(c));
}

// A word's characters as UTF-8; runs of ASCII, most of any text, are
// gathered and appended at once rather than a character at a time.
void append_word(const TextWord& word, std::string& out)
{
    char ascii[64];
    size_t gathered = 0;
    const int length = word.getLength();
    for (int k = 0; k < length; ++k) {
        const Unicode c = *word.getChar(k);
        if (c < 0x80 && gathered < sizeof ascii) {
            ascii[gathered++] = static_cast<char>(c);
            continue;
        }
        out.append(ascii, gathered);
        gathered = 0;
        if (c < 0x80)
            ascii[gathered++] = static_cast<char>(c);
        else
            append_utf8(c, out);
    }
    out.append(ascii, gathered);
}

bool bold_font(const GooString* name)
{
    if (!name)
        return false;
    std::string lower = name->toStr();
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower.find("bold") != std::string::npos || lower.find("black") != std::string::npos ||
        lower.find("heavy") != std::string::npos)
        return true;
    // TeX's own fonts say bold in their short names: Computer Modern's
    // bold extended ("CMBX12", "CMSSBX10", its slanted and italic "CMBXSL",
    // "CMBXTI") and their Type 1 versions for other encodings ("SFBX1200",
    // "SFSX1000"), after a subset's prefix ("MFSDDO+").
    const size_t plus = lower.find('+');
    const std::string_view base = std::string_view(lower).substr(plus == std::string::npos ? 0 : plus + 1);
    for (std::string_view prefix : {"cmbx", "cmssbx", "sfbx", "sfsx"})
        if (base.starts_with(prefix))
            return true;
    return false;
}

bool monospace_font(const TextFontInfo& font)
{
    if (font.isFixedWidth())
        return true;
    const GooString* name = font.getFontName();
    if (!name)
        return false;
    std::string lower = name->toStr();
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower.find("mono") != std::string::npos || lower.find("courier") != std::string::npos;
}

// The words of one page; the texts sit end to end in one string, and the
// words point into it once the page has reached its reader (a move of a
// short string moves its characters).
struct PageWords {
    std::string texts;
    std::vector<size_t> offsets;
    std::vector<pelunox_pdf_word> words;
    std::vector<pelunox_pdf_rule> rules;
    std::vector<std::string> messages;  // poppler's, read on a worker
    Ref ref = Ref::INVALID();           // the page's object, which outline entries may name
    bool ready = true;                  // false while a worker has yet to read it
    bool lost = false;                  // its reader could not open the document again
    bool absent = false;                // the page tree holds no page at its number
    uint64_t drawn = 0;                 // paths drawn and colours set (TextDevice::take_drawn)
    // Read before the document's headings were known: each word's box as
    // poppler gave it and what the device noted of the marked content, for
    // tell_headings.
    bool headings_deferred = false;
    std::vector<std::array<double, 4>> boxes;
    MarkedDrawing marked;

    // The words of the page `device` has just been shown, which it keeps
    // only until the next page is shown. Its text page cannot be let go
    // earlier with takeText(): the device's characters go through an
    // object that holds on to the page it was made with, so the old page
    // would stay and the new one get nothing.
    void collect(TextDevice& device)
    {
        drawn = device.take_drawn();
        rules = device.rules();
        device.clear_rules();
        const std::unique_ptr<TextWordList> list = device.makeWordList();
        if (!list)
            return;
        const int count = list->getLength();
        words.reserve(static_cast<size_t>(count));
        offsets.reserve(static_cast<size_t>(count) + 1);
        // Room for the texts at a byte a character, which most are: they
        // are written without growing the string several times over.
        size_t characters = 0;
        for (int i = 0; i < count; ++i)
            characters += static_cast<size_t>(list->get(i)->getLength());
        texts.reserve(characters);
        // A page uses a few fonts: each one is looked at once.
        struct Look {
            const TextFontInfo* font;
            bool bold, monospace;
        };
        std::vector<Look> looks;
        headings_deferred = device.headings_deferred();
        if (headings_deferred) {
            boxes.reserve(static_cast<size_t>(count));
            marked = device.marked();
        }
        for (int i = 0; i < count; ++i) {
            const TextWord* word = list->get(i);
            offsets.push_back(texts.size());
            const int length = word->getLength();
            append_word(*word, texts);
            double x_min, y_min, x_max, y_max;
            word->getBBox(&x_min, &y_min, &x_max, &y_max);
            Look look{nullptr, false, false};
            if (length > 0) {
                const TextFontInfo* font = word->getFontInfo(0);
                auto known = std::find_if(looks.begin(), looks.end(), [&](const Look& l) { return l.font == font; });
                if (known == looks.end())
                    known = looks.insert(looks.end(),
                                         {font, font && bold_font(font->getFontName()), font && monospace_font(*font)});
                look = *known;
            }
            words.push_back({nullptr, 0, x_min, y_min, x_max - x_min, y_max - y_min, word->getFontSize(),
                             word->hasSpaceAfter() ? 1 : 0, look.bold ? 1 : 0, look.monospace ? 1 : 0,
                             headings_deferred ? 0 : device.heading_at(x_min, y_min, x_max, y_max)});
            if (headings_deferred)
                boxes.push_back({x_min, y_min, x_max, y_max});
        }
        offsets.push_back(texts.size());
    }

    // The words' headings, for a page read before they were known, by the
    // levels of the page's headings (null: none).
    void tell_headings(const std::unordered_map<int, int>* headings)
    {
        if (!headings_deferred)
            return;
        const std::vector<Span> spans = marked.spans(headings);
        for (size_t k = 0; k < words.size() && !spans.empty(); ++k)
            words[k].heading = heading_within(spans, boxes[k][0], boxes[k][1], boxes[k][2], boxes[k][3]);
        headings_deferred = false;
        boxes = {};
        marked = {};
    }

    // What `other` collected, in place of what this one did.
    void take_words(PageWords& other)
    {
        texts = std::move(other.texts);
        offsets = std::move(other.offsets);
        words = std::move(other.words);
        rules = std::move(other.rules);
        drawn = other.drawn;
        headings_deferred = other.headings_deferred;
        boxes = std::move(other.boxes);
        marked = std::move(other.marked);
    }

    // What collect gathered, gone.
    void clear()
    {
        texts.clear();
        offsets.clear();
        words.clear();
        rules.clear();
        boxes.clear();
    }

    int hand_over(unsigned index, void* context, pelunox_pdf_page_fn on_page)
    {
        for (size_t k = 0; k < words.size(); ++k) {
            words[k].text = texts.data() + offsets[k];
            words[k].text_size = offsets[k + 1] - offsets[k];
        }
        return on_page(context, index, words.data(), words.size(), rules.data(), rules.size());
    }
};

// The pages go to the caller in their order. A number the page tree holds
// no page at (its count says more than its kids lead to: a loop back up
// the tree, a kid that is no page) is no page of the document: it is not
// handed over, the pages after it take its place, and the count and the
// outline's page numbers leave it out.
struct Handing {
    std::vector<unsigned> absent;  // in ascending order

    int give(PageWords& page, unsigned index, void* context, pelunox_pdf_page_fn on_page)
    {
        if (page.absent) {
            absent.push_back(index);
            return 0;
        }
        return page.hand_over(index - static_cast<unsigned>(absent.size()), context, on_page);
    }

    // The place among the pages handed over of what was page `index` of
    // the count (an absent one: of the page after it).
    int place(int index) const
    {
        if (index < 0)
            return index;
        const auto before = std::lower_bound(absent.begin(), absent.end(), static_cast<unsigned>(index));
        return index - static_cast<int>(before - absent.begin());
    }
};

// Where the documents read from: the caller's bytes, or a file that every
// reader reads at its own offsets (the first `size` bytes only, should the
// file grow meanwhile).
// The headings of a tagged document: for each page object, the levels of
// its heading elements by the marked content (MCID) they hold.
struct TaggedHeadings {
    std::map<std::pair<int, int>, std::unordered_map<int, int>> by_page;

    const std::unordered_map<int, int>* on(Ref page) const
    {
        const auto found = by_page.find({page.num, page.gen});
        return found == by_page.end() ? nullptr : &found->second;
    }
};

struct Source {
    const char* data = nullptr;
    size_t size = 0;
    GooFile* file = nullptr;
    const TaggedHeadings* headings = nullptr;  // those of the document
    // When given, the headings are read while the first pages are: they
    // may be read once this is true, and a page read before is read with
    // its headings deferred (TextDevice::defer_headings).
    const std::atomic<bool>* headings_known = nullptr;
};

// A document's file read a block at a time, for the streams of that
// document (on its reader's thread). poppler's own file stream asks the
// kernel for 256 bytes a call: 12,000 calls for a 3.7 MB manual of 12
// pages, about a tenth of its reading. The few blocks read last are kept.
class FileBlocks {
public:
    explicit FileBlocks(GooFile* file) : file_(file) {}

    GooFile* file() const { return file_; }

    // Up to `n` of the bytes from `offset` on, fewer at a block's end; -1
    // when the file cannot be read there, 0 at its end.
    int read(char* out, int n, Goffset offset)
    {
        if (offset < 0)
            return -1;
        const Goffset at = offset / kBlockSize * kBlockSize;
        const Block& block = block_at(at);
        if (block.length < 0)
            return -1;
        const Goffset within = offset - at;
        if (within >= block.length)
            return 0;
        const int count = static_cast<int>(std::min<Goffset>(n, block.length - within));
        std::memcpy(out, block.bytes.get() + within, static_cast<size_t>(count));
        return count;
    }

private:
    static constexpr int kBlockSize = 16 * 1024;
    static constexpr size_t kBlocks = 4;  // a content stream, its fonts', an object stream's

    struct Block {
        Goffset at = -1;
        int length = 0;
        uint64_t used = 0;
        std::unique_ptr<char[]> bytes;
    };

    const Block& block_at(Goffset at)
    {
        Block* oldest = &blocks_[0];
        for (Block& block : blocks_) {
            if (block.at == at) {
                block.used = ++uses_;
                return block;
            }
            if (block.used < oldest->used)
                oldest = &block;
        }
        if (!oldest->bytes)
            oldest->bytes = std::make_unique<char[]>(kBlockSize);
        oldest->at = at;
        oldest->used = ++uses_;
        oldest->length = file_->read(oldest->bytes.get(), kBlockSize, at);
        return *oldest;
    }

    GooFile* file_;
    std::array<Block, kBlocks> blocks_;
    uint64_t uses_ = 0;
};

// A stream of a document's file that reads it through the document's
// blocks, as poppler's file stream reads the file itself: from `start`,
// `length` bytes at most when `limited`.
class BlockStream : public BaseStream {
public:
    BlockStream(std::shared_ptr<FileBlocks> blocks, Goffset start, bool limited, Goffset length, Object&& dict)
        : BaseStream(std::move(dict), length),
          blocks_(std::move(blocks)),
          start_(start),
          limited_(limited),
          offset_(start),
          buffer_at_(start)
    {}

    BaseStream* copy() override { return new BlockStream(blocks_, start_, limited_, length, dict.copy()); }
    Stream* makeSubStream(Goffset start, bool limited, Goffset length, Object&& dict) override
    {
        return new BlockStream(blocks_, start, limited, length, std::move(dict));
    }
    StreamKind getKind() const override { return strWeird; }

    void reset() override
    {
        saved_at_ = offset_;
        offset_ = start_;
        saved_ = true;
        next_ = end_ = buffer_;
        buffer_at_ = start_;
    }
    void close() override
    {
        if (saved_) {
            offset_ = saved_at_;
            saved_ = false;
        }
    }
    int getChar() override { return (next_ >= end_ && !fill()) ? EOF : (*next_++ & 0xff); }
    int lookChar() override { return (next_ >= end_ && !fill()) ? EOF : (*next_ & 0xff); }
    Goffset getPos() override { return buffer_at_ + (next_ - buffer_); }
    void setPos(Goffset pos, int dir = 0) override
    {
        if (dir >= 0) {
            offset_ = buffer_at_ = pos;
        } else {
            const Goffset size = blocks_->file()->size();
            offset_ = buffer_at_ = size - std::min(pos, size);
        }
        next_ = end_ = buffer_;
    }
    Goffset getStart() override { return start_; }
    void moveStart(Goffset delta) override
    {
        start_ += delta;
        offset_ = buffer_at_ = start_;
        next_ = end_ = buffer_;
    }
    int getUnfilteredChar() override { return getChar(); }
    void unfilteredReset() override { reset(); }

private:
    bool fill()
    {
        buffer_at_ += end_ - buffer_;
        next_ = end_ = buffer_;
        Goffset n = sizeof buffer_;
        if (limited_) {
            if (buffer_at_ >= start_ + length)
                return false;
            n = std::min(n, start_ + length - buffer_at_);
        }
        const int got = blocks_->read(buffer_, static_cast<int>(n), offset_);
        if (got <= 0)
            return false;
        offset_ += got;
        end_ = buffer_ + got;
        return true;
    }

    bool hasGetChars() override { return true; }
    int getChars(int count, unsigned char* out) override
    {
        int n = 0;
        while (n < count && (next_ < end_ || fill())) {
            const int m = static_cast<int>(std::min<ptrdiff_t>(end_ - next_, count - n));
            std::memcpy(out + n, next_, static_cast<size_t>(m));
            next_ += m;
            n += m;
        }
        return n;
    }

    std::shared_ptr<FileBlocks> blocks_;
    Goffset start_;
    bool limited_;
    Goffset offset_;     // where the next bytes are read from
    Goffset buffer_at_;  // where the buffer's first byte lies
    Goffset saved_at_ = 0;
    bool saved_ = false;
    char buffer_[256];
    char* next_ = buffer_;
    char* end_ = buffer_;
};

// A document over the source, which it does not copy.
std::unique_ptr<PDFDoc> load(const Source& source)
{
    const auto size = static_cast<Goffset>(source.size);
    if (source.file)
        return std::make_unique<PDFDoc>(
            new BlockStream(std::make_shared<FileBlocks>(source.file), 0, true, size, Object(objNull)));
    return std::make_unique<PDFDoc>(new MemStream(source.data, 0, size, Object(objNull)));
}

// The document opened again, the old one let go first so that the two
// never take memory at once. False when the fresh one cannot be opened or
// tells another page count (the file changed underneath): the document
// then reads as broken. poppler's messages about the opening were given
// the first time.
bool renew(std::unique_ptr<PDFDoc>& document, const Source& source, unsigned count)
{
    document.reset();
    try {
        const SinkScope quiet(LogSink{});
        document = load(source);
        return document->isOk() && document->getNumPages() == static_cast<int>(count);
    } catch (...) {
        document.reset();
        return false;
    }
}

// Whether an object of the document's file may take `bytes` or more of
// it, by the offsets its cross-reference table gives (each object's up to
// the next one's, the last one's up to the end of the `size` bytes): a
// page's contents as written take no less than their length. Looking
// through the pages for their lengths builds the whole page tree, which
// took a 669-page manual whose pages lie in compressed object streams
// 0.12 s, and none of its objects takes 45 KB.
bool may_take(PDFDoc& document, size_t size, int64_t bytes)
{
    XRef* xref = document.getXRef();
    std::vector<Goffset> offsets;
    for (int i = 0; i < xref->getNumObjects(); ++i)
        if (const XRefEntry* entry = xref->getEntry(i, false); entry && entry->type == xrefEntryUncompressed)
            offsets.push_back(entry->offset);
    offsets.push_back(static_cast<Goffset>(size));
    std::sort(offsets.begin(), offsets.end());
    for (size_t i = 1; i < offsets.size(); ++i)
        if (offsets[i] - offsets[i - 1] >= bytes)
            return true;
    return false;
}

// A reader's document, which shows its pages to the text device and is
// opened again after every kFreshAfter pages whose annotations stayed,
// kFreshAfterAlone when no other reader is at work.
class DocumentReader {
public:
    DocumentReader(std::unique_ptr<PDFDoc> document, const Source& source, unsigned count)
        : document_(std::move(document)),
          source_(source),
          count_(count)
    {}

    // False when the document could not be opened again.
    bool read(PageWords& page, int index, bool alone)
    {
        if (kept_ >= (alone ? kFreshAfterAlone : kFreshAfter)) {
            kept_ = 0;
            gfx_.reset();  // it points into the document
            made_with(nullptr);
            if (!renew(document_, source_, count_))
                return false;
        }
        device_.watch(heavy_, static_cast<unsigned>(index));
        if (Page* shown = document_->getPage(index + 1)) {
            longest_ = std::max(longest_, content_length(*shown));
            page.ref = shown->getRef();
            if (source_.headings_known && !source_.headings_known->load(std::memory_order_acquire))
                device_.defer_headings();
            else
                device_.use_headings(source_.headings ? source_.headings->on(page.ref) : nullptr);
            device_.clear_rules();
            // A page with no text within its crop box, whose media box goes
            // beyond it, is read over its media box, as other readers read
            // every page: a word processor's page cut down to its figure
            // keeps the text around it there, and is no picture to OCR.
            bool annotated = false;
            if (cut_down_far(*shown) && !device_.notes_headings()) {
                annotated = show_media_first(page, *shown, index + 1, alone);
            } else {
                annotated = show(*shown, index + 1, false, alone);
                page.collect(device_);
                if (page.words.empty() && shown->isCropped()) {
                    page.clear();
                    device_.startPage(0, nullptr, nullptr);
                    device_.clear_rules();
                    show(*shown, index + 1, true, false);
                    page.collect(device_);
                }
            }
            if (annotated && !release_annotations(*shown))
                ++kept_;
        } else {
            page.collect(device_);
            page.absent = true;
        }
        // The text page is emptied now, as the next page's start would:
        // the words' hand-over and layout then reuse its memory instead of
        // adding theirs to it.
        device_.startPage(0, nullptr, nullptr);
        return true;
    }

    // Told the index of each page read that turns out heavy, as soon as it
    // is known (TextDevice::watch); the function outlives the reader.
    void tell_heavy_pages(const std::function<void(unsigned)>* heavy) { heavy_ = heavy; }

    // The reader reads on a thread of its own, whose arena it grows for a
    // dense page (TextDevice::grow_arena).
    void read_on_own_thread() { device_.grow_arena(); }

    // The bytes a page's contents take as written (compressed), the sum of
    // its streams'; -1 when they are not given as streams of a length.
    static int64_t content_length(Page& page)
    {
        const auto length = [](const Object& stream) -> int64_t {
            if (!stream.isStream())
                return -1;
            const Object given = stream.streamGetDict()->lookup("Length");
            return given.isInt() ? given.getInt() : given.isInt64() ? given.getInt64() : -1;
        };
        const Object contents = page.getContents();
        if (!contents.isArray())
            return length(contents);
        int64_t sum = 0;
        for (int i = 0; i < contents.arrayGetLength(); ++i) {
            const int64_t part = length(contents.arrayGet(i));
            if (part < 0)
                return -1;
            sum += part;
        }
        return sum;
    }

    // Whether page `index` draws no more than the page of the most drawing
    // this reader has shown, by the length of their contents as written:
    // its text page then fits in what its thread's arena took for that one.
    bool no_longer_than_read(int index)
    {
        Page* page = document_->getPage(index + 1);
        return page && content_length(*page) <= longest_;
    }

    // The length of page `index`'s contents as written (content_length);
    // -1 for a number the page tree holds no page at.
    int64_t contents_of(int index)
    {
        Page* page = document_->getPage(index + 1);
        return page ? content_length(*page) : -1;
    }

private:
    // poppler keeps the annotations it made to show a page with the page,
    // until the document goes; they are let go at once instead. The page
    // keeps an empty list, which poppler reads as no annotations. poppler
    // hands the list out read-only and offers no other way to let go of
    // them short of the document, but the list itself is no constant: each
    // annotation is given back as the list's own destruction would (one
    // that something else still holds on to stays until that lets go).
    //
    // A form field's widget is the form's: the page's list holds the one
    // the document's form made, with a reference of its own, which goes
    // like any other's while the form keeps the widget. A widget the form
    // does not hold as its field's would go with the list: the list then
    // stays, and the page counts towards the document's opening again
    // (which reads the whole form anew: a manual of 4,386 fields spent a
    // fifth of its time so when every page with a field was kept).
    // False when they stay.
    static bool release_annotations(Page& page)
    {
        Annots* annotations = page.getAnnots();  // those the showing made
        if (!annotations)
            return true;
        auto& list = const_cast<std::vector<Annot*>&>(annotations->getAnnots());
        Form* form = nullptr;
        for (const Annot* annotation : list) {
            if (annotation->getType() != Annot::typeWidget)
                continue;
            if (!form && !(form = page.getDoc()->getCatalog()->getForm()))
                return false;
            const FormWidget* widget = form->findWidgetByRef(annotation->getRef());
            if (!widget || widget->getWidgetAnnotation() != annotation)
                return false;
        }
        for (Annot* annotation : list)
            annotation->decRefCnt();
        std::vector<Annot*>().swap(list);
        return true;
    }

    // The boxes and the rotation a drawing state of poppler's is made for.
    struct Geometry {
        PDFRectangle media, crop;
        bool cropped = false;
        int rotate = 0;

        explicit Geometry(const Page& page)
            : media(*page.getMediaBox()),
              crop(*page.getCropBox()),
              cropped(page.isCropped()),
              rotate(page.getRotate())
        {}
        Geometry() = default;

        bool operator==(const Geometry& o) const
        {
            auto same = [](const PDFRectangle& a, const PDFRectangle& b) {
                return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
            };
            return same(media, o.media) && same(crop, o.crop) && cropped == o.cropped && rotate == o.rotate;
        }
    };

    // Whether the page can be drawn with the state made for the pages
    // before: the same boxes and rotation, a state back at its start, and
    // resources that name nothing other than those pages' did (below).
    // Never in a document with optional content, where what a page leaves
    // open may hide the next one.
    bool fits_state(Page& page)
    {
        const Object* resources = page.getResourceDictObject();  // never null: the page's own member
        return gfx_ && !optional_content_ && resources->isDict() && Geometry(page) == geometry_ &&
               !gfx_->getState()->hasSaves() && take_resources(*resources);
    }

    // The kinds of resource a drawing state looks names up in.
    static constexpr const char* kResourceKinds[] = {"Font",    "XObject",   "ColorSpace", "Pattern",
                                                     "Shading", "ExtGState", "Properties"};
    // Layers of resources a state takes on at most; a name is looked for
    // in one after the other. Fonts it holds at most: a manual's are about
    // a hundred, and a font of thousands of characters holds a few hundred
    // KB.
    static constexpr size_t kMostLayers = 32;
    static constexpr size_t kMostFonts = 128;

    // A TeX document's pages each name the fonts they use, most of them
    // the pages before's under the same names: a page whose every name
    // stands for what it stood for on the pages drawn with the state (or
    // is new to it) is drawn with the state, the names it adds going on
    // as a layer of their own. A font is then made once for the pages
    // that share it, not again for each: in a manual of 26 pages the fonts
    // made anew took a quarter of the time. False, with nothing taken, for
    // a page that names anything otherwise.
    bool take_resources(const Object& resources)
    {
        if (!extendable_)
            return false;
        XRef* xref = document_->getXRef();
        Object layer(new Dict(xref));
        for (size_t kind = 0; kind < std::size(kResourceKinds); ++kind) {
            const Object entries = resources.dictLookup(kResourceKinds[kind]);
            if (entries.isNull())
                continue;
            if (!entries.isDict())
                return false;
            if (last_[kind].isDict() && same_object(last_[kind], entries))
                continue;  // written as the page before's, every name known already
            Object added(new Dict(xref));
            // The names added so far, to find one given twice: poppler sorts
            // a dictionary of 32 entries or more again at the first look
            // after each addition, which for a page adding thousands of
            // patterns cost more than drawing them.
            std::unordered_set<std::string_view> adding;
            for (int i = 0; i < entries.dictGetLength(); ++i) {
                const char* name = entries.dictGetKey(i);
                const Object& value = entries.dictGetValNF(i);
                if (const auto known = known_.find({kind, name}); known != known_.end()) {
                    if (!same_object(known->second, value))
                        return false;
                } else if (!adding.insert(name).second) {
                    return false;  // a name given twice
                } else {
                    added.dictAdd(name, value.copy());
                }
            }
            if (added.dictGetLength() > 0)
                layer.dictAdd(kResourceKinds[kind], std::move(added));
        }
        if (layer.dictGetLength() > 0) {
            const Object fonts = layer.dictLookup(kResourceKinds[0]);
            if (layers_.size() >= kMostLayers ||
                fonts_ + (fonts.isDict() ? static_cast<size_t>(fonts.dictGetLength()) : 0) > kMostFonts)
                return false;
            know(layer);
            gfx_->pushResources(layer.getDict());
            layers_.push_back(std::move(layer));
        }
        remember(resources);
        return true;
    }

    // The page's dictionaries of each kind, which the next page may share.
    void remember(const Object& resources)
    {
        for (size_t kind = 0; kind < std::size(kResourceKinds); ++kind)
            last_[kind] = resources.isDict() ? resources.dictLookup(kResourceKinds[kind]) : Object();
    }

    // A fresh state for page `number` (1-based) is made with the names of
    // the kMostLayers pages after it too, up to the first that names
    // anything otherwise than the pages before it, is made for other boxes,
    // or would take the fonts past kMostFonts: those pages then add no
    // layer of their own. poppler looks a name up through every layer; the
    // default colour space of each colour given by its components
    // ("DefaultRGB" and the like) is in none of them, so that a page
    // setting millions of colours after pages that added a layer each
    // passed them all every time. The fonts are the ones the layers would
    // have made, made when the state is. True when any page ahead added a
    // name: `ahead_` then holds them all (`known_` knew the page's own).
    bool take_pages_ahead(int number)
    {
        struct Added {
            size_t kind;
            const char* name;
            const Object* value;
        };
        const Geometry geometry(*document_->getPage(number));
        std::vector<std::vector<std::pair<std::string, Object>>> added(std::size(kResourceKinds));
        Object last[std::size(kResourceKinds)];
        for (size_t kind = 0; kind < std::size(kResourceKinds); ++kind)
            last[kind] = last_[kind].copy();
        std::vector<Added> adding;
        std::unordered_set<std::string_view> names;
        const int until = static_cast<int>(std::min<unsigned>(count_, static_cast<unsigned>(number) + kMostLayers));
        for (int next = number + 1; next <= until; ++next) {
            Page* page = document_->getPage(next);
            if (!page || !page->getResourceDictObject()->isDict() || !(Geometry(*page) == geometry))
                break;
            const Object& resources = *page->getResourceDictObject();
            Object entries[std::size(kResourceKinds)];
            adding.clear();
            bool fits = true;
            size_t fonts = fonts_;
            for (size_t kind = 0; kind < std::size(kResourceKinds) && fits; ++kind) {
                entries[kind] = resources.dictLookup(kResourceKinds[kind]);
                if (entries[kind].isNull() || (last[kind].isDict() && same_object(last[kind], entries[kind])))
                    continue;
                if (!entries[kind].isDict()) {
                    fits = false;
                    break;
                }
                names.clear();
                for (int i = 0; i < entries[kind].dictGetLength() && fits; ++i) {
                    const char* name = entries[kind].dictGetKey(i);
                    const Object& value = entries[kind].dictGetValNF(i);
                    if (const auto known = known_.find({kind, name}); known != known_.end())
                        fits = same_object(known->second, value);
                    else if (!names.insert(name).second)
                        fits = false;  // a name given twice
                    else
                        adding.push_back({kind, name, &value});
                }
                if (kind == 0)
                    fonts += names.size();
            }
            if (!fits || fonts > kMostFonts)
                break;
            for (const Added& add : adding) {
                known_.emplace(std::pair<size_t, std::string>(add.kind, add.name), add.value->copy());
                added[add.kind].emplace_back(add.name, add.value->copy());
            }
            fonts_ = fonts;
            for (size_t kind = 0; kind < std::size(kResourceKinds); ++kind)
                last[kind] = std::move(entries[kind]);
        }
        if (std::all_of(added.begin(), added.end(), [](const auto& names) { return names.empty(); }))
            return false;
        XRef* xref = document_->getXRef();
        const Object& own = *document_->getPage(number)->getResourceDictObject();
        ahead_ = Object(new Dict(xref));
        for (size_t kind = 0; kind < std::size(kResourceKinds); ++kind) {
            const Object entries = own.dictLookup(kResourceKinds[kind]);
            if (added[kind].empty()) {
                if (!entries.isNull())
                    ahead_.dictAdd(kResourceKinds[kind], own.dictLookupNF(kResourceKinds[kind]).copy());
                continue;
            }
            Object all(new Dict(xref));
            for (int i = 0; entries.isDict() && i < entries.dictGetLength(); ++i)
                all.dictAdd(entries.dictGetKey(i), entries.dictGetValNF(i).copy());
            for (auto& [name, value] : added[kind])
                all.dictAdd(name.c_str(), std::move(value));
            ahead_.dictAdd(kResourceKinds[kind], std::move(all));
        }
        return true;
    }

    // A drawing state for the page with the resources given, as poppler
    // makes one for the page's own (Page::createGfx, at 72 dpi over the
    // crop box, the page's rotation).
    Gfx* state_with(Page& page, Dict* resources)
    {
        int rotate = page.getRotate();
        rotate = rotate >= 360 ? rotate - 360 : rotate < 0 ? rotate + 360 : rotate;
        PDFRectangle box;
        bool crop = false;
        page.makeBox(72, 72, rotate, false, device_.upsideDown(), -1, -1, -1, -1, &box, &crop);
        crop = crop || (box == *page.getCropBox() && device_.needClipToCropBox());
        return new Gfx(document_.get(), &device_, page.getNum(), resources, 72, 72, &box,
                       crop ? page.getCropBox() : nullptr, rotate, nullptr, nullptr, nullptr);
    }

    // The names of the resources a fresh state was made with (none: a
    // state no other page takes). A state whose resources are not written
    // as dictionaries of names, each given once, takes no other page.
    void made_with(const Object* resources)
    {
        known_.clear();
        layers_.clear();
        ahead_ = Object();
        fonts_ = 0;
        remember(Object());
        extendable_ = resources && resources->isDict();
        if (!extendable_)
            return;
        for (const char* kind : kResourceKinds) {
            const Object entries = resources->dictLookup(kind);
            extendable_ = extendable_ && (entries.isNull() || entries.isDict());
        }
        extendable_ = extendable_ && know(*resources);
        if (extendable_)
            remember(*resources);
    }

    // False when a name was known already.
    bool know(const Object& resources)
    {
        bool fresh = true;
        for (size_t kind = 0; kind < std::size(kResourceKinds); ++kind) {
            const Object entries = resources.dictLookup(kResourceKinds[kind]);
            if (entries.isDict() && kind == 0)
                fonts_ += static_cast<size_t>(entries.dictGetLength());
            if (entries.isDict())
                for (int i = 0; i < entries.dictGetLength(); ++i)
                    fresh = known_
                                .emplace(std::pair<size_t, std::string>(kind, entries.dictGetKey(i)),
                                         entries.dictGetValNF(i).copy())
                                .second &&
                            fresh;
        }
        return fresh;
    }

    // Two objects as written, references by the objects they name; nested
    // at most a few levels deep (deeper ones count as different).
    static bool same_object(const Object& a, const Object& b, int depth = 0)
    {
        if (a.getType() != b.getType() || depth > 4)
            return false;
        switch (a.getType()) {
        case objBool: return a.getBool() == b.getBool();
        case objInt: return a.getInt() == b.getInt();
        case objInt64: return a.getInt64() == b.getInt64();
        case objReal: return a.getReal() == b.getReal();
        case objString: return a.getString()->toStr() == b.getString()->toStr();
        case objHexString: return a.getHexString()->toStr() == b.getHexString()->toStr();
        case objName: return std::strcmp(a.getName(), b.getName()) == 0;
        case objNull: return true;
        case objRef: return a.getRef() == b.getRef();
        case objArray: {
            const int n = a.arrayGetLength();
            if (n != b.arrayGetLength())
                return false;
            for (int i = 0; i < n; ++i)
                if (!same_object(a.arrayGetNF(i), b.arrayGetNF(i), depth + 1))
                    return false;
            return true;
        }
        case objDict: {
            if (a.getDict() == b.getDict())
                return true;
            const int n = a.dictGetLength();
            if (n != b.dictGetLength())
                return false;
            for (int i = 0; i < n; ++i)
                if (std::strcmp(a.dictGetKey(i), b.dictGetKey(i)) != 0 ||
                    !same_object(a.dictGetValNF(i), b.dictGetValNF(i), depth + 1))
                    return false;
            return true;
        }
        default: return false;
        }
    }

    // Whether the page's annotations are all links without an appearance
    // of their own (or there are none): such a link draws at most its
    // border, which the text device does not read, and poppler's objects
    // for them cost more to make than reading their dictionaries here
    // (about 50 K instructions a link of a LibreOffice PDF against 5 K).
    bool only_plain_links(Page& page)
    {
        const Object annotations = page.getAnnotsObject();
        if (annotations.isNull())
            return true;
        if (!annotations.isArray())
            return false;
        for (int i = 0; i < annotations.arrayGetLength(); ++i) {
            const Object annotation = annotations.arrayGet(i);
            if (!annotation.isDict() || !annotation.dictLookup("Subtype").isName("Link") ||
                !annotation.dictLookupNF("AP").isNull())
                return false;
        }
        return true;
    }

    // Whether the page's crop box is at most a quarter of its media box: a
    // figure cut out of a page, whose text (a word processor's page around
    // it) is mostly outside.
    static bool cut_down_far(Page& page)
    {
        if (!page.isCropped())
            return false;
        const auto area = [](const PDFRectangle* box) { return std::abs((box->x2 - box->x1) * (box->y2 - box->y1)); };
        return 4 * area(page.getCropBox()) <= area(page.getMediaBox());
    }

    // A page cut down far (cut_down_far) shown over its media box first,
    // and over its crop box only when a word drawn there comes near the
    // crop box: what the crop box holds is read then, and kept when it
    // holds a word, as for any other page. The words outside are what a
    // page with none within its crop box gives, now read with one drawing
    // of the page instead of two: a one-page figure of a word processor
    // took 0.6 ms less, a tenth of its time. Only for a page whose
    // headings are not noted, which both drawings would add to.
    bool show_media_first(PageWords& page, Page& shown, int number, bool alone)
    {
        const bool annotated = show(shown, number, true, false);
        page.collect(device_);
        if (!near_crop_box(page, shown))
            return annotated;
        PageWords within;
        device_.startPage(0, nullptr, nullptr);
        device_.clear_rules();
        show(shown, number, false, alone);
        within.collect(device_);
        if (!within.words.empty())
            page.take_words(within);
        return annotated;
    }

    // Whether a word of the page just shown over its media box lies within
    // a margin of its crop box: poppler keeps a character of the crop box's
    // drawing whose start or advance lies within it, which is within its
    // word's box. The crop box is placed as the page's drawing state began
    // (which the page's own drawing may have left changed).
    bool near_crop_box(const PageWords& page, Page& shown)
    {
        if (page.words.empty())
            return false;
        int rotate = shown.getRotate();
        rotate = rotate >= 360 ? rotate - 360 : rotate < 0 ? rotate + 360 : rotate;
        PDFRectangle box;
        bool crop_clip = false;
        shown.makeBox(72, 72, rotate, true, device_.upsideDown(), -1, -1, -1, -1, &box, &crop_clip);
        const GfxState state(72, 72, &box, rotate, device_.upsideDown());
        const PDFRectangle& crop = *shown.getCropBox();
        constexpr double kMargin = 4;  // points
        double x_min = 1e300, y_min = 1e300, x_max = -1e300, y_max = -1e300;
        for (const auto& [x, y] : {std::pair{crop.x1, crop.y1}, std::pair{crop.x1, crop.y2},
                                   std::pair{crop.x2, crop.y1}, std::pair{crop.x2, crop.y2}}) {
            double tx = 0, ty = 0;
            state.transform(x, y, &tx, &ty);
            x_min = std::min(x_min, tx);
            x_max = std::max(x_max, tx);
            y_min = std::min(y_min, ty);
            y_max = std::max(y_max, ty);
        }
        for (const pelunox_pdf_word& word : page.words)
            if (word.x <= x_max + kMargin && word.x + word.width >= x_min - kMargin && word.y <= y_max + kMargin &&
                word.y + word.height >= y_min - kMargin)
                return true;
        return false;
    }

    // The page drawn to the text device as poppler's own page display
    // draws it: its contents within a saved state, then its annotations
    // (unless they are only plain links), then the end of the page. True
    // when poppler made the page's annotations.
    //
    // poppler's drawing state reads the page's fonts when it is made,
    // about 1 million instructions a page of a LibreOffice PDF, more than
    // a third of the drawing of its text: a page that fits the state of
    // the pages before is drawn with it (the state is back at its start
    // after each page, which the text device starts anew).
    // With `whole_media` the page is drawn over its media box rather than
    // its crop box, with a state of its own that no other page takes.
    // `ahead`: the pages after this one are this reader's, in order.
    bool show(Page& page, int number, bool whole_media, bool ahead)
    {
        // A state left with graphics states saved (a page whose drawing
        // failed half way) would hand them on: it is not taken again.
        if (whole_media) {
            gfx_.reset();
            gfx_.reset(page.createGfx(&device_, 72, 72, 0, true, false, -1, -1, -1, -1, false, nullptr, nullptr));
            geometry_ = Geometry();
            made_with(nullptr);
        } else if (fits_state(page)) {
            GfxState* state = gfx_->getState();
            device_.startPage(number, state, document_->getXRef());
            device_.setDefaultCTM(state->getCTM());
            device_.updateAll(state);
        } else {
            gfx_.reset();  // its end of page falls on the emptied text page
            geometry_ = Geometry(page);
            made_with(page.getResourceDictObject());
            if (ahead && extendable_ && !optional_content_ && take_pages_ahead(number))
                gfx_.reset(state_with(page, ahead_.getDict()));
            else
                gfx_.reset(page.createGfx(&device_, 72, 72, 0, false, false, -1, -1, -1, -1, false, nullptr, nullptr));
        }
        page.display(gfx_.get());
        const bool annotated = !only_plain_links(page);
        if (Annots* annotations = annotated ? page.getAnnots() : nullptr;
            annotations && !annotations->getAnnots().empty()) {
            for (Annot* annotation : annotations->getAnnots())
                annotation->draw(gfx_.get(), false);
            device_.dump();
        }
        device_.endPage();
        return annotated;
    }

    std::unique_ptr<PDFDoc> document_;
    const Source& source_;
    unsigned count_;
    TextDevice device_;
    bool optional_content_ = document_->getCatalog()->getOptContentConfig() != nullptr;
    // The names of the resources the state looks in, and the layers it
    // took on for the pages after the first (which it outlives).
    std::map<std::pair<size_t, std::string>, Object> known_;
    std::vector<Object> layers_;
    Object ahead_;  // the resources the state was made with when they hold the pages ahead's
    Object last_[std::size(kResourceKinds)];
    size_t fonts_ = 0;  // the fonts of known_
    bool extendable_ = false;
    // The drawing state of the page shown last and what it was made for;
    // declared after the device, which it ends a page on when it goes.
    std::unique_ptr<Gfx> gfx_;
    Geometry geometry_;
    unsigned kept_ = 0;  // pages shown since the document was opened whose annotations stayed
    const std::function<void(unsigned)>* heavy_ = nullptr;
    int64_t longest_ = 0;  // the longest contents of a page shown (content_length)
};

// The pages the second reader takes early, by the lengths of their
// contents as written (kEarlyBytes; -1 for none), in the order it reads
// them: the last first.
std::vector<unsigned> early_pages(const std::vector<int64_t>& lengths, int64_t least = kEarlyBytes)
{
    if (lengths.empty())
        return {};
    std::vector<int64_t> sorted = lengths;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    const int64_t median = std::max<int64_t>(*middle, 1);
    std::vector<unsigned> early;
    for (unsigned i = 0; i < lengths.size(); ++i)
        if (lengths[i] >= least && lengths[i] / kEarlyShare >= median)
            early.push_back(i);
    if (early.size() > kEarlyPages) {
        const auto longer = [&](unsigned a, unsigned b) { return lengths[a] > lengths[b]; };
        std::stable_sort(early.begin(), early.end(), longer);
        early.resize(kEarlyPages);
    }
    std::sort(early.begin(), early.end(), std::greater<>());
    return early;
}

unsigned usable_cpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Whether the processors have room now for two readers beside the
// caller: the tasks running or ready to run over the whole system (the
// fourth field of /proc/loadavg, this thread one of them) leave
// kMaxWorkers processors or more idle. Where that cannot be told they
// are taken to.
bool processors_to_spare()
{
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    std::array<char, 128> text{};
    const ssize_t got = ::read(fd, text.data(), text.size() - 1);
    ::close(fd);
    const char* slash = got > 0 ? std::strchr(text.data(), '/') : nullptr;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (!slash || online <= 0)
        return true;
    const char* at = slash;
    while (at > text.data() && at[-1] >= '0' && at[-1] <= '9')
        --at;
    const long runnable = std::strtol(at, nullptr, 10);
    return runnable - 1 + static_cast<long>(kMaxWorkers) <= online;
}

// Whether a document of `pages` pages is read by two readers.
bool two_readers(unsigned pages)
{
    // Too few pages for a second reader whatever the processors: their
    // count is not asked for (its libc code would be paged in for nothing).
    return pages >= kPairFrom && usable_cpus() > 1;
}

// Gives back the free space at the top of the calling thread's arena.
// glibc returns it when a block of 64 KiB or more next to it is freed and
// it is larger than the trim threshold, but not when it grew from small
// blocks freed or merged since: malloc_trim merges those into it, and a
// block taken from it and freed again (smaller than the least threshold
// for blocks of their own mapping, so that it comes from the arena) then
// lets it go.
void give_back_arena_top()
{
    malloc_trim(0);
    if (void* block = std::malloc(96 * 1024))
        std::free(block);
}

// Pages shared out to workers; the caller takes them in order. Pages from
// `helped_until` on are left to the first worker alone, up to a heavy page
// (heavy), which calls the helpers back for the pages after it.
class PagePool {
public:
    // Pages before `first` were delivered on the calling thread.
    PagePool(unsigned count, unsigned helped_until, unsigned first, const std::atomic<bool>* headings_known)
        : pages_(count),
          headings_known_(headings_known),
          helped_until_(helped_until),
          next_(first),
          delivered_(first)
    {
        for (auto& page : pages_)
            page.ready = false;
    }

    // The first worker's loop over its own document, taking any page.
    //
    // Its arena ends with most of what it ever held as the free space at
    // its top, which malloc_trim leaves alone in an arena of a thread of
    // its own (about 1.5 MiB at the end of a 400-page document): once the
    // caller has taken every page, the last of which it frees into this
    // arena, the worker gives that space back itself.
    //
    // Without a reader it opens a document of its own first; one that
    // cannot be opened leaves the pages no other reader takes lost.
    void work(std::unique_ptr<DocumentReader> reader, const Source& source)
    {
        if (!reader) {
            std::unique_ptr<PDFDoc> document;
            if (!renew(document, source, static_cast<unsigned>(pages_.size())))
                return lose_the_rest();
            reader =
                std::make_unique<DocumentReader>(std::move(document), source, static_cast<unsigned>(pages_.size()));
        }
        reader->tell_heavy_pages(&heavy_);
        reader->read_on_own_thread();
        while (read_next(*reader, false)) {
        }
        reader.reset();
        give_back_arena_top_at_the_end();
    }

    // A helper's loop: the pages read early first (spare), then, with a
    // document of its own (the first load reported whatever poppler had to
    // say about the file), the pages below helped_until that no worker
    // took, and those after them while the process's memory allows
    // (help_on); then, until the last page is
    // delivered, waiting to be called back. A helper that stops before the
    // last page gives back what its document held, which its thread's
    // arena would otherwise keep while the first worker goes on, and opens
    // the document again when it is called back. One that cannot open it
    // leaves the pages to the others.
    //
    // On a long document its arena would keep the free space at its top,
    // which malloc_trim leaves alone, through the caller's layout of the
    // text (5 MB on a 594-page manual read by two readers to its end): once
    // every page is delivered (the caller frees the pages it read into it)
    // it gives that back too, as the first worker does.
    void help(const Source& source)
    {
        const auto count = static_cast<unsigned>(pages_.size());
        std::unique_ptr<PDFDoc> opened;
        if (auto early = take_early())
            opened = spare(source, std::move(*early));
        if (next_.load() >= helped_until_.load())
            opened.reset();  // not held while the helper waits to be called back
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                recalled_.wait(lock, [&] { return stop_ || next_.load() < helped_until_.load(); });
                if (stop_)
                    break;
            }
            try {
                std::unique_ptr<PDFDoc> document = opened ? std::move(opened) : load(source);
                if (!document->isOk() || document->getNumPages() != static_cast<int>(count))
                    break;
                DocumentReader reader(std::move(document), source, count);
                reader.tell_heavy_pages(&heavy_);
                reader.read_on_own_thread();
                while (read_next(reader, true)) {
                }
            } catch (...) {
                break;
            }
            if (helped_until_.load() < count)
                malloc_trim(0);
        }
        give_back_arena_top_at_the_end();
    }

    // The caller's side: waits for page `index`, hands it over and frees
    // it. PELUNOX_PDF_OK to go on.
    // A page read before the headings were known is told them now
    // (`headings`: those of the document, known by now).
    int deliver(unsigned index, void* context, pelunox_pdf_page_fn on_page, pelunox_pdf_log_fn on_log,
                std::vector<Ref>& refs, Handing& handing, const TaggedHeadings* headings)
    {
        PageWords page;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return pages_[index].ready; });
            page = std::move(pages_[index]);
        }
        if (index < refs.size())
            refs[index] = page.ref;
        if (page.headings_deferred)
            page.tell_headings(headings ? headings->on(page.ref) : nullptr);
        for (const auto& message : page.messages)
            on_log(context, message.c_str());
        const int status = page.lost                                     ? PELUNOX_PDF_LOAD_FAILED
                           : handing.give(page, index, context, on_page) ? PELUNOX_PDF_STOPPED
                                                                         : PELUNOX_PDF_OK;
        std::lock_guard lock(mutex_);
        delivered_ = index + 1;
        stop_ = status != PELUNOX_PDF_OK;
        changed_.notify_all();
        return status;
    }

    void stop()
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        changed_.notify_all();
        recalled_.notify_all();
    }

    // The pages far longer than the others (kEarlyBytes) are read early,
    // out of order, by the first helper before it helps: those of `early`
    // or, without it, those the lengths of the pages' contents single out.
    void read_early(std::optional<std::vector<unsigned>> early)
    {
        early_ = std::move(early);
        spare_ = true;
    }

private:
    // A page read that turns out heavy takes the reader that reads it so
    // long that the pages the others may read meanwhile, those within the
    // window of it, are read by two readers at once, as a long document's
    // first pages are: the helpers are called back for them.
    void heavy(unsigned index)
    {
        const unsigned until = std::min(static_cast<unsigned>(pages_.size()), index + kWindow);
        std::lock_guard lock(mutex_);
        if (until > helped_until_.load()) {
            helped_until_.store(until);
            recalled_.notify_all();
        }
    }

    // The next page that no worker has taken (for a helper: below
    // helped_until), read; false when there is none or the worker is to
    // stop. A page read early (spare) is passed over.
    bool read_next(DocumentReader& reader, bool helper)
    {
        const auto count = static_cast<unsigned>(pages_.size());
        unsigned index = 0;
        do {
            index = next_.load();
            do {
                if (index >= count || (helper && index >= helped_until_.load() && !help_on(reader, index)))
                    return false;
            } while (!next_.compare_exchange_weak(index, index + 1));
        } while (taken_[index].exchange(true));
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || index < delivered_ + window(); });
            if (stop_)
                return false;
        }
        return read_page(reader, index, index >= helped_until_.load() && !going_on_.load());
    }

    // Page `index` read and left for the caller; false when the reader's
    // document could not be opened again. `alone`: the pages after it are
    // this reader's (DocumentReader::read).
    bool read_page(DocumentReader& reader, unsigned index, bool alone)
    {
        PageWords page;
        bool lost = false;
        try {
            SinkScope keep(LogSink{nullptr, nullptr, &page.messages});
            lost = !reader.read(page, static_cast<int>(index), alone);
        } catch (...) {
            page = PageWords{};  // out of memory inside poppler: the page reads as empty
        }
        page.lost = lost;
        // The text page of a heavy page (tens of MB) leaves that much free at
        // the top of this thread's arena, which the other reader's arena
        // would take again for the next heavy page it reads: a manual whose
        // first and last pages are covers of 50,000 characters each, read
        // by one reader each, peaked at 45 MB where it peaks at 30 MB.
        if (page.words.size() >= kHeavyPageWords || page.drawn >= kHeavyPageDrawings)
            give_back_arena_top();
        std::lock_guard lock(mutex_);
        pages_[index] = std::move(page);
        changed_.notify_all();
        return !lost;
    }

    // A reader's thread of a long document, once every page is delivered
    // (the caller frees the pages it read into the thread's arena), gives
    // the top of its arena back; a short document's gives nothing more.
    void give_back_arena_top_at_the_end()
    {
        if (pages_.size() < kTrimPages)
            return;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_; });
        }
        give_back_arena_top();
    }

    // Whether a helper past the pages it was to help with takes page
    // `index` as well, which it then helps with: a page before the last
    // tenth (kHelpedTenths), no longer than one the helper has read, while
    // the process's peak resident memory is within kPeakShare above what
    // it was when a helper first got that far. A peak that cannot be told
    // ends the help.
    bool help_on(DocumentReader& reader, unsigned index)
    {
        rusage usage{};
        const bool fits = index < pages_.size() * kHelpedTenths / 10 && getrusage(RUSAGE_SELF, &usage) == 0 &&
                          usage.ru_maxrss > 0 && reader.no_longer_than_read(static_cast<int>(index));
        std::lock_guard lock(mutex_);
        if (peak_allowed_ == 0 && fits)
            peak_allowed_ = usage.ru_maxrss + usage.ru_maxrss / kPeakShare;
        going_on_.store(fits && usage.ru_maxrss <= peak_allowed_ && !stop_);
        if (!going_on_.load())
            return false;
        if (index >= helped_until_.load())
            helped_until_.store(index + 1);
        return true;
    }

    // The pages read early, once, by the first helper to ask.
    std::optional<std::optional<std::vector<unsigned>>> take_early()
    {
        std::lock_guard lock(mutex_);
        if (!std::exchange(spare_, false))
            return std::nullopt;
        return std::move(early_);
    }

    // The early pages read from a document of the helper's own, each one
    // that no other reader has taken, the last first; the document goes
    // with them, before the helper opens its own for the pages in order
    // (looking for the pages made its page tree whole). What its thread's
    // arena took for them goes back as they are read (read_page).
    //
    // A document none of whose objects can be that long is not looked
    // through: it is handed back, for the helper to read its pages in order
    // from.
    std::unique_ptr<PDFDoc> spare(const Source& source, std::optional<std::vector<unsigned>> early)
    {
        const auto count = static_cast<unsigned>(pages_.size());
        try {
            std::unique_ptr<PDFDoc> document = load(source);
            if (!document->isOk() || document->getNumPages() != static_cast<int>(count))
                return nullptr;
            const bool short_one = count < 2 * kPagesPerWorker;
            const int64_t least = short_one ? kEarlyShortBytes : kEarlyBytes;
            if (!early && !may_take(*document, source.size, least))
                return document;
            if (!early) {
                std::vector<int64_t> lengths(count);
                std::vector<std::string> said;
                {
                    const SinkScope keep(LogSink{nullptr, nullptr, &said});
                    for (unsigned i = 0; i < count && !stopped(i); ++i) {
                        Page* page = document->getPage(static_cast<int>(i) + 1);
                        lengths[i] = page ? DocumentReader::content_length(*page) : -1;
                    }
                }
                early = early_pages(lengths, least);
                // A short document's page tree is short: one with no such
                // page is read in order from this one, unless looking for
                // its pages said anything, which reading them says again.
                if (early->empty() && short_one && said.empty())
                    return document;
            }
            DocumentReader reader(std::move(document), source, count);
            reader.read_on_own_thread();
            for (const unsigned index : *early)
                if (!stopped(0) && !taken_[index].exchange(true))
                    read_page(reader, index, false);
        } catch (...) {
            // Out of memory inside poppler: the pages are left to the others.
        }
        return nullptr;
    }

    // Every page no reader has taken, lost (the first worker's document
    // could not be opened).
    void lose_the_rest()
    {
        const auto count = static_cast<unsigned>(pages_.size());
        for (unsigned index = next_.fetch_add(1); index < count; index = next_.fetch_add(1)) {
            if (taken_[index].exchange(true))
                continue;
            PageWords page;
            page.lost = true;
            std::lock_guard lock(mutex_);
            pages_[index] = std::move(page);
            changed_.notify_all();
        }
    }

    // The pages a reader may read ahead of the caller: twice as many while
    // the caller reads the document's structure and takes none.
    unsigned window() const
    {
        return headings_known_ && !headings_known_->load(std::memory_order_relaxed) ? 2 * kWindow : kWindow;
    }

    // Whether the caller has stopped, looked at every 32nd step.
    bool stopped(unsigned step)
    {
        if (step % 32 != 0)
            return false;
        std::lock_guard lock(mutex_);
        return stop_;
    }

    std::vector<PageWords> pages_;
    const std::atomic<bool>* headings_known_;     // Source::headings_known
    bool spare_ = false;                          // a helper is to read the early pages first
    std::optional<std::vector<unsigned>> early_;  // those pages, when already known
    std::unique_ptr<std::atomic<bool>[]> taken_ = std::make_unique<std::atomic<bool>[]>(pages_.size());
    long peak_allowed_ = 0;               // KiB, once a helper has passed helped_until
    std::atomic<bool> going_on_ = false;  // a helper is taking the pages past them
    std::atomic<unsigned> helped_until_;  // raised under the mutex only
    const std::function<void(unsigned)> heavy_ = [this](unsigned index) { heavy(index); };
    std::atomic<unsigned> next_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // A helper waiting to be called back waits on this one: it is not woken
    // by every page read and delivered.
    std::condition_variable recalled_;
    unsigned delivered_;
    bool stop_ = false;
};

// The pages from `first` on, read by `reader` on a thread beside the
// caller and by a second reader, to the end or (on a long document) for
// its first pages, delivered in order on the calling thread;
// `read_before`, when given, is the page before `first`, read already and
// delivered once the reader is at work on the next ones.
// Poppler makes the colour profiles all page states share (GfxState's sRGB
// and XYZ profiles) when the first page state is made, without a lock: two
// readers starting at once could each make them, and one free what the
// other goes on using. They are made here once, before readers run beside
// each other.
void make_shared_profiles()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const PDFRectangle box(0, 0, 612, 792);
        GfxState state(72.0, 72.0, &box, 0, false);
    });
}

//
// Without `reader` the first reader opens a document of its own.
// `meanwhile`, when given, runs on the calling thread once the readers are
// at work, before any page is delivered.
int read_in_parallel(std::unique_ptr<DocumentReader> reader, const Source& source, unsigned count, unsigned first,
                     void* context, pelunox_pdf_page_fn on_page, pelunox_pdf_log_fn on_log, std::vector<Ref>& refs,
                     Handing& handing, PageWords* read_before = nullptr, bool helped_to_end = false,
                     std::optional<std::vector<unsigned>> early = std::nullopt, bool spare = false,
                     const std::function<void()>& meanwhile = nullptr)
{
    make_shared_profiles();
    PagePool pool(count, helped_to_end ? count : count * kHelpedFifths / 5, first, source.headings_known);
    if (early || spare)
        pool.read_early(std::move(early));
    std::vector<std::thread> threads;
    threads.emplace_back([&pool, &reader, &source] { pool.work(std::move(reader), source); });
    for (unsigned w = 1; w < kMaxWorkers; ++w)
        threads.emplace_back([&pool, &source] { pool.help(source); });
    if (meanwhile)
        meanwhile();
    int status = PELUNOX_PDF_OK;
    if (read_before) {
        status = handing.give(*read_before, first - 1, context, on_page) != 0 ? PELUNOX_PDF_STOPPED : PELUNOX_PDF_OK;
        *read_before = PageWords{};
    }
    for (unsigned i = first; i < count && status == PELUNOX_PDF_OK; ++i)
        status = pool.deliver(i, context, on_page, on_log, refs, handing, source.headings);
    pool.stop();
    for (auto& thread : threads)
        thread.join();
    // What the readers of a long document held stays with their threads'
    // arenas after they end; it goes back to the system before the caller
    // lays the text out.
    if (count >= kTrimPages)
        malloc_trim(0);
    return status;
}

// The lengths of the contents of a short document's pages as written
// (DocumentReader::contents_of), none for one of a single page. What
// poppler says while it looks for the pages (a broken page tree, a
// cross-reference table made anew) is said again as the pages are read,
// where it would have been: a document that said anything is opened again,
// and its pages read in order.
std::vector<int64_t> contents_of_pages(std::unique_ptr<DocumentReader>& reader, const Source& source, unsigned count)
{
    if (count < 2)
        return {};
    std::vector<std::string> said;
    std::vector<int64_t> lengths(count);
    try {
        const SinkScope keep(LogSink{nullptr, nullptr, &said});
        for (unsigned i = 0; i < count; ++i)
            lengths[i] = reader->contents_of(static_cast<int>(i));
    } catch (...) {
        said.emplace_back();  // out of memory inside poppler
    }
    if (said.empty())
        return lengths;
    std::unique_ptr<PDFDoc> document;
    if (renew(document, source, count))
        reader = std::make_unique<DocumentReader>(std::move(document), source, count);
    return {};
}

// The pages of a document too short for the second reader to help with
// only part of it, or of any on a single processor. When `paired` and
// the processors have room for them, they are read by two readers beside
// the caller from the first page on, the second one first looking for
// pages far longer than the others (spare). Otherwise they are read on
// the calling thread up to a heavy one, after which they are read beside
// the caller (`beside` tells).
int read_short(std::unique_ptr<PDFDoc> document, const Source& source, unsigned count, bool paired, void* context,
               pelunox_pdf_page_fn on_page, pelunox_pdf_log_fn on_log, std::vector<Ref>& refs, Handing& handing,
               bool& beside)
{
    auto reader = std::make_unique<DocumentReader>(std::move(document), source, count);
    if (paired && processors_to_spare()) {
        beside = true;
        return read_in_parallel(std::move(reader), source, count, 0, context, on_page, on_log, refs, handing, nullptr,
                                true, std::nullopt, true);
    }
    // A page far longer than the others is read early by the second
    // reader, the others by two readers in order beside the caller.
    if (std::vector<unsigned> early = early_pages(contents_of_pages(reader, source, count));
        !early.empty() && usable_cpus() > 1) {
        beside = true;
        return read_in_parallel(std::move(reader), source, count, 0, context, on_page, on_log, refs, handing, nullptr,
                                true, std::move(early));
    }
    unsigned next = 0;
    while (next < count) {
        PageWords page;
        if (!reader->read(page, static_cast<int>(next), true))
            return PELUNOX_PDF_LOAD_FAILED;
        if (next < refs.size())
            refs[next] = page.ref;
        ++next;
        // The pages after a heavy one are read two at a time, while the
        // caller lays this one out (one page left gains nothing by it).
        if ((page.words.size() >= kHeavyPageWords || page.drawn >= kHeavyPageDrawings) && count - next >= 2 &&
            usable_cpus() > 1) {
            beside = true;
            return read_in_parallel(std::move(reader), source, count, next, context, on_page, on_log, refs, handing,
                                    &page, true);
        }
        if (handing.give(page, next - 1, context, on_page) != 0)
            return PELUNOX_PDF_STOPPED;
    }
    // In a process that ends with the conversion the document is left to
    // that end: taking it apart (its objects, fonts and drawing state)
    // cost as much as a tenth of the layout of a one-page poster.
    if (memory_kept.load(std::memory_order_relaxed))
        (void)reader.release();
    return PELUNOX_PDF_OK;
}

// An outline is read at most this deep and this long: a hostile file may
// nest its entries without end.
constexpr unsigned kOutlineDepth = 16;
constexpr size_t kOutlineEntries = 20000;

// An outline entry as read: the page it leads to by number (0-based), or
// by the page's object, which is only known for sure once that page is
// read (asking poppler for it up front would make it read the whole page
// tree at once, and hold it while the pages are read). Its title lies in
// the outline's titles, end to end with the others' (a long outline's
// titles as strings of their own took twice the memory, held while every
// page is read).
struct Entry {
    uint32_t title_at = 0;
    uint32_t title_size = 0;
    unsigned level = 1;
    int page = -1;
    Ref ref = Ref::INVALID();
};

struct OutlineEntries {
    std::string titles;
    std::vector<Entry> entries;

    bool empty() const { return entries.empty(); }
};

void lead_to(PDFDoc& document, const OutlineItem& item, Entry& entry)
{
    const LinkAction* action = item.getAction();
    if (!action || action->getKind() != actionGoTo)
        return;
    const auto& go_to = static_cast<const LinkGoTo&>(*action);
    std::unique_ptr<LinkDest> named;
    const LinkDest* dest = go_to.getDest();
    if (!dest && go_to.getNamedDest()) {
        named = document.findDest(go_to.getNamedDest());
        dest = named.get();
    }
    if (!dest || !dest->isOk())
        return;
    if (dest->isPageRef())
        entry.ref = dest->getPageRef();
    else if (dest->getPageNum() >= 1 && dest->getPageNum() <= document.getNumPages())
        entry.page = dest->getPageNum() - 1;
}

void read_outline(PDFDoc& document, const std::vector<OutlineItem*>& items, unsigned level, OutlineEntries& out)
{
    for (OutlineItem* item : items) {
        if (!item || out.entries.size() >= kOutlineEntries)
            return;
        Entry entry;
        entry.level = level;
        entry.title_at = static_cast<uint32_t>(out.titles.size());
        for (int k = 0; k < item->getTitleLength(); ++k)
            append_utf8(item->getTitle()[k], out.titles);
        entry.title_size = static_cast<uint32_t>(out.titles.size() - entry.title_at);
        lead_to(document, *item, entry);
        out.entries.push_back(entry);
        if (level < kOutlineDepth && item->hasKids()) {
            item->open();
            if (const std::vector<OutlineItem*>* kids = item->getKids())
                read_outline(document, *kids, level + 1, out);
        }
    }
}

// The document's outline, entry by entry. poppler's own checks keep an
// outline whose entries point back at each other from being read twice.
OutlineEntries outline_of(PDFDoc& document)
{
    OutlineEntries out;
    try {
        Outline* outline = document.getOutline();
        if (const std::vector<OutlineItem*>* items = outline ? outline->getItems() : nullptr)
            read_outline(document, *items, 1, out);
        out.titles.shrink_to_fit();
        out.entries.shrink_to_fit();
    } catch (...) {
        // Out of memory inside poppler: the document reads without its outline.
        out = OutlineEntries{};
    }
    return out;
}

// The outline to the caller once every page is read, with the pages its
// entries lead to; `refs` holds each page's object.
void report_outline(const OutlineEntries& outline, const std::vector<Ref>& refs, const Handing& handing, void* context,
                    pelunox_pdf_outline_fn on_outline)
{
    std::map<std::pair<int, int>, int> pages;
    for (size_t i = 0; i < refs.size(); ++i)
        if (refs[i] != Ref::INVALID())
            pages.emplace(std::pair(refs[i].num, refs[i].gen), static_cast<int>(i));
    for (const Entry& entry : outline.entries) {
        int page = entry.page;
        if (entry.ref != Ref::INVALID())
            if (auto found = pages.find({entry.ref.num, entry.ref.gen}); found != pages.end())
                page = found->second;
        on_outline(context, outline.titles.data() + entry.title_at, entry.title_size, entry.level, handing.place(page));
    }
}

// Tagged structure: elements nested at most this deep, and at most this
// many of them, are looked at.
constexpr int kStructDepth = 64;
constexpr size_t kStructElements = 500000;

int heading_level(StructElement::Type type)
{
    switch (type) {
    case StructElement::H:
    case StructElement::H1: return 1;
    case StructElement::H2: return 2;
    case StructElement::H3: return 3;
    case StructElement::H4: return 4;
    case StructElement::H5: return 5;
    case StructElement::H6: return 6;
    default: return 0;
    }
}

// The marked content within a heading element (and the elements inside
// it), at its level, on the page each lies on.
void note_content(const StructElement& element, int level, Ref page, TaggedHeadings& out, size_t& seen, int depth)
{
    for (unsigned i = 0; i < element.getNumChildren(); ++i) {
        const StructElement* child = element.getChild(static_cast<int>(i));
        if (!child || ++seen > kStructElements)
            return;
        Ref ref = page;
        if (Ref own; child->getPageRef(own))
            ref = own;
        if (child->isContent()) {
            if (!child->isObjectRef() && ref != Ref::INVALID())
                out.by_page[{ref.num, ref.gen}].emplace(child->getMCID(), level);
        } else if (depth < kStructDepth) {
            note_content(*child, level, ref, out, seen, depth + 1);
        }
    }
}

void find_headings(const StructElement& element, TaggedHeadings& out, size_t& seen, int depth)
{
    if (++seen > kStructElements || element.isContent())
        return;
    if (const int level = heading_level(element.getType())) {
        Ref page = Ref::INVALID();
        if (Ref own; element.getPageRef(own))
            page = own;
        note_content(element, level, page, out, seen, depth);
        return;
    }
    if (depth < kStructDepth)
        for (unsigned i = 0; i < element.getNumChildren(); ++i)
            if (const StructElement* child = element.getChild(static_cast<int>(i)))
                find_headings(*child, out, seen, depth + 1);
}

// Whether the document's content is tagged.
bool content_marked(PDFDoc& document)
{
    try {
        Catalog* catalog = document.getCatalog();
        return catalog && (catalog->getMarkInfo() & Catalog::markInfoMarked);
    } catch (...) {
        return false;  // out of memory inside poppler
    }
}

// The headings of a document whose content is tagged; none for another.
TaggedHeadings tagged_headings(PDFDoc& document)
{
    TaggedHeadings out;
    try {
        if (!content_marked(document))
            return out;
        const StructTreeRoot* root = document.getStructTreeRoot();
        size_t seen = 0;
        for (unsigned i = 0; root && i < root->getNumChildren(); ++i)
            if (const StructElement* element = root->getChild(static_cast<int>(i)))
                find_headings(*element, out, seen, 1);
    } catch (...) {
        // Out of memory inside poppler: the document reads without its tags.
        out.by_page.clear();
    }
    return out;
}

int extract(const Source& source, unsigned max_pages, void* context, pelunox_pdf_outline_fn on_outline,
            pelunox_pdf_page_fn on_page, pelunox_pdf_log_fn on_log, unsigned* pages)
{
    static std::once_flag once;
    std::call_once(once, [] {
        globalParams = std::make_unique<GlobalParams>();
        setErrorCallback(forward_message);
    });
    SinkScope scope(LogSink{context, on_log, nullptr});
    *pages = 0;
    if (source.size > size_t(INT_MAX))
        return PELUNOX_PDF_TOO_LARGE;
    std::unique_ptr<PDFDoc> document = load(source);
    if (!document->isOk())
        return document->getErrorCode() == errEncrypted ? PELUNOX_PDF_LOCKED : PELUNOX_PDF_LOAD_FAILED;
    const int count = document->getNumPages();
    *pages = count > 0 ? static_cast<unsigned>(count) : 0;
    if (*pages > max_pages)
        return PELUNOX_PDF_TOO_MANY_PAGES;
    const OutlineEntries outline = on_outline ? outline_of(*document) : OutlineEntries();
    const bool paired = two_readers(*pages);
    bool beside = paired && *pages >= 2 * kPagesPerWorker;
    // poppler reads a tagged document's whole structure at once, every
    // element with its attributes, on the first look: 50 ms for an 82-page
    // LibreOffice manual of 10,000 elements, half the time pdftotext takes
    // for it (pdftotext does not read it). A long document's is read here while the
    // readers read the first pages, each from a document of its own; the
    // pages they read meanwhile are told their headings as they are
    // delivered (TextDevice::defer_headings), and may be twice as many
    // pages ahead of it (PagePool::window). That manual then took 0.84 of
    // pdftotext's time where it took 1.04, for a peak of 21 to 23 MB
    // against 15 (the structure's elements are held while the readers'
    // documents are).
    const bool tags_beside = beside && *pages >= kTrimPages && content_marked(*document);
    TaggedHeadings headings = tags_beside ? TaggedHeadings() : tagged_headings(*document);
    std::atomic<bool> headings_known{false};
    // What poppler made to read the outline or the tagged structure (the
    // outline's items with their links, the structure's elements: about
    // 0.4 MiB for 2,000 entries) stays with the document as long as it
    // lives: a long document's pages are read from a document opened anew
    // (a short one's outline is short, and opening it again would take
    // longer than the reading of its pages does).
    if (!tags_beside && (!outline.empty() || !headings.by_page.empty()) && *pages >= kTrimPages) {
        document.reset();
        // What it held goes back to the system before the pages are read
        // (on a 2,000-entry outline the peak, in the first pages, was 0.3
        // MiB higher without).
        malloc_trim(0);
        if (!renew(document, source, *pages))
            return PELUNOX_PDF_LOAD_FAILED;
    }
    Source tagged = source;
    tagged.headings = headings.by_page.empty() && !tags_beside ? nullptr : &headings;
    if (tags_beside)
        tagged.headings_known = &headings_known;
    // The structure read beside the readers, on the document it was opened
    // with (what poppler said of it was said as it was opened), which then
    // goes.
    const auto read_tags = [&] {
        headings = tagged_headings(*document);
        headings_known.store(true, std::memory_order_release);
        document.reset();
    };
    std::vector<Ref> refs(outline.empty() ? 0 : *pages, Ref::INVALID());
    Handing handing;
    const int status =
        beside
            ? read_in_parallel(tags_beside ? nullptr
                                           : std::make_unique<DocumentReader>(std::move(document), tagged, *pages),
                               tagged, *pages, 0, context, on_page, on_log, refs, handing, nullptr, false, std::nullopt,
                               true, tags_beside ? std::function<void()>(read_tags) : nullptr)
            : read_short(std::move(document), tagged, *pages, paired, context, on_page, on_log, refs, handing, beside);
    // What a lone reader's document held (its text pages above all) goes
    // back before the caller lays the text out, which would otherwise
    // need its own memory beside it: on a 3-page report the peak was 0.15
    // MiB higher. Readers on threads of their own gave theirs back as they
    // ended. In a process that ends with the conversion the layout takes
    // those blocks again instead: giving them back (a few dozen calls to
    // the kernel, after a walk of every free block) and then taking fresh
    // pages for the layout took a small document's conversion half a
    // millisecond longer, about 4% of a one-page one's.
    if (!beside && !memory_kept.load(std::memory_order_relaxed))
        malloc_trim(0);
    // The count the pages read came to, as the tree holds them.
    *pages -= static_cast<unsigned>(handing.absent.size());
    if (status == PELUNOX_PDF_OK && !outline.empty())
        report_outline(outline, refs, handing, context, on_outline);
    return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pelunox_pdf_extract_4(const char* data, size_t size,
                                                                            unsigned max_pages, void* context,
                                                                            pelunox_pdf_outline_fn on_outline,
                                                                            pelunox_pdf_page_fn on_page,
                                                                            pelunox_pdf_log_fn on_log, unsigned* pages)
{
    return extract(Source{data, size, nullptr}, max_pages, context, on_outline, on_page, on_log, pages);
}

extern "C" __attribute__((visibility("default"))) void pelunox_pdf_keep_memory_4()
{
    memory_kept.store(true, std::memory_order_relaxed);
}

extern "C" __attribute__((visibility("default"))) int
pelunox_pdf_extract_file_4(int fd, size_t size, unsigned max_pages, void* context, pelunox_pdf_outline_fn on_outline,
                           pelunox_pdf_page_fn on_page, pelunox_pdf_log_fn on_log, unsigned* pages)
{
    *pages = 0;
    // poppler's file closes its descriptor: it gets a copy of the caller's.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return PELUNOX_PDF_UNREADABLE;
    const std::unique_ptr<GooFile> file = GooFile::open(own);
    return extract(Source{nullptr, size, file.get()}, max_pages, context, on_outline, on_page, on_log, pages);
}
