/*
 * Checks the validators for Iranian identity numbers, postal codes, bank cards, IBANs, bills,
 * phone numbers and car plates. Many calls take text as people type it, with separators or Persian
 * digits, and bring it to one form before judging it. A bank or operator lookup gives an empty
 * optional for an invalid number; a bank or province can also be missing for a valid one. The
 * tests therefore keep "valid" and "known" apart.
 */
#include <gtest/gtest.h>

#include "durizodod/validators.hpp"

using namespace pelunox::durizodod::validators;

TEST(Validators, ExtractDigitsReadsTheThreeScripts)
{
    EXPECT_EQ(extract_digits("۰۹۱۲-١٢٣ 45a+6"), "0912123456");
    EXPECT_EQ(extract_digits("no digits"), "");
    EXPECT_EQ(extract_digits("\xff" "1\xdb"), "1");
}

TEST(Validators, NationalLegalAndPostalIds)
{
    // Ten equal digits can satisfy the check sum: for fives it is 5 * 54 = 270, 270 mod 11 is 6,
    // and 11 - 6 gives 5 again. They need a rule of their own.
    const struct {
        const char* text;
        bool valid;
    } national[] = {
        {"1234567891", true},   {"۱۲۳۴۵۶۷۸۹۱", true},  {"123-456789-1", true},
        {"0012345679", true},   {"1234567892", false},  {"0000000000", false},
        {"5555555555", false},  {"123456789", false},   {"12345678910", false},
        {"", false},
    };
    for (const auto& c : national)
        EXPECT_EQ(national_id::validate(c.text), c.valid) << c.text;
    // The weights run from 10 down to 2, which gives 210 here, and 210 mod 11 is 1. A remainder
    // below 2 is itself the check digit; from 2 up it is 11 minus the remainder, as in 0012345679,
    // where 112 leaves 2 and gives 9.
    EXPECT_EQ(national_id::expected_check_digit("123456789"), 1u);
    EXPECT_EQ(national_id::expected_check_digit("00123456"), std::nullopt);
    EXPECT_EQ(national_id::issuance_prefix("123-456"), "123");
    EXPECT_EQ(national_id::issuance_prefix("12"), std::nullopt);

    EXPECT_TRUE(legal_id::validate("14000000008"));
    EXPECT_TRUE(legal_id::validate("۱۴۰۰۰۰۰۰۰۰۸"));
    EXPECT_FALSE(legal_id::validate("14000000007"));
    EXPECT_FALSE(legal_id::validate("11111111111"));
    EXPECT_FALSE(legal_id::validate("1400000000"));

    // Four equal digits in a row are refused at the start and further in (1111234567, 1234599990),
    // while three pass.
    const struct {
        const char* text;
        bool valid;
    } postal[] = {
        {"1234567890", true},  {"12345-67890", true}, {"1112345678", true},
        {"1111234567", false}, {"0123456789", false}, {"123456789", false},
        {"12345678901", false}, {"1234599990", false},
    };
    for (const auto& c : postal)
        EXPECT_EQ(postal_code::validate(c.text), c.valid) << c.text;
}

TEST(Validators, BankCards)
{
    // Luhn doubles every second digit, beginning with the first of the sixteen, and takes 9 off
    // results above 9. The four groups add up to 16 + 22 + 17 + 25 = 80, a multiple of 10.
    EXPECT_TRUE(bank_card::validate("6037-9912-3456-7893"));
    EXPECT_EQ(bank_card::bank("6037-9912-3456-7893"), "Bank Melli Iran");
    EXPECT_EQ(bank_card::bank_persian("۶۰۳۷ ۹۹۱۲ ۳۴۵۶ ۷۸۹۳"), "بانک ملی ایران");
    EXPECT_EQ(bank_card::bank("6104331234567890"), "Bank Mellat");
    EXPECT_EQ(bank_card::bank_entry("6104331234567890")->prefix, "610433");
    // A wrong check digit fails, and no bank is reported either.
    EXPECT_FALSE(bank_card::validate("6037-9912-3456-7894"));
    EXPECT_EQ(bank_card::bank("6037-9912-3456-7894"), std::nullopt);
    // Valid, but from no issuer in the table.
    EXPECT_TRUE(bank_card::validate("1234123412341238"));
    EXPECT_EQ(bank_card::bank_entry("1234123412341238"), std::nullopt);
    EXPECT_FALSE(bank_card::validate("603799123456789"));
    // luhn_ok works on bare ASCII digits, so separators and Persian digits have to be dealt with
    // before it is called.
    EXPECT_FALSE(bank_card::luhn_ok("6037-991234567893"));
    EXPECT_FALSE(bank_card::luhn_ok("۶۰۳۷۹۹۱۲۳۴۵۶۷۸۹۳"));
    EXPECT_TRUE(bank_card::luhn_ok("6037991234567893"));
}

TEST(Validators, ShebaNumbers)
{
    // The account is padded with zeros to 18 digits. With 182700 (I = 18, R = 27, then 00) put
    // behind the 22 digits, the number leaves 78 when divided by 97, and 98 - 78 gives the check
    // number 20.
    const auto generated = sheba::generate("017", U'0', "123456789");
    ASSERT_TRUE(generated);
    EXPECT_EQ(*generated, "IR200170000000000123456789");
    EXPECT_TRUE(sheba::validate(*generated));
    EXPECT_EQ(sheba::bank_code(*generated), "017");
    EXPECT_EQ(sheba::bank(*generated), "Bank Melli Iran");
    EXPECT_EQ(sheba::bank_persian(*generated), "بانک ملی ایران");
    EXPECT_EQ(sheba::generate("012", U'0', "1234567"), "IR350120000000000001234567");

    for (const char* same : {"ir200170000000000123456789", "IR20 0170 0000 0000 0123 4567 89",
                             "IR20-0170-0000-0000-0123-4567-89", "IR۲۰۰۱۷۰۰۰۰۰۰۰۰۰۰۱۲۳۴۵۶۷۸۹",
                             "iR20\u00a00170000000000123456789"}) {
        EXPECT_EQ(sheba::canonicalize(same), "IR200170000000000123456789") << same;
        EXPECT_TRUE(sheba::validate(same)) << same;
    }
    for (const char* bad : {"IR20017000000000012345678",    // 25 characters
                            "IR2001700000000001234567890",  // 27
                            "IX200170000000000123456789", "DE200170000000000123456789",
                            "RI200170000000000123456789", "IR20017000000000012345678I", ""}) {
        EXPECT_EQ(sheba::canonicalize(bad), std::nullopt) << bad;
        EXPECT_FALSE(sheba::validate(bad)) << bad;
    }
    // Canonical but a wrong check number.
    EXPECT_TRUE(sheba::canonicalize("IR210170000000000123456789"));
    EXPECT_FALSE(sheba::validate("IR210170000000000123456789"));
    // bank_code checks the whole number first, so the 017 that can be read in it isn't returned.
    EXPECT_EQ(sheba::bank_code("IR210170000000000123456789"), std::nullopt);
    // A valid number of a bank code missing from the table.
    const auto unknown = sheba::generate("099", U'1', "55");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(sheba::bank_code(*unknown), "099");
    EXPECT_EQ(sheba::bank_entry(*unknown), std::nullopt);

    // The bank code needs three digits and the second argument has to be an ASCII digit. An
    // account takes 1 to 18 digits: 19 are refused, not cut.
    EXPECT_EQ(sheba::generate("17", U'0', "1"), std::nullopt);
    EXPECT_EQ(sheba::generate("017", U'x', "1"), std::nullopt);
    EXPECT_EQ(sheba::generate("017", U'۰', "1"), std::nullopt);
    EXPECT_EQ(sheba::generate("017", U'0', ""), std::nullopt);
    EXPECT_EQ(sheba::generate("017", U'0', "1234567890123456789"), std::nullopt);
    EXPECT_TRUE(sheba::generate("017", U'0', "123456789012345678"));
}

TEST(Validators, BillsAndPaymentIds)
{
    EXPECT_TRUE(bill::validate_bill_id("1234567892"));
    EXPECT_TRUE(bill::validate_bill_id("۱۲۳۴۵۶۷۸۹۲"));
    EXPECT_FALSE(bill::validate_bill_id("1234567893"));
    EXPECT_FALSE(bill::validate_bill_id("12342"));
    EXPECT_EQ(bill::bill_type("1234567892"), BillType::Phone);
    EXPECT_EQ(to_string(*bill::bill_type("1234567892")), "Phone");
    // The weights run 2 to 7 from the right and start over. For the inner digit, 1234 gives 8 + 9
    // + 8 + 5 = 30, which leaves 8 by 11, and 11 - 8 = 3. The outer digit covers the bill id too:
    // 123456789212343 gives 234, which leaves 3, so it is 8.
    EXPECT_TRUE(bill::validate_pay_id("1234567892", "123438"));
    EXPECT_TRUE(bill::validate("1234567892", "123438"));
    EXPECT_FALSE(bill::validate_pay_id("1234567892", "123448"));  // inner check digit
    EXPECT_FALSE(bill::validate_pay_id("1234567892", "123439"));  // outer check digit
    EXPECT_FALSE(bill::validate_pay_id("1234567892", "12348"));
    EXPECT_FALSE(bill::validate("1234567893", "123438"));

    // The digit before the last one sets the type, and 4 and 9 both mean Phone. bill_type reads it
    // without checking the id: "10" would need 9 as its check digit and still gives Water.
    const struct {
        const char* id;
        BillType type;
    } types[] = {{"10", BillType::Water},       {"20", BillType::Electricity},
                 {"30", BillType::Gas},         {"40", BillType::Phone},
                 {"50", BillType::Mobile},      {"60", BillType::Municipality},
                 {"70", BillType::Tax},         {"80", BillType::DrivingFine},
                 {"90", BillType::Phone},       {"00", BillType::Other}};
    for (const auto& t : types)
        EXPECT_EQ(bill::bill_type(t.id), t.type) << t.id;
    EXPECT_EQ(bill::bill_type("5"), std::nullopt);
    EXPECT_EQ(to_string(BillType::DrivingFine), "DrivingFine");
}

TEST(Validators, MobileNumbersAndOperators)
{
    for (const char* same : {"+98 912 123 4567", "00989121234567", "۰۹۱۲۱۲۳۴۵۶۷", "0912-123-4567",
                             "989121234567"}) {
        EXPECT_EQ(phone::canonicalize(same), "09121234567") << same;
        EXPECT_EQ(phone::operator_of(same), Operator::MCI) << same;
    }
    EXPECT_EQ(phone::canonicalize("9121234567"), std::nullopt);
    EXPECT_FALSE(phone::validate("9121234567"));
    EXPECT_FALSE(phone::validate("02112345678"));
    EXPECT_FALSE(phone::validate("988121234567"));
    EXPECT_TRUE(phone::validate("09401234567"));
    // Other means a valid number whose prefix has no listed operator; an invalid number gives no
    // value at all.
    EXPECT_EQ(phone::operator_of("09401234567"), Operator::Other);
    const struct {
        const char* number;
        Operator op;
        const char* shown;
    } ops[] = {{"09351234567", Operator::Irancell, "Irancell"},
               {"09411234567", Operator::Irancell, "Irancell"},
               {"09211234567", Operator::RighTel, "RighTel"},
               {"09981234567", Operator::ShatelMobile, "Shatel Mobile"},
               {"09931234567", Operator::Aptel, "Aptel"},
               {"09991234567", Operator::MCI, "MCI"}};
    for (const auto& o : ops) {
        EXPECT_EQ(phone::operator_of(o.number), o.op) << o.number;
        EXPECT_EQ(to_string(o.op), o.shown);
    }
    EXPECT_EQ(phone::operator_of("123"), std::nullopt);
}

TEST(Validators, LandlinesAndProvinces)
{
    EXPECT_EQ(landline::canonicalize("021-12345678"), "02112345678");
    EXPECT_EQ(landline::province("021-12345678"), Province::Tehran);
    EXPECT_EQ(landline::province("05812345678"), Province::NorthKhorasan);
    EXPECT_EQ(landline::province("05712345678"), Province::NorthKhorasan);
    EXPECT_EQ(landline::province("۰۸۷۱۲۳۴۵۶۷۸"), Province::Kurdistan);
    EXPECT_FALSE(landline::validate("09121234567"));
    EXPECT_FALSE(landline::validate("2112345678"));
    EXPECT_FALSE(landline::validate("12112345678"));
    EXPECT_TRUE(landline::validate("02912345678"));
    // An area code without a province still makes a valid landline.
    EXPECT_EQ(landline::province("02912345678"), std::nullopt);
    EXPECT_EQ(to_string(Province::ChaharmahalBakhtiari), "Chaharmahal & Bakhtiari");
    EXPECT_EQ(persian_name(Province::Tehran), "تهران");
    EXPECT_EQ(english_name(Province::Kurdistan), "Kurdistan");
    EXPECT_EQ(persian_name(Province::KohgiluyehBoyerAhmad), "کهگیلویه و بویراحمد");
}

TEST(Validators, CarPlates)
{
    const Plate expected{U'ب', 12, 345, 67};
    // The letter may stand at either end or in its usual place; the seven digits are read from
    // left to right.
    for (const char* same : {"12ب345-67", "12 ب 345 67", "ب1234567", "12-345-67ب", "۱۲ب۳۴۵۶۷",
                             "12.345_67 ب", "12ب34567"}) {
        EXPECT_EQ(car_plate::parse(same), expected) << same;
        EXPECT_TRUE(car_plate::validate(same)) << same;
    }
    EXPECT_EQ(expected.to_string(), "12ب345-67");
    EXPECT_EQ((Plate{U'ی', 10, 100, 11}).to_string(), "10ی100-11");
    // 12ب3456-7 has seven digits but a separator inside the last pair, and is refused, whereas
    // 12ب34567 passes. 10 isn't accepted as the last pair, nor 099 as the middle group. A bad byte
    // voids the whole plate, while extract_digits just skips it.
    for (const char* bad : {"12بب345-67", "12B345-67", "12ب345-10", "12ب099-67", "09ب345-67",
                            "1234567", "12ب345-6", "12ب3456-7", "12ب345-67-1", "", "12ب345\xff" "67"}) {
        EXPECT_EQ(car_plate::parse(bad), std::nullopt) << bad;
    }
}
