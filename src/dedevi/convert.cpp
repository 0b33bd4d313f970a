#include "dedevi/convert.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "core/heap.hpp"
#include "core/per_process.hpp"
#include "dedevi/conversion.hpp"
#include "dedevi/formats/detect.hpp"
#include "dedevi/formats/dispatch.hpp"
#include "dedevi/formats/pdf/extractor.hpp"
#include "dedevi/package/ole.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "dedevi/shared/file_image.hpp"
#include "dedevi/shared/large_buffer.hpp"

namespace pelunox::dedevi {

namespace {

constexpr size_t kConversionStack = size_t(8) << 20;

// Conversions run on a few threads of their own, with 8 MiB stacks. Each
// thread allocates from a heap arena of its own, and an arena keeps some of
// what a large conversion freed in it even after malloc_trim (about 1.7 MiB
// here): run on whichever thread called, a manager grew by that much for
// each of the blocking pool's threads, and by the peak of each conversion
// before the trim. A few threads bound both.
constexpr int kConversionThreads = 4;

class ConversionThreads {
public:
    // Runs `work` on one of the threads and waits for it; in place on a
    // conversion thread already (a conversion inside a conversion).
    void run(const std::function<void()>& work)
    {
        if (on_conversion_thread || main_thread_will_do()) {
            work();
            return;
        }
        bool done = false;
        std::condition_variable finished;
        std::move_only_function<void()> job = [&] {
            work();
            std::lock_guard lock(mutex_);
            done = true;
            finished.notify_one();
        };
        if (!post(job)) {
            // No thread to be had: the caller's own stack.
            work();
            return;
        }
        std::unique_lock lock(mutex_);
        finished.wait(lock, [&] { return done; });
    }

    // Queues `work` for one of the threads; false, `work` untouched, when
    // there is none and none can be started.
    bool post(std::move_only_function<void()>& work)
    {
        {
            std::lock_guard lock(mutex_);
            if (!start_thread_if_needed())
                return false;
            queue_.push_back(std::move(work));
        }
        wake_.notify_one();
        return true;
    }

private:
    // The main thread of a process allocates from the main heap, whose
    // freed memory goes back to the system as any other's, and its stack
    // grows to the stack limit: where that is no less than a conversion
    // thread's, a conversion called there (a command that converts one
    // file) runs in place, without a thread and a heap arena to start.
    static bool main_thread_will_do()
    {
        static const bool big_stack = [] {
            struct rlimit limit {};
            return getrlimit(RLIMIT_STACK, &limit) == 0 &&
                   (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kConversionStack);
        }();
        return big_stack && gettid() == getpid();
    }

    // Under the lock: a thread is started while there are fewer than the
    // limit and none is idle.
    bool start_thread_if_needed()
    {
        if (threads_ >= kConversionThreads || idle_ > int(queue_.size()))
            return threads_ > 0;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kConversionStack);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const bool started = pthread_create(&thread, &attr, &ConversionThreads::main, this) == 0;
        pthread_attr_destroy(&attr);
        if (started)
            ++threads_;
        return threads_ > 0;
    }

    static void* main(void* self)
    {
        on_conversion_thread = true;
        static_cast<ConversionThreads*>(self)->serve();
        return nullptr;
    }

    void serve()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [&] { return !queue_.empty(); });
            --idle_;
            std::move_only_function<void()> job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // what it held goes before the thread waits again
            lock.lock();
        }
    }

    static thread_local bool on_conversion_thread;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> queue_;
    int threads_ = 0;
    int idle_ = 0;
};

thread_local bool ConversionThreads::on_conversion_thread = false;

void run_on_big_stack(const std::function<void()>& work) { per_process<ConversionThreads>().run(work); }

// What a conversion other than a PDF's grows the heap by at once, in a
// process that ends with it (see convert below): 16 MiB held the table of
// 4,700 cells whole, which then never handed its top back to the system
// between two large blocks.
constexpr size_t kHeapAhead = size_t(16) << 20;

// A process that ends with its conversion touches each of its pages once,
// for the first time, and a huge page's first touch is a gamble there
// (prefer_small_pages): an office file of 1.7 MB of XML converted in 13 ms
// in 2 MiB pages, 19 ms in 4 KiB pages, and 45 to 60 ms in the runs whose
// huge pages the host had taken back. A PDF's reader keeps to its own
// choice.
void prefer_small_pages_until_exit()
{
    if (conversion::leaves_memory_to_exit())
        prefer_small_pages();
}

Expected<std::string> convert(std::string_view bytes, std::optional<Format> format)
{
    Format chosen = TRY(resolve_format(bytes, format));
    if (chosen == Format::Pdf)
        return pdf::to_markdown(bytes);
    const bool kept = conversion::leaves_memory_to_exit();
    if (kept) {
        prefer_small_pages();
        grow_heap_ahead(kHeapAhead);
    }
    Document document = TRY(formats::parse(bytes, chosen));
    auto markdown = markdown::document_to_markdown_checked(document);
    if (kept)
        new Document(std::move(document));  // left to the process's end
    return markdown;
}

ConvertError io_error() { return ConvertError::io(std::error_code(errno, std::generic_category())); }

// An open regular file of at most limits::max_input_bytes.
struct OpenFile {
    int fd = -1;
    size_t size = 0;

    explicit OpenFile(int descriptor) : fd(descriptor) {}
    OpenFile(OpenFile&& o) noexcept : fd(std::exchange(o.fd, -1)), size(o.size) {}
    OpenFile& operator=(OpenFile&&) = delete;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

Expected<OpenFile> open_regular_file(const char* path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return failure(io_error());
    OpenFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failure(io_error());
    if (!S_ISREG(st.st_mode))
        return failure(ConvertError::unsupported("not a regular file"));
    if (static_cast<uint64_t>(st.st_size) > limits::max_input_bytes)
        return failure(ConvertError::resource_limit(
            "max_input_bytes", fmt::format("file has {} bytes, more than {}", st.st_size, limits::max_input_bytes)));
    file.size = static_cast<size_t>(st.st_size);
    return file;
}

// A PDF of at most this many bytes is read whole: from the file poppler
// reads 256 bytes at a time, each a call to the kernel (about 520 for a
// one-page poster of 140 KB, a fortieth of the command's time). A larger
// one is read by poppler as it needs it, without a copy in memory: read
// whole, a manual of 2.4 MB took 2.7 MiB more at its peak (a tenth more)
// for an eighth less time.
constexpr size_t kPdfReadWhole = size_t(1) << 20;

// A zip package of more than this many bytes is read as its reader asks
// for its parts (see FileImage), a smaller one whole at once. A manual's
// screenshots are most of its bytes and no part of its Markdown: read whole,
// an ODF manual of 1.1 MB of text with 40 MB of pictures took 100 ms
// against 15 ms without them, nine tenths of it copying pictures.
constexpr size_t kZipReadWhole = size_t(1) << 20;

// The formats whose readers read a zip package through dedevi::Package, and
// so only its parts they ask for; a workbook's reader takes the bytes whole.
bool reads_parts_of_a_package(std::optional<Format> format)
{
    return format == Format::Docx || format == Format::Pptx || format == Format::Epub || format == Format::Odt ||
           format == Format::Ods || format == Format::Odp;
}

// Up to `size` bytes from `offset` on; fewer where the file ends.
Expected<size_t> read_at(const OpenFile& file, char* into, size_t size, size_t offset)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(file.fd, into + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(io_error());
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

Expected<LargeBuffer> read_whole(const OpenFile& file)
{
    LargeBuffer bytes;
    if (!bytes.allocate(file.size))
        return failure(ConvertError::resource_limit("memory", "the conversion ran out of memory"));
    bytes.shrink(TRY(read_at(file, bytes.data(), file.size, 0)));  // a file that shrank meanwhile
    return bytes;
}

// A conversion that built this much (cells of its tables, bytes of text),
// or that saw the process grow by the bytes while it ran, leaves its heap
// behind when it ends: hundreds of MiB for a small file that names a cell
// millions of times, or for a document of many short paragraphs whose text
// is small.
constexpr uint64_t kLargeCells = 100000;
constexpr uint64_t kLargeBytes = uint64_t(8) << 20;

// Gives the freed heap of a large conversion back to the system. Conversions
// run on a few threads, each allocating from an arena of its own, and an
// arena keeps what was freed in it for the next allocation of its thread:
// without this a manager grew by the peak of every large document it read,
// and stayed there. malloc_trim releases the whole free pages of every
// arena; it walks them all, so a small conversion does not pay for it.
//
// malloc_trim leaves alone the free space at the top of a thread's arena,
// though, which after a conversion can be the whole of its last heap (tens
// of MiB, when the conversion's last small blocks were freed into the
// arena's fast lists and merged only by the trim itself). A thread's arena
// gives its top back when a block of 64 KiB or more is freed in it: one
// such block, taken here and freed, does that for the conversion's own.
void give_back_heap(const conversion::Budget& budget, bool always)
{
    if (!always && budget.cells_charged() < kLargeCells && budget.bytes_charged() < kLargeBytes &&
        budget.shared_seen() < kLargeBytes)
        return;
    malloc_trim(0);
    // Volatile, or the compiler drops the pair as doing nothing.
    void* volatile block = std::malloc(size_t(96) << 10);
    std::free(block);
}

// Runs a conversion under its budget, with an 8 MiB stack, nothing escaping.
// It shares the memory bound with the other conversions running at once: a
// run that the oldest of them told to start again gives back what it built
// and runs again once there is room.
Expected<std::string> run_conversion(const std::function<Expected<std::string>()>& work,
                                     const std::atomic<bool>* cancel)
{
    Expected<std::string> result = failure(ConvertError::unsupported("conversion did not run"));
    run_on_big_stack([&] {
        conversion::Budget budget(cancel);
        for (;;) {
            if (auto joined = budget.join(); !joined) {
                result = failure(std::move(joined.error()));
                return;
            }
            try {
                result = work();
            } catch (const std::bad_alloc&) {
                result = failure(ConvertError::resource_limit("memory", "the conversion ran out of memory"));
            } catch (const std::exception& e) {
                // Nothing may escape the conversion thread.
                result = failure(ConvertError::malformed(std::string("conversion failed: ") + e.what()));
            }
            const bool again = budget.evicted();
            if (again)
                result = failure(ConvertError::unsupported("conversion did not run"));  // its text goes too
            give_back_heap(budget, again);
            // Its share goes back once its heap has.
            budget.leave();
            if (!again)
                return;
            budget.restart();
        }
    });
    return result;
}

}  // namespace

std::optional<Format> format_from_bytes(std::string_view bytes) { return detect::from_bytes(bytes); }

void keep_documents_until_exit()
{
    conversion::leave_memory_to_exit();
    pdf::keep_memory_until_exit();
}

bool post_to_conversion_thread(std::move_only_function<void()>& work)
{
    return per_process<ConversionThreads>().post(work);
}

Expected<Format> resolve_format(std::string_view bytes, std::optional<Format> format)
{
    if (format)
        return *format;
    if (auto detected = detect::from_bytes(bytes))
        return *detected;
    return failure(ConvertError::unsupported("unrecognized file content: name the format explicitly"));
}

Expected<std::string> to_markdown_bytes(std::string_view bytes, std::optional<Format> format,
                                        const std::atomic<bool>* cancel)
{
    return run_conversion([&] { return convert(bytes, format); }, cancel);
}

Expected<std::string> to_markdown_bytes(std::string_view bytes, std::optional<Format> format)
{
    return to_markdown_bytes(bytes, format, nullptr);
}

namespace {

// The formats whose readers read a compound file's sectors as they need
// them; another reader of compound files takes the bytes whole.
bool reads_sectors_of_a_compound_file(std::optional<Format> format)
{
    return format == Format::Doc || format == Format::Ppt || format == Format::Spreadsheet;
}

// The file converted through an image of it that its reader fills as it
// asks (see FileImage), when the format found through the image is one
// `reads_as_needed` names; nothing otherwise, for a reader of the whole.
template <typename AsPath>
std::optional<Expected<std::string>> convert_as_read(const OpenFile& file, std::string_view head, const AsPath& as_path,
                                                     bool (*reads_as_needed)(std::optional<Format>),
                                                     const std::atomic<bool>* cancel)
{
    FileImage image(file.fd, file.size);
    if (!image.allocate(head))
        return Expected<std::string>(
            failure(ConvertError::resource_limit("memory", "the conversion ran out of memory")));
    std::optional<Format> format;
    {
        const FileImage::Lend lent(image);
        format = detect::from_bytes(image.bytes());
    }
    if (!format)
        format = format_from_path(as_path());
    if (!reads_as_needed(format))
        return std::nullopt;
    return run_conversion(
        [&] {
            const FileImage::Lend lent(image);
            return convert(image.bytes(), format);
        },
        cancel);
}

// The file at `path`. `as_path` gives it as a std::filesystem::path, which
// only the formats other than PDF need (their extension, the message when
// none fits): a PDF's conversion runs none of std::filesystem's code.
template <typename AsPath>
Expected<std::string> convert_file(const char* path, const AsPath& as_path, const std::atomic<bool>* cancel)
{
    const OpenFile file = TRY(open_regular_file(path));
    // A PDF (found by its header alone, before any other format) is read by
    // poppler from the file as it needs it, without a copy in memory; a
    // small one is read whole at once and poppler reads it from memory.
    char head[1024];
    const size_t head_size = TRY(read_at(file, head, std::min(sizeof head, file.size), 0));
    if (head_size > 4 && pdf::has_pdf_header(std::string_view(head, head_size))) {
        if (file.size > kPdfReadWhole)
            return run_conversion([&] { return pdf::to_markdown_file(file.fd, file.size); }, cancel);
        const LargeBuffer whole = TRY(read_whole(file));
        return run_conversion([&] { return pdf::to_markdown(whole.view()); }, cancel);
    }
    // A compound file's readers read the sectors they need from the file
    // (see FileImage): a Word document, a deck or a workbook; a large zip
    // package's readers the parts they need. Any other reader takes the
    // file's bytes as they are, whole.
    prefer_small_pages_until_exit();
    const std::string_view head_read(head, head_size);
    if (head_size >= 8 && ole::has_signature(head_read))
        if (auto converted = convert_as_read(file, head_read, as_path, reads_sectors_of_a_compound_file, cancel))
            return std::move(*converted);
    if (file.size > kZipReadWhole && head_read.starts_with("PK\x03\x04"))
        if (auto converted = convert_as_read(file, head_read, as_path, reads_parts_of_a_package, cancel))
            return std::move(*converted);
    LargeBuffer whole = TRY(read_whole(file));
    const std::string_view bytes = whole.view();
    std::optional<Format> format = detect::from_bytes(bytes);
    if (!format)
        format = format_from_path(as_path());
    if (!format)
        return failure(ConvertError::unsupported("unrecognized file content and extension: " + as_path().string()));
    return run_conversion([&] { return convert(bytes, format); }, cancel);
}

}  // namespace

Expected<std::string> to_markdown(const std::filesystem::path& path, const std::atomic<bool>* cancel)
{
    return convert_file(
        path.c_str(), [&]() -> const std::filesystem::path& { return path; }, cancel);
}

Expected<std::string> to_markdown(const std::filesystem::path& path) { return to_markdown(path, nullptr); }

Expected<std::string> to_markdown_named(const char* path, const std::filesystem::path& named,
                                        const std::atomic<bool>* cancel)
{
    return convert_file(
        path, [&]() -> const std::filesystem::path& { return named; }, cancel);
}

Expected<std::string> to_markdown(std::string_view path)
{
    const std::string text(path);
    return convert_file(
        text.c_str(), [&] { return std::filesystem::path(text); }, nullptr);
}

}  // namespace pelunox::dedevi
