/*
 * Runs the entity recogniser over Persian sentences and compares its reports with hand-written
 * expectations. The tests share one recogniser through recognizer(), and found() flattens its
 * results into strings that compare as a list. Besides detection and the check by kind, they look
 * at byte spans, very long input, several threads and broken UTF-8. The expected text is the
 * matched stretch as written, while the detail holds a derived value such as the normalised phone
 * number or the bank's name.
 */
#include <gtest/gtest.h>

#include <thread>

#include "durizodod/entity.hpp"

using namespace pelunox::durizodod::entity;

namespace {

// Built on the first call and kept until the program ends. C++ guarantees that threads racing to a
// local static still construct it once, which the threaded test relies on.
const EntityRecognizer& recognizer()
{
    static const EntityRecognizer r;
    return r;
}

// "Kind|text|detail" for each entity found, for compact comparisons.
std::vector<std::string> found(std::string_view text)
{
    std::vector<std::string> out;
    for (const Entity& e : recognizer().detect(text))
        out.push_back(std::string(to_string(e.kind)) + "|" + e.text + "|" + e.detail.value_or(""));
    return out;
}

using Found = std::vector<std::string>;

}  // namespace

TEST(EntityRecognizer, FindsEntitiesInPersianSentences)
{
    // The near misses matter as much as the hits. Card 6037 9912 3456 7894 has the shape of a
    // card, but its Luhn sum is 81 instead of 80, so nothing is reported. The ten twos count as an
    // ISBN, since 2 * (10 + 9 + ... + 1) = 110 divides by 11, and not as a national id.
    const struct {
        const char* text;
        Found expected;
    } cases[] = {
        {"شماره من +989121234567 است", {"PhoneNumber|+989121234567|09121234567"}},
        {"لطفا با 09121234567 تماس بگیرید", {"PhoneNumber|09121234567|09121234567"}},
        {"لطفا با ۰۹۱۲۱۲۳۴۵۶۷ تماس بگیرید", {"PhoneNumber|۰۹۱۲۱۲۳۴۵۶۷|09121234567"}},
        {"شماره کارت 6037 9912 3456 7893 است", {"BankCard|6037 9912 3456 7893|Bank Melli Iran"}},
        {"کارت 1234-1234-1234-1238 بدون بانک", {"BankCard|1234-1234-1234-1238|"}},
        {"شماره کارت 6037 9912 3456 7894 است", {}},
        {"شبا IR20 0170 0000 0000 0123 4567 89 به نام من",
         {"IBAN|IR20 0170 0000 0000 0123 4567 89|Bank Melli Iran"}},
        {"کد ملی من 1234567891 است", {"NationalId|1234567891|"}},
        {"کد ملی ۱۲۳۴۵۶۷۸۹۱ و شابک 2222222222", {"NationalId|۱۲۳۴۵۶۷۸۹۱|", "ISBN|2222222222|"}},
        {"کتاب با شابک 978-0-306-40615-7 چاپ شد", {"ISBN|978-0-306-40615-7|"}},
        {"شابک 123456789X معتبر است", {"ISBN|123456789X|"}},
        {"جلسه در تاریخ 1403/09/25 برگزار شد", {"JalaliDate|1403/09/25|"}},
        {"تولد من ۲۵ آذر ۱۴۰۳ است", {"JalaliDate|۲۵ آذر ۱۴۰۳|"}},
        {"قیمت ۲۵۰ هزار تومان است", {"MoneyAmount|۲۵۰ هزار تومان|"}},
        {"مبلغ 1,500,000 ریال واریز شد", {"MoneyAmount|1,500,000 ریال|"}},
        {"فقط ۳ میلیارد تومن", {"MoneyAmount|۳ میلیارد تومن|"}},
        {"کد پستی 12345-67890 است", {"PostalCode|12345-67890|"}},
        {"کد پستی 11112-34567 نامعتبر است", {}},
        // A leading zero makes no postal code, but these ten digits are an ISBN.
        {"کد 01234-56789", {"ISBN|01234-56789|"}},
        {"پلاک ۱۲ب۳۴۵-۶۷ دیده شد", {"CarPlate|۱۲ب۳۴۵-۶۷|"}},
        {"ساعت ۱۰:۳۰ صبح می‌آیم", {"TimeExpression|ساعت ۱۰:۳۰ صبح|"}},
        {"ساعت 5 بعد از ظهر", {"TimeExpression|ساعت 5 بعد از ظهر|"}},
        {"تا نیمه شب بیدارم", {"TimeExpression|نیمه شب|"}},
        {"آدرس سرور 192.168.1.10 است", {"IPv4|192.168.1.10|"}},
        {"آدرس 999.1.1.1 نیست", {}},
        {"سلام @ali_reza و #تهران_زیبا", {"Mention|@ali_reza|", "Hashtag|#تهران_زیبا|"}},
        {"سایت https://example.com/path. را ببینید", {"URL|https://example.com/path|"}},
        {"آدرس http://example.ir/صفحه؟", {"URL|http://example.ir/صفحه|"}},
        {"ایمیل ali.rezaei@example.co.ir است", {"Email|ali.rezaei@example.co.ir|"}},
        {"متنی بدون هیچ موجودیتی", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(found(c.text), c.expected) << c.text;
}

TEST(EntityRecognizer, ReportsSpansAndKeepsOneEntityPerStretch)
{
    // The Persian word before the e-mail has five letters of two bytes each, and a space follows.
    // So the e-mail starts at byte 11, and its six bytes end at 17.
    const std::string text =
        "ایمیل a@b.ir، کارت 6037991234567893، تلفن 09121234567 و تاریخ 1403/09/25 ساعت 10:30";
    const std::vector<Entity> got = recognizer().detect(text);
    // Has to stop the test on a wrong count: the loop indexes kinds by position, and got[3] is
    // read further down.
    ASSERT_EQ(got.size(), 5u);
    const EntityKind kinds[] = {EntityKind::Email, EntityKind::BankCard, EntityKind::Phone,
                                EntityKind::DateNum, EntityKind::TimeExpr};
    uint64_t last_end = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, kinds[i]);
        EXPECT_EQ(text.substr(got[i].span.start, got[i].span.end - got[i].span.start), got[i].text);
        EXPECT_GE(got[i].span.start, last_end);
        last_end = got[i].span.end;
    }
    // The first entity's span counts bytes of the Persian word before it.
    EXPECT_EQ(got[0].span.to_string(), "11..17");
    EXPECT_EQ(got[0].to_string(), "[Email: \"a@b.ir\"]");
    EXPECT_EQ(got[3].to_string(), "[JalaliDate: \"1403/09/25\"]");
    // Dates in digits and dates with a month name are separate kinds that share one label, so the
    // label can't tell them apart.
    EXPECT_EQ(to_string(EntityKind::DateText), "JalaliDate");
    EXPECT_NE(EntityKind::DateText, EntityKind::DateNum);

    // A match that starts inside a kept entity is dropped even when longer:
    // the time 92.16 inside the address, the mention inside the e-mail.
    EXPECT_EQ(found("192.168.1.10"), Found{"IPv4|192.168.1.10|"});
    EXPECT_EQ(found("x@y.com"), Found{"Email|x@y.com|"});
}

TEST(EntityRecognizer, ValidateEntityByKind)
{
    // ISBN-13 weighs its digits 1 and 3 in turn: 978-0-306-40615 gives 93, and the check digit 7
    // makes it 100, a multiple of 10. X stands for 10 and is accepted as the last digit of an
    // ISBN-10, not as the first. Phone and Url pass even the word "anything", so a true result for
    // them says little.
    const struct {
        EntityKind kind;
        const char* text;
        bool valid;
    } cases[] = {
        {EntityKind::NationalId, "1234567891", true},
        {EntityKind::NationalId, "1111111111", false},
        {EntityKind::BankCard, "6037-9912-3456-7893", true},
        {EntityKind::BankCard, "6037-9912-3456-7894", false},
        {EntityKind::Iban, "IR20 0170 0000 0000 0123 4567 89", true},
        {EntityKind::Iban, "IR21 0170 0000 0000 0123 4567 89", false},
        {EntityKind::PostalCode, "12345-67890", true},
        {EntityKind::PostalCode, "11112-34567", false},
        {EntityKind::CarPlate, "12ب345-67", true},
        {EntityKind::CarPlate, "12ب345-10", false},
        {EntityKind::Isbn, "978-0-306-40615-7", true},
        {EntityKind::Isbn, "978-0-306-40615-8", false},
        {EntityKind::Isbn, "0-306-40615-2", true},
        {EntityKind::Isbn, "123456789x", true},
        {EntityKind::Isbn, "X23456789X", false},
        {EntityKind::Isbn, "12345", false},
        {EntityKind::Phone, "anything", true},
        {EntityKind::Url, "anything", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validate_entity(c.kind, c.text), c.valid) << label(c.kind) << " " << c.text;
}

TEST(EntityRecognizer, LongRunsStayLinear)
{
    // Each of these is a worst case for a backtracking search of the
    // expressions as written (quadratic or worse); they must still give the
    // right answer quickly.
    const std::string digits(200'000, '1');
    const std::string letters(200'000, 'a');
    const std::string spaces(200'000, ' ');
    EXPECT_EQ(found(digits), Found{});
    const auto money = recognizer().detect(digits + " تومان");
    ASSERT_EQ(money.size(), 1u);
    EXPECT_EQ(money[0].kind, EntityKind::Money);
    EXPECT_EQ(money[0].span.start, 0u);
    EXPECT_EQ(found(letters), Found{});
    const auto email = recognizer().detect(letters + "@x.ir");
    ASSERT_EQ(email.size(), 1u);
    EXPECT_EQ(email[0].text.size(), letters.size() + 5);
    // The start of a plate, and below it a lone number, each followed by a long gap and no fitting
    // end. The search has to cross the gap and still find nothing.
    EXPECT_EQ(found("12ب345" + spaces + "x"), Found{});
    EXPECT_EQ(found("1" + spaces + "x"), Found{});
    EXPECT_EQ(found(std::string(100'000, '@')), Found{});
    std::string urls;
    for (int i = 0; i < 20'000; ++i)
        urls += "http://";
    // The first match swallows the schemes that follow it, so 20,000 repeats give one URL.
    EXPECT_EQ(recognizer().detect(urls).size(), 1u);
}

TEST(EntityRecognizer, SharedBetweenThreads)
{
    const std::string text = "تماس 09121234567 یا ali@example.com در ۲۵ آذر ۱۴۰۳ ساعت ۹ صبح";
    const auto expected = recognizer().detect(text);
    ASSERT_EQ(expected.size(), 4u);
    std::vector<std::thread> threads;
    // The threads just count differences; the assertion on the total waits until they are joined.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (recognizer().detect(text) != expected)
                    ++mismatches;
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(EntityRecognizer, InvalidUtf8NeverMatchesAndNeverFails)
{
    EXPECT_EQ(found("\xff\xfe 09121234567 \xc3"), Found{"PhoneNumber|09121234567|09121234567"});
    // The literal is split because a hex escape takes in the hex digits after it, so \xff1234567
    // would be one oversized escape. The bad byte cuts the number in two, and neither part is a
    // phone number.
    EXPECT_EQ(found("0912\xff" "1234567"), Found{});
}
