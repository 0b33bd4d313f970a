#pragma once
// The plain C interface between the converter and libpelunox-pdf.so, the
// library that holds poppler and is opened on the first PDF: the
// document's outline (bookmarks), words with their boxes and font sizes
// and the straight rules drawn beside them (a table's cell borders), page
// by page, and poppler's own messages.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct pelunox_pdf_word {
    const char* text;  // UTF-8, not terminated
    size_t text_size;
    double x, y, width, height;  // points, y growing downwards
    double font_size;            // 0 when the font is unknown
    int space_after;
    int bold;  // the font's name says bold, semibold, black or heavy
    int monospace;  // the font is of fixed width (its flags or its name say so)
    // In a tagged document, the level (1 to 6) of the heading element whose
    // content it is; 0 for none.
    int heading;
};

// A horizontal (y0 == y1) or vertical (x0 == x1) rule the page draws:
// a stroked straight line, an edge of a stroked rectangle, or a filled
// rectangle at most a few points thin, along its middle. Points, y
// growing downwards, x0 <= x1 and y0 <= y1.
struct pelunox_pdf_rule {
    double x0, y0, x1, y1;
};

// Returns nonzero to stop the extraction (cancelled or out of time).
typedef int (*pelunox_pdf_page_fn)(void* context, unsigned page, const struct pelunox_pdf_word* words, size_t count,
                                   const struct pelunox_pdf_rule* rules, size_t rule_count);
typedef void (*pelunox_pdf_log_fn)(void* context, const char* text);
// One entry of the outline, called for every entry in document order
// after the last page: its title (UTF-8, not terminated), its depth (1
// for the top entries) and the 0-based page it leads to, -1 when it leads
// to no page of the document.
typedef void (*pelunox_pdf_outline_fn)(void* context, const char* title, size_t title_size, unsigned level, int page);

enum pelunox_pdf_status {
    PELUNOX_PDF_OK = 0,
    PELUNOX_PDF_LOAD_FAILED = 1,  // poppler refused the bytes
    PELUNOX_PDF_LOCKED = 2,       // encrypted, no password given
    PELUNOX_PDF_STOPPED = 3,      // a page callback asked to stop
    PELUNOX_PDF_TOO_LARGE = 4,    // more bytes than poppler takes
    PELUNOX_PDF_TOO_MANY_PAGES = 5,  // more pages than `max_pages`; none read
    PELUNOX_PDF_UNREADABLE = 6       // the file could not be read (errno is set)
};

// Extracts every page in order and then the outline; `pages` receives the
// page count.
typedef int (*pelunox_pdf_extract_fn)(const char* data, size_t size, unsigned max_pages, void* context,
                                      pelunox_pdf_outline_fn on_outline, pelunox_pdf_page_fn on_page,
                                      pelunox_pdf_log_fn on_log, unsigned* pages);
// The same over the first `size` bytes of the open file `fd`, which poppler
// reads as it needs them (the descriptor stays the caller's).
typedef int (*pelunox_pdf_extract_file_fn)(int fd, size_t size, unsigned max_pages, void* context,
                                           pelunox_pdf_outline_fn on_outline, pelunox_pdf_page_fn on_page,
                                           pelunox_pdf_log_fn on_log, unsigned* pages);

// For a process that ends once its conversion is out (the converter's
// command): the library no longer gives back to the system, after a short
// document, the memory its reading freed, nor takes apart the document it
// read on the calling thread; the layout that follows takes the freed
// blocks again, and the process's end gives back all of it at once. Not
// undone.
typedef void (*pelunox_pdf_keep_memory_fn)(void);

// Where the library holds its own copy of ICU's functions that need no
// data of ICU's: that table (a pelunox::dedevi::icu_lib::Basic, whose
// members are ICU's C functions), for the rest of the process. Optional: a
// library built where ICU's static library is not installed has none.
typedef const void* (*pelunox_pdf_unicode_fn)(void);

// Named for the interface's version: a library left from before the
// pages carried their rules is refused when it is opened instead of
// called wrong.
#define PELUNOX_PDF_EXTRACT_SYMBOL "pelunox_pdf_extract_4"
#define PELUNOX_PDF_EXTRACT_FILE_SYMBOL "pelunox_pdf_extract_file_4"
#define PELUNOX_PDF_KEEP_MEMORY_SYMBOL "pelunox_pdf_keep_memory_4"
#define PELUNOX_PDF_UNICODE_SYMBOL "pelunox_pdf_unicode_1"

#ifdef __cplusplus
}
#endif
