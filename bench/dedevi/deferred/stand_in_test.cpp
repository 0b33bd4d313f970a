// The stand-ins of the libraries the converter command loads only when
// called: each call through a stand-in reaches the real function with its
// arguments whole (integers, pointers, doubles, a variadic list) and gives
// back its result, from the first call on and from threads that make the
// first call at once.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A library under its name (the real one, as the loader finds it) and its
// stand-in from the folder it was built in. The real one is opened first:
// opened by name afterwards, the loader would give the stand-in, loaded
// under that name.
struct Pair {
    void* real = nullptr;
    void* stand_in = nullptr;

    explicit Pair(const char* name)
    {
        real = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        const std::string path = std::string(PELUNOX_DEFERRED_DIR) + "/" + name;
        stand_in = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(real, nullptr) << name << ": " << dlerror();
        EXPECT_NE(stand_in, nullptr) << path << ": " << dlerror();
    }

    // The function under both: the stand-in's must be its own, not the
    // real one reached by a lookup that went past it.
    template <typename Function>
    std::pair<Function*, Function*> both(const char* function) const
    {
        auto* from_real = reinterpret_cast<Function*>(dlsym(real, function));
        auto* from_stand_in = reinterpret_cast<Function*>(dlsym(stand_in, function));
        EXPECT_NE(from_real, nullptr) << function;
        EXPECT_NE(from_stand_in, nullptr) << function;
        EXPECT_NE(reinterpret_cast<void*>(from_real), reinterpret_cast<void*>(from_stand_in)) << function;
        return {from_real, from_stand_in};
    }
};

TEST(DeferredStandIn, EachLibraryAnswersAsTheRealOne)
{
    // A function of each that depends on nothing, compared with the real one.
    struct Case {
        const char* library;
        const char* function;
        bool returns_string;
    };
    const Case cases[] = {
        {"libopenjp2.so.7", "opj_version", true},
        {"libtiff.so.6", "TIFFGetVersion", true},
        {"libpng16.so.16", "png_access_version_number", false},
        {"libfontconfig.so.1", "FcGetVersion", false},
        {"libsmime3.so", "NSSSMIME_GetVersion", true},
        {"libnspr4.so", "PR_GetPageSize", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        const Pair pair(c.library);
        if (c.returns_string) {
            const auto [real, stand_in] = pair.both<const char*()>(c.function);
            ASSERT_TRUE(real && stand_in);
            EXPECT_STREQ(stand_in(), real());
            EXPECT_STREQ(stand_in(), real());  // through the filled slot
        } else {
            const auto [real, stand_in] = pair.both<std::uint32_t()>(c.function);
            ASSERT_TRUE(real && stand_in);
            EXPECT_EQ(stand_in(), real());
            EXPECT_EQ(stand_in(), real());
        }
    }
}

TEST(DeferredStandIn, ArgumentsAndResultsPassWhole)
{
    // freetype: a pointer out, then a handle and three pointers in.
    {
        const Pair pair("libfreetype.so.6");
        using Init = int(void**);
        using Version = void(void*, int*, int*, int*);
        using Done = int(void*);
        const auto [real_init, init] = pair.both<Init>("FT_Init_FreeType");
        const auto [real_version, version] = pair.both<Version>("FT_Library_Version");
        const auto [real_done, done] = pair.both<Done>("FT_Done_FreeType");
        ASSERT_TRUE(init && version && done && real_init && real_version && real_done);
        void* library = nullptr;
        void* real_library = nullptr;
        ASSERT_EQ(init(&library), 0);
        ASSERT_EQ(real_init(&real_library), 0);
        int got[3] = {-1, -1, -1};
        int expected[3] = {-2, -2, -2};
        version(library, &got[0], &got[1], &got[2]);
        real_version(real_library, &expected[0], &expected[1], &expected[2]);
        EXPECT_EQ(std::vector<int>(got, got + 3), std::vector<int>(expected, expected + 3));
        EXPECT_EQ(done(library), 0);
        EXPECT_EQ(real_done(real_library), 0);
    }
    // fontconfig: a double in a vector register, and a variadic call whose
    // list mixes integers, strings and a double (rax counts the vector
    // registers it uses).
    {
        const Pair pair("libfontconfig.so.1");
        using Build = void*(void*, ...);
        using AddDouble = int(void*, const char*, double);
        using GetDouble = int(void*, const char*, int, double*);
        using GetString = int(void*, const char*, int, const char**);
        using Destroy = void(void*);
        const auto build = pair.both<Build>("FcPatternBuild").second;
        const auto add_double = pair.both<AddDouble>("FcPatternAddDouble").second;
        const auto get_double = pair.both<GetDouble>("FcPatternGetDouble").second;
        const auto get_string = pair.both<GetString>("FcPatternGetString").second;
        const auto destroy = pair.both<Destroy>("FcPatternDestroy").second;
        ASSERT_TRUE(build && add_double && get_double && get_string && destroy);
        constexpr int kDouble = 2;  // FcTypeDouble
        constexpr int kString = 3;  // FcTypeString
        constexpr int kMatch = 0;   // FcResultMatch
        void* pattern = build(nullptr, "size", kDouble, 12.5, "family", kString, "Vazirmatn", "pixelsize", kDouble,
                              -0.25, static_cast<const char*>(nullptr));
        ASSERT_NE(pattern, nullptr);
        ASSERT_NE(add_double(pattern, "dpi", 96.125), 0);
        double value = 0;
        ASSERT_EQ(get_double(pattern, "size", 0, &value), kMatch);
        EXPECT_EQ(value, 12.5);
        ASSERT_EQ(get_double(pattern, "pixelsize", 0, &value), kMatch);
        EXPECT_EQ(value, -0.25);
        ASSERT_EQ(get_double(pattern, "dpi", 0, &value), kMatch);
        EXPECT_EQ(value, 96.125);
        const char* family = nullptr;
        ASSERT_EQ(get_string(pattern, "family", 0, &family), kMatch);
        EXPECT_STREQ(family, "Vazirmatn");
        destroy(pattern);
    }
    // jpeg: a structure filled in and handed back.
    {
        const Pair pair("libjpeg.so.62");
        using StdError = void*(void*);
        const auto std_error = pair.both<StdError>("jpeg_std_error").second;
        ASSERT_TRUE(std_error);
        alignas(16) unsigned char manager[1024] = {};
        EXPECT_EQ(std_error(manager), manager);
        void* first_field = nullptr;  // error_exit, set to the library's own
        std::memcpy(&first_field, manager, sizeof first_field);
        EXPECT_NE(first_field, nullptr);
    }
}

TEST(DeferredStandIn, FirstCallsFromManyThreadsAtOnce)
{
    const Pair pair("libpng16.so.16");
    using Version = std::uint32_t();
    const auto [real, stand_in] = pair.both<Version>("png_access_version_number");
    ASSERT_TRUE(real && stand_in);
    const std::uint32_t expected = real();
    constexpr int kThreads = 16;
    std::atomic<int> waiting{kThreads};
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
            }
            if (stand_in() == expected)
                right.fetch_add(1);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(right.load(), kThreads);
}

}  // namespace
