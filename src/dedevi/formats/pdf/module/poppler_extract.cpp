// libpelunox-pdf.so: poppler-cpp behind the C interface of abi.h. Words
// come from poppler's text list (its reading order) with their font sizes;
// poppler's messages go to the caller's log function.
//
// Long documents are read by a few threads, each with its own poppler
// document over the same bytes (poppler documents are not shared between
// threads). Pages are handed out in order and delivered to the caller in
// order on the calling thread, at most a window of pages ahead of it; the
// messages poppler gave while reading a page are delivered with it, so the
// caller's functions only ever run on its own thread.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "core/text/utf8.hpp"
#include "dedevi/formats/pdf/abi.h"

namespace {

constexpr unsigned kMaxWorkers = 4;
constexpr unsigned kPagesPerWorker = 16;  // fewer pages than this per thread: not worth a document
constexpr unsigned kWindow = 32;          // pages read ahead of the caller
constexpr size_t kKeptMessages = 32;      // poppler's messages kept per page read on a worker

// Where poppler's messages on this thread go: the caller's log function,
// or the page a worker is reading (kept for delivery), or nowhere.
struct LogSink {
    void* context = nullptr;
    pelunox_pdf_log_fn log = nullptr;
    std::vector<std::string>* kept = nullptr;
};

thread_local LogSink current_sink;

void forward_message(const std::string& message, void*)
{
    const LogSink sink = current_sink;
    if (sink.kept) {
        if (sink.kept->size() < kKeptMessages)
            sink.kept->push_back(message);
    } else if (sink.log) {
        sink.log(sink.context, message.c_str());
    }
}

struct SinkScope {
    LogSink previous;
    explicit SinkScope(LogSink sink) : previous(current_sink) { current_sink = sink; }
    ~SinkScope() { current_sink = previous; }
    SinkScope(const SinkScope&) = delete;
    SinkScope& operator=(const SinkScope&) = delete;
};

// poppler's UTF-16 to UTF-8 without its per-string converter set-up; a lone
// surrogate becomes U+FFFD.
void append_utf8(const poppler::ustring& text, std::string& out)
{
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            const bool paired = c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
            c = paired ? 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00) : 0xFFFD;
        }
        pelunox::utf8_append(out, c);
    }
}

bool bold_font(std::string name)
{
    for (char& c : name)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return name.find("bold") != std::string::npos || name.find("black") != std::string::npos ||
           name.find("heavy") != std::string::npos;
}

// The words of one page; the texts sit end to end in one string, and the
// words point into it once the page has reached its reader (a move of a
// short string moves its characters).
struct PageWords {
    std::string texts;
    std::vector<size_t> offsets;
    std::vector<pelunox_pdf_word> words;
    std::vector<std::string> messages;  // poppler's, read on a worker
    bool ready = false;

    void read(poppler::document& document, int index)
    {
        std::unique_ptr<poppler::page> page(document.create_page(index));
        if (!page)
            return;
        const std::vector<poppler::text_box> boxes = page->text_list(poppler::page::text_list_include_font);
        words.reserve(boxes.size());
        offsets.reserve(boxes.size() + 1);
        for (const auto& box : boxes) {
            offsets.push_back(texts.size());
            append_utf8(box.text(), texts);
            const poppler::rectf r = box.bbox();
            const bool font = box.has_font_info();
            words.push_back({nullptr, 0, r.x(), r.y(), r.width(), r.height(), font ? box.get_font_size() : 0.0,
                             box.has_space_after() ? 1 : 0, font && bold_font(box.get_font_name(0)) ? 1 : 0});
        }
        offsets.push_back(texts.size());
    }

    int hand_over(unsigned index, void* context, pelunox_pdf_page_fn on_page)
    {
        for (size_t k = 0; k < words.size(); ++k) {
            words[k].text = texts.data() + offsets[k];
            words[k].text_size = offsets[k + 1] - offsets[k];
        }
        return on_page(context, index, words.data(), words.size());
    }
};

unsigned usable_cpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned worker_count(unsigned pages)
{
    return std::clamp(std::min(usable_cpus(), pages / kPagesPerWorker), 1u, kMaxWorkers);
}

// Pages shared out to workers; the caller takes them in order.
class PagePool {
public:
    PagePool(unsigned count) : pages_(count) {}

    // A worker's loop over its own document.
    void work(poppler::document& document)
    {
        for (;;) {
            const unsigned index = next_.fetch_add(1);
            if (index >= pages_.size())
                return;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || index < delivered_ + kWindow; });
                if (stop_)
                    return;
            }
            PageWords page;
            try {
                SinkScope keep(LogSink{nullptr, nullptr, &page.messages});
                page.read(document, static_cast<int>(index));
            } catch (...) {
                page = PageWords{};  // out of memory inside poppler: the page reads as empty
            }
            page.ready = true;
            std::lock_guard lock(mutex_);
            pages_[index] = std::move(page);
            changed_.notify_all();
        }
    }

    // The caller's side: waits for page `index`, hands it over and frees it.
    bool deliver(unsigned index, void* context, pelunox_pdf_page_fn on_page, pelunox_pdf_log_fn on_log)
    {
        PageWords page;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return pages_[index].ready; });
            page = std::move(pages_[index]);
        }
        for (const auto& message : page.messages)
            on_log(context, message.c_str());
        const bool go_on = page.hand_over(index, context, on_page) == 0;
        std::lock_guard lock(mutex_);
        delivered_ = index + 1;
        stop_ = !go_on;
        changed_.notify_all();
        return go_on;
    }

    void stop()
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }

private:
    std::vector<PageWords> pages_;
    std::atomic<unsigned> next_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned delivered_ = 0;
    bool stop_ = false;
};

int read_serially(poppler::document& document, unsigned count, void* context, pelunox_pdf_page_fn on_page)
{
    for (unsigned i = 0; i < count; ++i) {
        PageWords page;
        page.read(document, static_cast<int>(i));
        if (page.hand_over(i, context, on_page) != 0)
            return PELUNOX_PDF_STOPPED;
    }
    return PELUNOX_PDF_OK;
}

int read_in_parallel(std::unique_ptr<poppler::document> first, const char* data, int size, unsigned count,
                     unsigned workers, void* context, pelunox_pdf_page_fn on_page, pelunox_pdf_log_fn on_log)
{
    PagePool pool(count);
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<poppler::document>> documents;
    documents.push_back(std::move(first));
    {
        // The first load reported whatever poppler had to say about the file.
        SinkScope quiet(LogSink{});
        for (unsigned w = 1; w < workers; ++w) {
            std::unique_ptr<poppler::document> more(poppler::document::load_from_raw_data(data, size));
            if (!more || more->is_locked() || more->pages() != static_cast<int>(count))
                break;
            documents.push_back(std::move(more));
        }
    }
    for (auto& document : documents)
        threads.emplace_back([&pool, &document] { pool.work(*document); });
    int status = PELUNOX_PDF_OK;
    for (unsigned i = 0; i < count; ++i)
        if (!pool.deliver(i, context, on_page, on_log)) {
            status = PELUNOX_PDF_STOPPED;
            break;
        }
    pool.stop();
    for (auto& thread : threads)
        thread.join();
    return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pelunox_pdf_extract(const char* data, size_t size,
                                                                       unsigned max_pages, void* context,
                                                                       pelunox_pdf_page_fn on_page,
                                                                       pelunox_pdf_log_fn on_log, unsigned* pages)
{
    static const bool installed = [] {
        poppler::set_debug_error_function(forward_message, nullptr);
        return true;
    }();
    (void)installed;
    SinkScope scope(LogSink{context, on_log, nullptr});
    *pages = 0;
    if (size > size_t(INT_MAX))
        return PELUNOX_PDF_TOO_LARGE;
    std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(data, static_cast<int>(size)));
    if (!document)
        return PELUNOX_PDF_LOAD_FAILED;
    if (document->is_locked())
        return PELUNOX_PDF_LOCKED;
    const int count = document->pages();
    *pages = count > 0 ? static_cast<unsigned>(count) : 0;
    if (*pages > max_pages)
        return PELUNOX_PDF_TOO_MANY_PAGES;
    const unsigned workers = worker_count(*pages);
    if (workers <= 1)
        return read_serially(*document, *pages, context, on_page);
    return read_in_parallel(std::move(document), data, static_cast<int>(size), *pages, workers, context, on_page,
                            on_log);
}
