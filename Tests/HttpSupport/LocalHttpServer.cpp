/*
 * Builds loopback fixtures for the HTTP tests. TestCertificate::make creates a fresh self-signed
 * key and certificate. LocalHttpServer binds a cpp-httplib server, plain or TLS with such a
 * certificate, to a free port and serves it on its own thread from construction to destruction,
 * binding first, then starting the thread, then waiting until it runs. SilentListener holds a
 * listening socket that is never accepted from.
 */
#include "HttpSupport/LocalHttpServer.hpp"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace quiltest {

TestCertificate TestCertificate::make() {
    // EVP_EC_gen returns null on failure, which the check below catches.
    std::shared_ptr<EVP_PKEY> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::shared_ptr<X509> cert(X509_new(), X509_free);
    if (!key || !cert) {
        throw std::runtime_error("cannot make a test key");
    }
    // The value 2 means X.509 version 3, which the extensions added below require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour ago to a day ahead, so a slightly skewed clock does not reject it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject: the certificate signs itself.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                     std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        if (extension == nullptr) {
            throw std::runtime_error("cannot make a certificate extension");
        }
        // X509_add_ext keeps its own copy, so the local extension is freed.
        X509_add_ext(cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        throw std::runtime_error("cannot sign the test certificate");
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), cert.get());
    char* data = nullptr;
    // The memory BIO's data is not null-terminated, so the returned length bounds the string.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return TestCertificate{cert, key, std::string(data, static_cast<std::size_t>(length))};
}

LocalHttpServer::LocalHttpServer() : server_(std::make_unique<httplib::Server>()) { start(); }

LocalHttpServer::LocalHttpServer(const TestCertificate& identity)
    : server_(std::make_unique<httplib::SSLServer>(identity.certificate.get(), identity.key.get())), secure_(true) {
    start();
}

void LocalHttpServer::start() {
    // The kernel picks the port; cpp-httplib reports failure as a value of zero or below.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("cannot bind a test server");
    }
    // listen_after_bind blocks on this thread until stop() is called.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // cpp-httplib 0.11 has no wait_until_ready.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 2 ms, for at most 10 s, so requests sent right after construction find the
    // server accepting.
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

LocalHttpServer::~LocalHttpServer() {
    // stop() makes listen_after_bind return, so the join below does not wait forever.
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string LocalHttpServer::url() const {
    return std::string(secure_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

SilentListener::SilentListener() {
    // SOCK_CLOEXEC keeps the socket out of child processes the tests start.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 stays in the address, so bind picks a free port and getsockname reads it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The kernel completes connections into a queue of up to 8, but nothing accepts them, so
    // clients wait until their own timeout.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot open a silent listener");
    }
    port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

} // namespace quiltest
