#pragma once
// The converter's entry points: a file or bytes in, Markdown out. Content
// decides the format before the extension does. Each conversion runs on one
// of a few conversion threads with 8 MiB stacks, the caller waiting, under
// the budget of conversion.hpp; a large one gives its freed heap back.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dedevi/error.hpp"
#include "dedevi/format.hpp"

namespace pelunox::dedevi {

// Only regular files of at most limits::max_input_bytes are read.
Expected<std::string> to_markdown(const std::filesystem::path& path);
Expected<std::string> to_markdown(std::string_view path);
// Strings convert to both forms above; these pick the text form.
inline Expected<std::string> to_markdown(const std::string& path) { return to_markdown(std::string_view(path)); }
inline Expected<std::string> to_markdown(const char* path) { return to_markdown(std::string_view(path)); }
Expected<std::string> to_markdown(const std::filesystem::path& path, const std::atomic<bool>* cancel);
// The file opened at `path`, whose format (when its content does not tell
// it) and name in messages `named` gives.
Expected<std::string> to_markdown_named(const char* path, const std::filesystem::path& named,
                                        const std::atomic<bool>* cancel);

Expected<std::string> to_markdown_bytes(std::string_view bytes, std::optional<Format> format);
Expected<std::string> to_markdown_bytes(std::string_view bytes, std::optional<Format> format,
                                        const std::atomic<bool>* cancel);

// Hands `work` to one of the conversion threads and returns at once, for a
// caller whose thread must not wait (an event loop's): a conversion that
// `work` calls runs in place there, and `work` tells its caller of the end
// itself. False, with `work` left as it was, when no conversion thread can
// be started.
bool post_to_conversion_thread(std::move_only_function<void()>& work);

// For a process that ends once its conversion is out (a command that
// converts one file): conversions no longer free the documents they built,
// nor the trees of the parts they read (conversion::leave_to_exit), whose
// many small pieces the process's end gives back at once, and the memory a
// PDF's reading freed stays with the heap. Not undone.
void keep_documents_until_exit();

// The given format, else the detected one.
Expected<Format> resolve_format(std::string_view bytes, std::optional<Format> format);
std::optional<Format> format_from_bytes(std::string_view bytes);

}  // namespace pelunox::dedevi
