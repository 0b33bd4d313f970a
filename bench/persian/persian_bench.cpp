// Jalali conversions per second (with ICU's Persian calendar as a baseline)
// and entity-recognizer throughput on Persian text.
#include <benchmark/benchmark.h>

#include <memory>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "durizodod/entity.hpp"
#include "jalali/date.hpp"
#include "jalali/persian.hpp"

using namespace pelunox;

namespace {

// Day numbers spread over 1900..2100.
constexpr int32_t kFirstDay = 693596;  // 1900-01-01
// Counted in days from kFirstDay: 200 years of 365 days plus 49 leap days (1900 is not one, 2000
// is) make 73,049, so the last day number used is 693596 + 73049 - 1 = 766644.
constexpr int32_t kDaySpan = 73049;    // through 2099-12-31

void BM_GregorianToJalali(benchmark::State& state)
{
    // Inputs are made before the timed loop, so the loop pays only for g2j and the index step.
    // Every seventh day of the span gives 10,436 dates.
    std::vector<jalali::algorithm::Ymd> dates;
    for (int32_t n = kFirstDay; n < kFirstDay + kDaySpan; n += 7)
        dates.push_back(jalali::algorithm::rata_die_to_g(n));
    size_t i = 0;
    for (auto _ : state) {
        // The index wraps because the library chooses the iteration count, which may exceed the
        // number of dates.
        const auto& g = dates[i++ % dates.size()];
        benchmark::DoNotOptimize(jalali::algorithm::g2j(g.year, g.month, g.day));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GregorianToJalali);

void BM_JalaliToGregorian(benchmark::State& state)
{
    std::vector<jalali::algorithm::Ymd> dates;
    for (int32_t n = kFirstDay; n < kFirstDay + kDaySpan; n += 7) {
        const auto g = jalali::algorithm::rata_die_to_g(n);
        // g2j supplies the inputs, so j2g is fed the Jalali form of the same days as the benchmark
        // above.
        dates.push_back(jalali::algorithm::g2j(g.year, g.month, g.day));
    }
    size_t i = 0;
    for (auto _ : state) {
        const auto& j = dates[i++ % dates.size()];
        benchmark::DoNotOptimize(jalali::algorithm::j2g(j.year, j.month, j.day));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JalaliToGregorian);

// The validated path callers use: check the Gregorian date, convert, and
// convert back.
void BM_JalaliDateRoundTrip(benchmark::State& state)
{
    int32_t n = kFirstDay;
    for (auto _ : state) {
        // Unlike the two benchmarks above, this conversion from day number runs inside the timed
        // loop and is part of the figure.
        const auto g = jalali::algorithm::rata_die_to_g(n);
        auto d = jalali::JalaliDate::from_gregorian(g.year, g.month, g.day);
        benchmark::DoNotOptimize(d->to_gregorian());
        // Steps one day per pass and returns to kFirstDay after day 766644, keeping n inside the
        // span.
        n = n + 1 < kFirstDay + kDaySpan ? n + 1 : kFirstDay;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JalaliDateRoundTrip);

void BM_IcuPersianCalendarConversion(benchmark::State& state)
{
    UErrorCode status = U_ZERO_ERROR;
    // createInstance adopts the time zone it is given, while getGMT returns one that ICU owns,
    // hence the clone.
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(
        icu::TimeZone::getGMT()->clone(), icu::Locale("fa_IR@calendar=persian"), status));
    if (U_FAILURE(status)) {
        state.SkipWithError("no ICU Persian calendar");
        return;
    }
    UDate t = -2208988800000.0;  // 1900-01-01
    for (auto _ : state) {
        cal->setTime(t, status);
        // setTime only stores the instant; ICU works out the calendar fields when one is read, so
        // without this get no conversion would be timed.
        benchmark::DoNotOptimize(cal->get(UCAL_DATE, status));
        // One day in milliseconds.
        t += 86400000.0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IcuPersianCalendarConversion);

void BM_JalaliDateLine(benchmark::State& state)
{
    using namespace std::chrono;
    // Built once outside the loop, so only the jalali_from_datetime call is timed.
    const auto now = jalali::NaiveDateTime::from_fields(year{2024} / December / 15, 9, 5, 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(jalali::jalali_from_datetime(now));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JalaliDateLine);

// About 1 MB of everyday Persian text with entities scattered through it.
std::string persian_corpus()
{
    const char* sentences[] = {
        "سلام، امروز ساعت ۱۰:۳۰ صبح جلسه داریم و لطفا به موقع حاضر شوید. ",
        "برای هماهنگی با شماره 09121234567 یا ایمیل info@example.ir تماس بگیرید. ",
        "مبلغ ۲۵۰ هزار تومان را به کارت 6037 9912 3456 7893 واریز کنید. ",
        "تاریخ تحویل ۲۵ آذر ۱۴۰۳ است و فاکتور در 1403/09/20 صادر شد. ",
        "این یک متن ساده فارسی است که هیچ شماره یا تاریخی در آن نیامده و فقط برای پر کردن است. ",
        "کد پستی 12345-67890 و کد ملی 1234567891 را در فرم وارد کنید. ",
        "اطلاعات بیشتر در https://example.com/docs و هشتگ #خبر_فوری منتشر شد. ",
        "شبا IR20 0170 0000 0000 0123 4567 89 به نام شرکت ثبت شده است. ",
    };
    std::string text;
    // The size is in UTF-8 bytes and is checked only between full rounds of the eight sentences,
    // so the text ends on a whole sentence slightly past 1 MiB.
    while (text.size() < (1u << 20))
        for (const char* s : sentences)
            text += s;
    return text;
}

void BM_EntityRecognizerDetect(benchmark::State& state)
{
    // Constructed outside the loop; BM_EntityRecognizerBuild measures that cost separately.
    const durizodod::entity::EntityRecognizer recognizer;
    const std::string text = persian_corpus();
    size_t entities = 0;
    for (auto _ : state) {
        auto found = recognizer.detect(text);
        entities = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    // The count from the last pass over the same text, reported as a plain number and not as a
    // rate.
    state.counters["entities"] = static_cast<double>(entities);
}
BENCHMARK(BM_EntityRecognizerDetect)->Unit(benchmark::kMillisecond);

// Each pass constructs and destroys a temporary recognizer, so both are in the time.
void BM_EntityRecognizerBuild(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(durizodod::entity::EntityRecognizer());
}
BENCHMARK(BM_EntityRecognizerBuild)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
