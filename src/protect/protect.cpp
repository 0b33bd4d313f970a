/*
 * Encrypts stored values under a per-user key file and manages the API credential file beside it.
 * protect and unprotect read the key afresh on each call; protect creates a missing one, while
 * unprotect reports the text as unreadable. Both files are made by create_private_file, which
 * links a finished temporary file to the final name, so when several processes start together one
 * wins and the others read its file. A missing file is kept apart from a bad one: the first may be
 * created, the second is reported and left as it is.
 */
#include "protect/protect.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/paths.hpp"
#include "core/text/base64.hpp"

namespace pelunox::protect {

namespace fs = std::filesystem;

namespace {

// Both directions use these sizes to find the nonce, ciphertext and tag, so changing one makes
// texts already stored unreadable.
constexpr size_t key_size = 32;
constexpr size_t nonce_size = 12;
constexpr size_t tag_size = 16;

// Key bytes that are wiped when they go out of scope.
struct Key {
    std::array<unsigned char, key_size> bytes{};
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on an object about to
    // die.
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::string errno_text(int err) { return std::strerror(err); }


// Loops because getrandom may return fewer bytes than asked or be interrupted by a signal. On
// false the buffer may be partly filled and must not be used.
bool fill_random(unsigned char* p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::getrandom(p + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

// Creates the missing ancestors first, each with mode 0700. With neither ~/.config nor
// ~/.config/pelunox present it makes the first, then the second; directories that exist keep their
// mode.
Result<void> make_private_dirs(const fs::path& dir)
{
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return ok();
    // The comparison ends the recursion at the root, whose parent is itself.
    if (dir.has_parent_path() && dir.parent_path() != dir)
        if (auto r = make_private_dirs(dir.parent_path()); !r)
            return r;
    // EEXIST counts as success because another process may create the directory after the check
    // above.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("cannot create {}: {}", dir.string(), errno_text(errno)));
    return ok();
}

enum class ReadKey { ok, missing, bad };

// Sets why for bad only; create_key relies on it staying empty when the file is missing.
ReadKey read_key(const fs::path& path, Key& key, std::string& why)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadKey::missing;
        why = fmt::format("cannot read the key file {}: {}", path.string(), errno_text(errno));
        return ReadKey::bad;
    }
    struct stat st {};
    // The check is made on the open descriptor, so it concerns the same file that is then read. A
    // directory, or a file of 31 or 33 bytes, is refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(key_size)) {
        ::close(fd);
        why = fmt::format("the key file {} is not a {}-byte key", path.string(), key_size);
        return ReadKey::bad;
    }
    size_t got = 0;
    while (got < key_size) {
        ssize_t n = ::read(fd, key.bytes.data() + got, key_size - got);
        if (n < 0 && errno == EINTR)
            continue;
        // Reaching the end here means the file shrank after its size was checked; the count below
        // then reports it.
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got != key_size) {
        why = fmt::format("cannot read the key file {}", path.string());
        return ReadKey::bad;
    }
    return ReadKey::ok;
}

// Writes a private file without ever exposing a partly written one: the
// bytes go to a private temporary file (O_EXCL, 0600) that is then linked to
// the final name. Answers false (and no error) when another process made
// the file first, so that the caller reads that one.
Result<bool> create_private_file(const fs::path& path, const void* bytes, size_t size, std::string_view what)
{
    if (auto r = make_private_dirs(path.parent_path()); !r)
        return fail(std::move(r.error()));
    std::array<unsigned char, 8> tag{};
    fill_random(tag.data(), tag.size());
    // The temporary file sits in the target's own directory because a hard link cannot cross file
    // systems.
    fs::path tmp = path;
    tmp += fmt::format(".new-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", tag[0], tag[1],
                       tag[2], tag[3], tag[4], tag[5], tag[6], tag[7]);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(fmt::format("cannot create the {} {}: {}", what, path.string(), errno_text(errno)));
    // A short write counts as a failure. The data is flushed before the link, so that after a
    // crash the final name does not point to contents that never reached the disk.
    bool written = ::write(fd, bytes, size) == static_cast<ssize_t>(size) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(tmp.c_str());
        return fail(fmt::format("cannot write the {} {}", what, path.string()));
    }
    // Unlike rename, link fails with EEXIST instead of replacing the target, so a key or
    // credential already in use survives.
    int linked = ::link(tmp.c_str(), path.c_str());
    // Saved now because the unlink below may overwrite errno.
    int err = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) {
        if (err != EEXIST)
            return fail(fmt::format("cannot create the {} {}: {}", what, path.string(), errno_text(err)));
        return false;
    }
    // Flushing the directory makes the new name itself durable. This is best effort: the file is
    // already in place, so a failure here is not reported.
    int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Creates the key file; when another process won the race its key is used.
Result<void> create_key(const fs::path& path, Key& key)
{
    if (!fill_random(key.bytes.data(), key.bytes.size()))
        return fail("no random bytes for a new key");
    auto made = create_private_file(path, key.bytes.data(), key.bytes.size(), "key file");
    if (!made)
        return fail(std::move(made.error()));
    // Another process linked its key first. Reading it overwrites the bytes generated above, so
    // both processes encrypt with the same key.
    if (!*made) {
        std::string why;
        if (read_key(path, key, why) != ReadKey::ok)
            return fail(why.empty() ? "the key file vanished while it was created" : why);
    }
    return ok();
}

// The credential file's text: one line of visible characters (its line
// end, if any, is not part of it); nothing when it holds anything else.
std::optional<std::string> token_of(std::string text)
{
    // Strips every trailing line end, so a file edited by hand and ending in "\r\n" still yields
    // the token.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.size() < 32 || text.size() > 256)
        return std::nullopt;
    // Accepts codes 33 to 126, so a space or a second line inside the text refuses the whole. The
    // unsigned type makes bytes above 127 compare as large numbers, not negative ones.
    for (unsigned char c : text)
        if (c <= 32 || c >= 127)
            return std::nullopt;
    return text;
}

enum class ReadToken { ok, missing, bad };

ReadToken read_token(const fs::path& path, std::string& token, std::string& why)
{
    // With O_NOFOLLOW a symbolic link at this path makes the open fail with an error other than
    // ENOENT, so it is reported as bad and not taken for a missing file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadToken::missing;
        why = fmt::format("cannot read the API credential {}: {}", path.string(), errno_text(errno));
        return ReadToken::bad;
    }
    struct stat st {};
    std::string text;
    // When one of these checks fails the text stays empty, which token_of refuses, so the caller
    // gets the same error as for unusable contents.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 4096) {
        char buf[4097];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    auto found = token_of(std::move(text));
    if (!found) {
        why = fmt::format("the API credential {} does not hold one line of text: remove it and start PeluNox again",
                          path.string());
        return ReadToken::bad;
    }
    token = std::move(*found);
    return ReadToken::ok;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The marker is authenticated with each text but not encrypted. Encryption and decryption must
// feed the same bytes, or the tag check fails.
const unsigned char* aad() { return reinterpret_cast<const unsigned char*>(marker.data()); }

}  // namespace

Result<fs::path> key_file_path()
{
    auto config = paths::config_home();
    if (!config)
        return fail("no home folder for the protection key");
    return *config / "pelunox" / "protect.key";
}

Result<fs::path> api_token_path()
{
    auto config = paths::config_home();
    if (!config)
        return fail("no home folder for the API credential");
    return *config / "pelunox" / "api.token";
}

// Returns the existing credential or makes one. A bad file ends in an error and is not replaced,
// since other programs may still hold its contents.
Result<std::string> api_token()
{
    auto path = api_token_path();
    if (!path)
        return fail(std::move(path.error()));
    std::string token, why;
    // The second round serves a lost race: round one finds no file, create_private_file answers
    // false because another process was quicker, and round two reads that process's credential.
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (read_token(*path, token, why)) {
        case ReadToken::ok: return token;
        case ReadToken::bad: return fail(why);
        case ReadToken::missing: break;
        }
        std::array<unsigned char, 32> raw{};
        if (!fill_random(raw.data(), raw.size()))
            return fail("no random bytes for the API credential");
        std::string line;
        // Two digits per byte turn 32 bytes into 64 characters, within the 32 to 256 that token_of
        // accepts on the next read.
        for (unsigned char b : raw)
            line += fmt::format("{:02x}", b);
        OPENSSL_cleanse(raw.data(), raw.size());
        std::string text = line + "\n";
        auto made = create_private_file(*path, text.data(), text.size(), "API credential");
        OPENSSL_cleanse(text.data(), text.size());
        if (!made)
            return fail(std::move(made.error()));
        if (*made)
            return line;
    }
    return fail(why.empty() ? "the API credential vanished while it was read" : why);
}

// Folds a missing file, a bad one and an unknown config folder into nullopt; the reason is
// dropped.
std::optional<std::string> read_api_token()
{
    auto path = api_token_path();
    if (!path)
        return std::nullopt;
    std::string token, why;
    if (read_token(*path, token, why) != ReadToken::ok)
        return std::nullopt;
    return token;
}

// Looks at the prefix alone, so a damaged text still counts as protected and unprotect then
// reports it as unreadable.
bool is_protected(std::string_view stored) { return stored.starts_with(marker); }

Result<std::string> protect(std::string_view value)
{
    auto path = key_file_path();
    if (!path)
        return fail(std::move(path.error()));
    Key key;
    std::string why;
    switch (read_key(*path, key, why)) {
    case ReadKey::ok:
        break;
    case ReadKey::missing:
        if (auto r = create_key(*path, key); !r)
            return fail(std::move(r.error()));
        break;
    // A bad key file is not replaced, because a new key could not open the values protected with
    // the old one.
    case ReadKey::bad:
        return fail(why);
    }

    // One buffer holds nonce, ciphertext and tag in that order. GCM keeps the length of the text,
    // so a 5-byte value takes 12 + 5 + 16 = 33 bytes, which become 44 base64 characters after the
    // 6 of the marker.
    std::vector<unsigned char> out(nonce_size + value.size() + tag_size);
    // Each call draws a new nonce, since GCM loses its protection when a nonce repeats under one
    // key. Protecting the same value twice therefore gives different texts.
    if (!fill_random(out.data(), nonce_size))
        return fail("no random bytes for a nonce");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    // The cipher is set first without key or nonce, because the nonce length must be known before
    // the nonce is given. The null output in the last call marks the marker as authenticated data
    // only.
    bool good = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
                EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), out.data()) == 1 &&
                EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad(), static_cast<int>(marker.size())) == 1;
    // An empty value skips this call; the result is then just a nonce and a tag, 28 bytes.
    if (good && !value.empty())
        good = EVP_EncryptUpdate(ctx.get(), out.data() + nonce_size, &len,
                                 reinterpret_cast<const unsigned char*>(value.data()),
                                 static_cast<int>(value.size())) == 1;
    // GCM writes no further bytes when it finishes, and the tag can be fetched only after that
    // step. It goes right behind the ciphertext.
    good = good && EVP_EncryptFinal_ex(ctx.get(), out.data() + nonce_size + value.size(), &len) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size,
                               out.data() + nonce_size + value.size()) == 1;
    if (!good)
        return fail("encryption failed");
    return std::string(marker) +
           base64_encode(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

Opened unprotect(std::string_view stored)
{
    if (!is_protected(stored))
        return {Kind::plain, std::string(stored), {}};
    auto unreadable = [](std::string reason) { return Opened{Kind::unreadable, {}, std::move(reason)}; };

    std::optional<std::vector<unsigned char>> raw;
    if (auto decoded = base64_decode_checked(stored.substr(marker.size())); decoded && !decoded->empty())
        raw.emplace(decoded->begin(), decoded->end());
    // 28 bytes is the shortest valid form, that of an empty value. The check also keeps the
    // subtraction for text_size from wrapping around.
    if (!raw || raw->size() < nonce_size + tag_size)
        return unreadable("the protected text is damaged");
    auto path = key_file_path();
    if (!path)
        return unreadable(path.error().to_string());
    Key key;
    std::string why;
    switch (read_key(*path, key, why)) {
    case ReadKey::ok:
        break;
    // No key is created here: a new one could not open this text.
    case ReadKey::missing:
        return unreadable(fmt::format("the key file {} is missing", path->string()));
    case ReadKey::bad:
        return unreadable(why);
    }

    // The reverse of the layout in protect: 33 bytes leave 33 - 12 - 16 = 5 of text, and the tag
    // starts at offset 17.
    size_t text_size = raw->size() - nonce_size - tag_size;
    std::string value(text_size, '\0');
    unsigned char* tag = raw->data() + nonce_size + text_size;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    bool good = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
                EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), raw->data()) == 1 &&
                EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad(), static_cast<int>(marker.size())) == 1;
    if (good && text_size > 0)
        good = EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(value.data()), &len,
                                 raw->data() + nonce_size, static_cast<int>(text_size)) == 1;
    // The tag must be set before the final call, which is the step that compares it. Until that
    // succeeds the decrypted bytes are unverified and must not be returned.
    good = good && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag) == 1 &&
           EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(value.data()) + text_size,
                               &len) == 1;
    if (!good) {
        // Wipes the unverified output, so a failed check yields a reason and no value.
        OPENSSL_cleanse(value.data(), value.size());
        return unreadable("it was protected with another key or is damaged");
    }
    return {Kind::readable, std::move(value), {}};
}

}  // namespace pelunox::protect
