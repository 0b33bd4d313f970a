/*
 * Binds a table of ICU entry points at run time and hands it out through one process-wide pointer.
 * functions() runs open_icu() on its first call and keeps the answer, null included, so a failed
 * open is not tried again. basic() prefers the table registered through use_basic() and otherwise
 * falls back to functions(), whose result converts to its Basic base.
 */
#include "dedevi/shared/icu.hpp"

#include <atomic>

#include <unicode/uvernum.h>

#include "dedevi/log.hpp"
#include "loadable/once.hpp"

// ICU's entry points carry its major version ("u_isalnum_72"), which its
// headers add to every name: a name turned into a string after that gives
// the symbol this build was compiled against.
#define PELUNOX_ICU_TEXT(name) #name
// The second macro level lets the argument expand before # applies: u_isalnum becomes
// "u_isalnum_72", where a direct # would give "u_isalnum".
#define PELUNOX_ICU_SYMBOL(name) PELUNOX_ICU_TEXT(name)

namespace pelunox::dedevi::icu_lib {

namespace {

std::atomic<const Basic*> linked_basic{nullptr};

constexpr std::string_view kTarget = "dedevi::shared::icu";
// With major version 72 this is "libicuuc.so.72", and the provider below is "libicu72".
constexpr const char* kSoname = "libicuuc.so." PELUNOX_ICU_SYMBOL(U_ICU_VERSION_MAJOR_NUM);
constexpr loadable::Provider kProviders[] = {
    {kSoname, "libicu" PELUNOX_ICU_SYMBOL(U_ICU_VERSION_MAJOR_NUM)},
};

const Functions* open_icu()
{
    const auto& bound =
        loadable::once<Functions>("the Unicode library", kSoname, kProviders, [](loadable::Binder& bind, Functions& f) {
            bind(f.isalnum, PELUNOX_ICU_SYMBOL(u_isalnum));
            bind(f.isspace, PELUNOX_ICU_SYMBOL(u_isspace));
            bind(f.is_whitespace, PELUNOX_ICU_SYMBOL(u_isWhitespace));
            bind(f.char_direction, PELUNOX_ICU_SYMBOL(u_charDirection));
            bind(f.has_binary_property, PELUNOX_ICU_SYMBOL(u_hasBinaryProperty));
            bind(f.int_property_value, PELUNOX_ICU_SYMBOL(u_getIntPropertyValue));
            bind(f.from_utf8, PELUNOX_ICU_SYMBOL(u_strFromUTF8WithSub));
            bind(f.to_utf8, PELUNOX_ICU_SYMBOL(u_strToUTF8WithSub));
            bind(f.to_lower, PELUNOX_ICU_SYMBOL(u_strToLower));
            bind(f.fold_case, PELUNOX_ICU_SYMBOL(u_strFoldCase));
            bind(f.shape_arabic, PELUNOX_ICU_SYMBOL(u_shapeArabic));
            bind(f.bidi_open_sized, PELUNOX_ICU_SYMBOL(ubidi_openSized));
            bind(f.bidi_close, PELUNOX_ICU_SYMBOL(ubidi_close));
            bind(f.bidi_set_reordering_mode, PELUNOX_ICU_SYMBOL(ubidi_setReorderingMode));
            bind(f.bidi_set_para, PELUNOX_ICU_SYMBOL(ubidi_setPara));
            bind(f.bidi_write_reordered, PELUNOX_ICU_SYMBOL(ubidi_writeReordered));
            bind(f.bidi_get_levels, PELUNOX_ICU_SYMBOL(ubidi_getLevels));
            bind(f.bidi_get_visual_map, PELUNOX_ICU_SYMBOL(ubidi_getVisualMap));
            bind(f.converter_open, PELUNOX_ICU_SYMBOL(ucnv_open));
            bind(f.converter_close, PELUNOX_ICU_SYMBOL(ucnv_close));
            bind(f.converter_to_uchars, PELUNOX_ICU_SYMBOL(ucnv_toUChars));
        });
    if (!bound) {
        logging::warn(kTarget, bound.error().message() + "; text that needs it is left as it is");
        return nullptr;
    }
    return *bound;
}

}  // namespace

const Functions* functions()
{
    // Concurrent first callers wait for this one initialisation, so open_icu() runs, and warns, at
    // most once.
    static const Functions* const loaded = open_icu();
    return loaded;
}

const Basic* basic()
{
    // Pairs with the release store in use_basic(): a thread that sees the pointer also sees the
    // table contents written before it.
    if (const Basic* linked = linked_basic.load(std::memory_order_acquire))
        return linked;
    return functions();
}

// Stores the pointer, not a copy, so the table must outlive its users; null restores the fallback
// to functions().
void use_basic(const Basic* linked) { linked_basic.store(linked, std::memory_order_release); }

}  // namespace pelunox::dedevi::icu_lib
