/*
 * Checks the conversion of Persian typed in Latin letters to Persian script, and the way back.
 * finglish::to_persian takes known words from a dictionary and spells others by letter rules;
 * transliterate::to_latin maps letters without adding unwritten vowels. The last test feeds the
 * result of the second into the first.
 */
#include <gtest/gtest.h>

#include "durizodod/finglish.hpp"
#include "durizodod/transliterate.hpp"

using namespace pelunox::durizodod;

TEST(Finglish, DictionaryWordsAndLetterRules)
{
    const struct {
        const char* text;
        const char* persian;
    } cases[] = {
        {"salam", "سلام"},
        {"Salam", "سلام"},
        {"SALAM", "سلام"},
        {"Salam, chetori?", "سلام, چطوری?"},
        {"merci khoobam", "مرسی خوبم"},
        {"man midunam", "من میدونم"},
        {"mikham", "میخوام"},
        {"omg lol", "اوه\u200cام\u200cجی لول"},
        {"ok thanks", "اوکی تنکس"},
        {"naradi", "نداری"},
        {"khoone", "خونه"},
        {"ketabkhane", "کتابخانه"},
        {"ab", "آب"},
        {"a", "ا"},
        {"sa'at", "ساعات"},
        {"shahr", "شاهر"},  // every a is written
        {"ghazal", "قازال"},
        {"zhaleh", "ژاله"},
        {"doorbin", "دوربین"},
        {"sefid", "سفید"},
        {"irani", "یرانی"},
        {"tehran 1403 تهران", "تهران 1403 تهران"},
        {"salam123dokhtar", "سلام123دختر"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(finglish::to_persian(c.text), c.persian) << c.text;

    EXPECT_EQ(finglish::dict::lookup("ke"), "که");
    EXPECT_EQ(finglish::dict::lookup("Salam"), std::nullopt);  // keys are lower case
    // The dictionary lacks this word, so کتابخانه in the table above comes from the letter rules.
    EXPECT_EQ(finglish::dict::lookup("ketabkhane"), std::nullopt);
    EXPECT_EQ(finglish::convert_word("KeTaB"), "کتاب");
}

TEST(Transliterate, RomanisesLetterByLetter)
{
    // Short vowels aren't written in the script and stay out: سلام gives "slam". Joiners, vowel
    // marks and the stretching stroke vanish, while digits, ئ and ؤ pass unchanged.
    const struct {
        const char* text;
        const char* latin;
    } cases[] = {
        {"سلام", "slam"},
        {"خیلی", "khyly"},
        {"شنبه", "shnbh"},
        {"می\u200cروم", "myrvm"},
        {"کِتابْ", "ktab"},
        {"ـعـلـی", "'ly"},
        {"ژاله و چای", "zhalh v chay"},
        {"قضا غذا ظرف ذرت", "ghza ghza zrf zrt"},
        {"سال ۱۴۰۳ - 2024", "sal ۱۴۰۳ - 2024"},
        {"مسئول ؤ", "ms\u0626vl \u0624"},
        {"كيك", "kyk"},
        {"مدرسة", "mdrsh"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transliterate::to_latin(c.text), c.latin) << c.text;
}

TEST(Transliterate, RoundTripsThroughFinglishForConsonantSkeletons)
{
    // Words written with their vowels in Persian come back to themselves.
    for (const char* word : {"سلام", "دوست", "کتاب", "شب", "روز", "پدر", "مادر", "دختر"}) {
        // This can't hold for words in general: قضا and غذا both become "ghza", which can turn
        // back into one of them at most.
        const std::string latin = transliterate::to_latin(word);
        EXPECT_EQ(finglish::to_persian(latin), word) << word << " -> " << latin;
    }
}
