#pragma once
// The ICU functions the converter calls, looked up in libicuuc the first
// time one is needed. Most documents never need one (Latin text read from a
// PDF, a Word file in UTF-8): the library, with its data, is then never
// mapped. Callers answer ASCII themselves where ICU's answer for it is
// plain, and come here for the rest.

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ushape.h>
#include <unicode/ustring.h>

namespace pelunox::dedevi::icu_lib {

// The functions whose tables ICU compiles into its code: character
// properties, UTF-8 and UTF-16, Arabic shaping and the bidirectional
// algorithm. None of them reads ICU's data library.
struct Basic {
    // Character properties.
    decltype(&::u_isalnum) isalnum = nullptr;
    decltype(&::u_isspace) isspace = nullptr;
    decltype(&::u_isWhitespace) is_whitespace = nullptr;
    decltype(&::u_charDirection) char_direction = nullptr;
    // Strings.
    decltype(&::u_strFromUTF8WithSub) from_utf8 = nullptr;
    decltype(&::u_strToUTF8WithSub) to_utf8 = nullptr;
    decltype(&::u_shapeArabic) shape_arabic = nullptr;
    // The bidirectional algorithm.
    decltype(&::ubidi_openSized) bidi_open_sized = nullptr;
    decltype(&::ubidi_close) bidi_close = nullptr;
    decltype(&::ubidi_setReorderingMode) bidi_set_reordering_mode = nullptr;
    decltype(&::ubidi_setPara) bidi_set_para = nullptr;
    decltype(&::ubidi_writeReordered) bidi_write_reordered = nullptr;
    decltype(&::ubidi_getLevels) bidi_get_levels = nullptr;
    decltype(&::ubidi_getVisualMap) bidi_get_visual_map = nullptr;
};

// Those and the functions that read ICU's data (properties kept there,
// case mapping, character set converters).
struct Functions : Basic {
    decltype(&::u_hasBinaryProperty) has_binary_property = nullptr;
    decltype(&::u_getIntPropertyValue) int_property_value = nullptr;
    decltype(&::u_strToLower) to_lower = nullptr;
    decltype(&::u_strFoldCase) fold_case = nullptr;
    // Character set converters.
    decltype(&::ucnv_open) converter_open = nullptr;
    decltype(&::ucnv_close) converter_close = nullptr;
    decltype(&::ucnv_toUChars) converter_to_uchars = nullptr;
};

// The functions, opened once per process from any thread; null when
// libicuuc cannot be opened, which is logged once (the callers then give
// the text as it came).
const Functions* functions();

// The basic functions: a copy linked into a library of ours once one is
// opened (the PDF reader's, see use_basic), else those of `functions()`.
// Null when neither is there.
const Basic* basic();

// Makes `linked` (a table of ICU's code linked into a library that stays
// loaded) the answer of every later `basic()`, so that those functions no
// longer open libicuuc.
void use_basic(const Basic* linked);

}  // namespace pelunox::dedevi::icu_lib
