// libpelunox-pdf.so: poppler-cpp behind the C interface of abi.h. Words
// come from poppler's text list (its reading order) with their font sizes;
// poppler's messages go to the caller's log function of this thread.

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "dedevi/formats/pdf/abi.h"

namespace {

struct LogSink {
    void* context = nullptr;
    pelunox_pdf_log_fn log = nullptr;
};

thread_local LogSink current_sink;

void forward_message(const std::string& message, void*)
{
    if (current_sink.log)
        current_sink.log(current_sink.context, message.c_str());
}

struct SinkScope {
    LogSink previous;
    SinkScope(void* context, pelunox_pdf_log_fn log) : previous(current_sink) { current_sink = {context, log}; }
    ~SinkScope() { current_sink = previous; }
};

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
    SinkScope scope(context, on_log);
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
    std::vector<pelunox_pdf_word> words;
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        words.clear();
        texts.clear();
        std::unique_ptr<poppler::page> page(document->create_page(i));
        if (page) {
            std::vector<poppler::text_box> boxes = page->text_list(poppler::page::text_list_include_font);
            texts.reserve(boxes.size());
            for (const auto& box : boxes) {
                poppler::byte_array utf8 = box.text().to_utf8();
                texts.emplace_back(utf8.begin(), utf8.end());
            }
            words.reserve(boxes.size());
            for (size_t k = 0; k < boxes.size(); ++k) {
                const poppler::rectf r = boxes[k].bbox();
                words.push_back({texts[k].data(), texts[k].size(), r.x(), r.y(), r.width(), r.height(),
                                 boxes[k].has_font_info() ? boxes[k].get_font_size() : 0.0,
                                 boxes[k].has_space_after() ? 1 : 0});
            }
        }
        if (on_page(context, static_cast<unsigned>(i), words.data(), words.size()) != 0)
            return PELUNOX_PDF_STOPPED;
    }
    return PELUNOX_PDF_OK;
}
