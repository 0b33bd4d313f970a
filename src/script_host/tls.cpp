/*
 * Builds the TLS client settings of a run by filling an OpenSSL trust store from PEM files and
 * folders and refusing to go on when no root was added. The helpers return counts instead of
 * errors, so an unreadable file or folder adds nothing and only the total decides. The HTTP
 * options pass on the same two environment variables as text, without loading any certificate
 * here.
 */
#include "script_host/tls.hpp"

#include <boost/asio/ssl/context.hpp>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "http/model_fetch.hpp"

namespace pelunox::script_host {

namespace fs = std::filesystem;
namespace ssl = boost::asio::ssl;

namespace {

std::string env_text(const char* name)
{
    // An unset variable and one set to nothing both come back as empty text, so callers need only
    // one test.
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Adds every certificate of a PEM file to `store`; the number added.
int add_pem_file(X509_STORE* store, const std::string& file)
{
    BIO* bio = BIO_new_file(file.c_str(), "r");
    if (!bio)
        return 0;
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // The store takes its own reference to a certificate it accepts, so this one is freed
        // whether or not the add worked.
        if (X509_STORE_add_cert(store, cert) == 1)
            ++added;
        X509_free(cert);
    }
    // The loop ends when a read fails, and even a plain end of file leaves an entry in OpenSSL's
    // error queue. Left there, it could be taken for the failure of a later TLS call on this
    // thread.
    ERR_clear_error();
    BIO_free(bio);
    return added;
}

int add_pem_folder(X509_STORE* store, const std::string& folder)
{
    int added = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            added += add_pem_file(store, it->path().string());
    return added;
}

int gather_roots(X509_STORE* store)
{
    std::string file = env_text("SSL_CERT_FILE");
    std::string dirs = env_text("SSL_CERT_DIR");
    int added = 0;
    if (!file.empty() || !dirs.empty()) {
        if (!file.empty())
            added += add_pem_file(store, file);
        std::stringstream list(dirs);
        // A list such as "/a::/b" yields "/a", an empty piece and "/b"; the empty piece is
        // skipped.
        for (std::string dir; std::getline(list, dir, ':');)
            if (!dir.empty())
                added += add_pem_folder(store, dir);
        // Returned even when it is 0: a variable that names a wrong path does not fall back to the
        // default store.
        return added;
    }
    added = add_pem_file(store, X509_get_default_cert_file());
    if (added == 0)
        added = add_pem_folder(store, X509_get_default_cert_dir());
    return added;
}

}  // namespace

Result<std::shared_ptr<ssl::context>> build_tls_connector()
{
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX* native = ctx->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
    // The store still belongs to the context, so nothing here frees it.
    if (gather_roots(SSL_CTX_get_cert_store(native)) == 0)
        return fail("no system root certificates found");
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
}

http::ClientOptions host_http_options(bool verify)
{
    // A plugin's script fetches what the model's calls name: the model's
    // way out.
    http::ClientOptions o = http::model_client();
    o.timeout = std::chrono::seconds(90);
    o.follow_redirects = true;
    o.max_redirects = 10;
    o.verify_certificates = verify;
    o.ca_file = env_text("SSL_CERT_FILE");
    o.ca_dir = env_text("SSL_CERT_DIR");
    return o;
}

}  // namespace pelunox::script_host
