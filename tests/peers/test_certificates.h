#pragma once

// Certificates made for tests with the OpenSSL API, and an HTTPS service that
// answers one connection with them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace Tesselink::Peers {

// A P-256 key and its certificate, valid from an hour ago to an hour ahead.
class TestCertificate {
public:
    // Its own authority (CA:TRUE), for `alt_name` ("IP:127.0.0.1", "DNS:...").
    static TestCertificate self_signed(const std::string& alt_name);
    // A test authority without a subject alternative name, to issue leaves.
    static TestCertificate authority(const std::string& common_name);
    // A leaf for `alt_name` signed by `issuer`.
    static TestCertificate issued_by(const TestCertificate& issuer, const std::string& alt_name);

    TestCertificate(TestCertificate&&) noexcept;
    TestCertificate& operator=(TestCertificate&&) noexcept;
    ~TestCertificate();

    // The certificate in PEM form.
    [[nodiscard]] std::string pem() const;
    // OpenSSL's X509 and EVP_PKEY of it, owned by this object.
    [[nodiscard]] void* x509() const;
    [[nodiscard]] void* key() const;

private:
    struct Impl;
    explicit TestCertificate(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// An HTTPS service on 127.0.0.1 for one connection: it completes the handshake
// with `certificate` when the client accepts it, reads one request head and
// answers `answer` (raw HTTP). Gives up after 20 s without a client.
class TlsServiceOnce {
public:
    TlsServiceOnce(const TestCertificate& certificate, std::string answer);
    ~TlsServiceOnce();
    TlsServiceOnce(const TlsServiceOnce&) = delete;
    TlsServiceOnce& operator=(const TlsServiceOnce&) = delete;
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] bool handshake_done() const { return handshake_done_; }

private:
    void serve(const std::string& answer);
    void* context_ = nullptr;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> handshake_done_{false};
};

}  // namespace Tesselink::Peers
