#include "dedevi/convert.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <new>

#include <fmt/format.h>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/detect.hpp"
#include "dedevi/formats/dispatch.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "dedevi/shared/large_buffer.hpp"

namespace pelunox::dedevi {

namespace {

constexpr size_t kConversionStack = size_t(8) << 20;
// Less than this short of the full stack still runs in place: a thread's
// 8 MiB stack, less what the caller has used of it so far.
constexpr size_t kStackSlack = size_t(512) << 10;

// The stack left below this frame on the calling thread, 0 when unknown.
size_t stack_left()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return 0;
    void* low = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
    pthread_attr_destroy(&attr);
    if (!known)
        return 0;
    const char here = 0;
    const auto top = reinterpret_cast<uintptr_t>(&here), bottom = reinterpret_cast<uintptr_t>(low);
    return top > bottom ? top - bottom : 0;
}

// Runs `work` with an 8 MiB stack: on the calling thread when it has that
// much left (a thread of its own costs a wake-up of the scheduler, as much
// as a whole small conversion on a busy machine), else on a thread of its
// own, waiting for it.
void run_on_big_stack(const std::function<void()>& work)
{
    if (stack_left() >= kConversionStack - kStackSlack) {
        work();
        return;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConversionStack);
    pthread_t thread;
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    if (pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work)) != 0) {
        pthread_attr_destroy(&attr);
        work();  // no thread to be had: the caller's own stack
        return;
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

Expected<std::string> convert(std::string_view bytes, std::optional<Format> format)
{
    Format chosen = TRY(resolve_format(bytes, format));
    if (chosen == Format::Pdf)
        return pdf::to_markdown(bytes);
    Document document = TRY(formats::parse(bytes, chosen));
    return markdown::document_to_markdown_checked(document);
}

Expected<LargeBuffer> read_regular_file(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return failure(ConvertError::io(std::error_code(errno, std::generic_category())));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failure(ConvertError::io(std::error_code(errno, std::generic_category())));
    if (!S_ISREG(st.st_mode))
        return failure(ConvertError::unsupported("not a regular file"));
    if (static_cast<uint64_t>(st.st_size) > limits::max_input_bytes)
        return failure(ConvertError::resource_limit(
            "max_input_bytes", fmt::format("file has {} bytes, more than {}", st.st_size, limits::max_input_bytes)));
    LargeBuffer bytes;
    const size_t size = static_cast<size_t>(st.st_size);
    if (!bytes.allocate(size))
        return failure(ConvertError::resource_limit("memory", "the conversion ran out of memory"));
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, bytes.data() + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(ConvertError::io(std::error_code(errno, std::generic_category())));
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    bytes.shrink(got);  // a file that shrank meanwhile
    return bytes;
}

}  // namespace

std::optional<Format> format_from_bytes(std::string_view bytes) { return detect::from_bytes(bytes); }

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
    Expected<std::string> result = failure(ConvertError::unsupported("conversion did not run"));
    run_on_big_stack([&] {
        conversion::Budget budget(cancel);
        try {
            result = convert(bytes, format);
        } catch (const std::bad_alloc&) {
            result = failure(ConvertError::resource_limit("memory", "the conversion ran out of memory"));
        } catch (const std::exception& e) {
            // Nothing may escape the conversion thread.
            result = failure(ConvertError::malformed(std::string("conversion failed: ") + e.what()));
        }
    });
    return result;
}

Expected<std::string> to_markdown_bytes(std::string_view bytes, std::optional<Format> format)
{
    return to_markdown_bytes(bytes, format, nullptr);
}

Expected<std::string> to_markdown(const std::filesystem::path& path, const std::atomic<bool>* cancel)
{
    LargeBuffer file = TRY(read_regular_file(path));
    const std::string_view bytes = file.view();
    std::optional<Format> format = detect::from_bytes(bytes);
    if (!format)
        format = format_from_path(path);
    if (!format)
        return failure(ConvertError::unsupported("unrecognized file content and extension: " + path.string()));
    return to_markdown_bytes(bytes, format, cancel);
}

Expected<std::string> to_markdown(const std::filesystem::path& path) { return to_markdown(path, nullptr); }

Expected<std::string> to_markdown(std::string_view path) { return to_markdown(std::filesystem::path(path), nullptr); }

}  // namespace pelunox::dedevi
