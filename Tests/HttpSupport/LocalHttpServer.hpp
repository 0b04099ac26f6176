#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace quiltest {

// A self-signed P-256 certificate for the IP address 127.0.0.1, made afresh in the test.
struct TestCertificate {
    std::shared_ptr<X509> certificate;
    std::shared_ptr<EVP_PKEY> key;
    std::string pem; // the certificate, to be trusted as an extra authority
    static TestCertificate make();
};

// A cpp-httplib server on 127.0.0.1 at a free port, listening on its own thread from
// construction until destruction. Register handlers on server() before sending requests.
class LocalHttpServer {
public:
    LocalHttpServer();                                        // plain http
    explicit LocalHttpServer(const TestCertificate& identity); // https
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    httplib::Server& server() { return *server_; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://...".
    std::string url() const;

private:
    void start();

    std::unique_ptr<httplib::Server> server_;
    bool secure_ = false;
    int port_ = 0;
    std::thread thread_;
};

// A socket on 127.0.0.1 that accepts connections in the kernel but never answers.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace quiltest
