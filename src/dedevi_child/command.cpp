// The converter's command: one file to Markdown on standard output. The
// manager converts every file from outside with it, each in a process of
// its own (convert.hpp), so that a converter fault ends that conversion
// only; benchmarks time whole commands with it beside other converters
// (bench/dedevi/compare_pandoc.sh).

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd_write.hpp"
#include "dedevi/convert.hpp"
#include "dedevi_child/command.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
// The sanitizers reserve terabytes of address space for their shadow: a
// bound on it would stop every run.
constexpr bool kAddressSpaceBounded = !kSanitized;

int usage(const char* self)
{
    std::fprintf(stderr, "usage: %s [--memory-limit BYTES] [--name NAME] [--] <document>\n", self);
    return pelunox::dedevi_child::kUsage;
}

[[noreturn]] void out_of_memory()
{
    static constexpr char text[] = "the conversion ran out of memory\n";
    [[maybe_unused]] auto written = ::write(2, text, sizeof text - 1);
    _exit(pelunox::dedevi_child::kOutOfMemory);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string_view document;
    // The document's own name, for its format, when it is opened by another
    // (a descriptor handed over).
    std::optional<std::string_view> name;
    unsigned long long memory_limit = 0;
    int k = 1;
    for (; k < argc; ++k) {
        const std::string_view arg = argv[k];
        if (arg == "--memory-limit" && k + 1 < argc) {
            char* end = nullptr;
            memory_limit = std::strtoull(argv[++k], &end, 10);
            if (!end || *end != '\0' || memory_limit == 0)
                return usage(argv[0]);
        } else if (arg == "--name" && k + 1 < argc) {
            name = argv[++k];
        } else if (arg == "--") {
            ++k;
            break;
        } else if (arg.starts_with("--")) {
            return usage(argv[0]);
        } else {
            break;
        }
    }
    if (k + 1 != argc)
        return usage(argv[0]);
    document = argv[k];
    if (memory_limit > 0 && kAddressSpaceBounded) {
        const rlimit bound{memory_limit, memory_limit};
        if (::setrlimit(RLIMIT_AS, &bound) != 0) {
            std::fprintf(stderr, "%s: the memory limit could not be set: %s\n", argv[0], std::strerror(errno));
            return pelunox::dedevi_child::kUsage;
        }
    }
    // Memory that cannot be had ends the command with its own exit code,
    // on whichever thread asked for it.
    std::set_new_handler(out_of_memory);
    // The process ends with the conversion: what it built is left to that.
    // A sanitized build frees it, so that its leak check sees the rest.
    if (!kSanitized)
        pelunox::dedevi::keep_documents_until_exit();
    auto markdown =
        name ? pelunox::dedevi::to_markdown_named(std::string(document).c_str(), std::filesystem::path(*name), nullptr)
             : pelunox::dedevi::to_markdown(document);
    if (!markdown) {
        std::fprintf(stderr, "%s\n", markdown.error().display().c_str());
        return pelunox::dedevi_child::kConversionFailed;
    }
    // Written straight to the descriptor, without stdio: its buffer, the
    // first block asked for after the conversion freed its own, made the
    // C library sort all of those first (a tenth of a small docx's run).
    const bool written = pelunox::write_all(1, *markdown);
    // Once the output is out the command is done. Returning would run the
    // teardown of every library the process loaded (poppler and the dozen
    // libraries under it, the C++ runtime): nothing of it is needed, and
    // the code of each library's teardown lies apart from the code that
    // ran, so it kept about 400 KiB more in memory than the conversion
    // itself needed, and took time.
    // An output that could not be written all the same fails the command.
    if (!written) {
        std::fprintf(stderr, "%s: the output could not be written\n", argv[0]);
        _exit(pelunox::dedevi_child::kConversionFailed);
    }
    _exit(pelunox::dedevi_child::kConverted);
}
