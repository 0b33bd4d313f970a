// ICU's functions that read none of its data (dedevi/shared/icu.hpp,
// Basic), linked into the PDF reader's library from ICU's static library:
// the layout of a PDF with right-to-left lines then opens no library for
// them (opening libicuuc took about 0.25 ms of such a conversion). Their
// tables are compiled into that code, so ICU's data library is not linked;
// the functions that need it are still opened from the shared library,
// which is a copy of its own: the library's ICU symbols are hidden.

#include "dedevi/formats/pdf/abi.h"
#include "dedevi/shared/icu.hpp"

extern "C" __attribute__((visibility("default"))) const void* pelunox_pdf_unicode_1()
{
    static constexpr pelunox::dedevi::icu_lib::Basic kLinked{
        .isalnum = &::u_isalnum,
        .isspace = &::u_isspace,
        .is_whitespace = &::u_isWhitespace,
        .char_direction = &::u_charDirection,
        .from_utf8 = &::u_strFromUTF8WithSub,
        .to_utf8 = &::u_strToUTF8WithSub,
        .shape_arabic = &::u_shapeArabic,
        .bidi_open_sized = &::ubidi_openSized,
        .bidi_close = &::ubidi_close,
        .bidi_set_reordering_mode = &::ubidi_setReorderingMode,
        .bidi_set_para = &::ubidi_setPara,
        .bidi_write_reordered = &::ubidi_writeReordered,
        .bidi_get_levels = &::ubidi_getLevels,
        .bidi_get_visual_map = &::ubidi_getVisualMap,
    };
    return &kLinked;
}
