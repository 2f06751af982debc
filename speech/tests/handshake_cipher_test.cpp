/*
 * Checks the handshake encryption from the service's side, the request URL built from its result,
 * and the parsing of a client version. Keys are made here and turned into PEM; encrypt_handshake
 * gets the public text, and the peer helpers undo its work with the private one, so the round trip
 * does not lean on the code under test. The service hosts are process-wide state, which a test
 * that sets them has to reset.
 */
#include "speech/online/handshake_cipher.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <map>
#include <memory>
#include <string>

#include "common/native_config_path.h"
#include "tests/peers/handshake_decryption.h"

namespace Tesselink::Linux::Asr {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Takes over the BIO: the pointer from BIO_get_mem_data leads into the BIO's own buffer, so the
// text is copied out before the BIO is freed, and the caller must not use it afterwards.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

std::string public_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    EXPECT_EQ(PEM_write_bio_PUBKEY(bio, key), 1);
    return bio_text(bio);
}

// With no cipher and no passphrase the PEM is written unencrypted, so the peer helper can load it
// without a prompt.
std::string private_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    EXPECT_EQ(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    return bio_text(bio);
}

// Builds a self-signed certificate, with subject and issuer the same, around the key. It holds a
// usable RSA key in a valid PEM block of another type, which makes it a good probe for a reader
// that must accept public keys only.
std::string certificate_pem(EVP_PKEY* key) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    // This name belongs to the certificate: the entry is added in place, and the name must not be
    // freed on its own.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    EXPECT_GT(X509_sign(cert, key, EVP_sha256()), 0);
    BIO* bio = BIO_new(BIO_s_mem());
    EXPECT_EQ(PEM_write_bio_X509(bio, cert), 1);
    X509_free(cert);
    return bio_text(bio);
}

// RSA keys are slow to make under the sanitizers, so each size is made once.
EVP_PKEY* rsa_key(unsigned bits) {
    // The map owns the keys until the process ends; callers get a borrowed pointer and must not
    // free it.
    static std::map<unsigned, Key> keys;
    auto& key = keys[bits];
    if (!key) key.reset(EVP_RSA_gen(bits));
    return key.get();
}

// Byte i is i * 131 + 7 modulo 256: 7, 138, 13 and so on. As 131 is odd, 256 bytes pass before the
// pattern repeats, so swapped or lost blocks show up in the comparison.
std::string payload_of(std::size_t size) {
    std::string payload(size, '\0');
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 131 + 7);
    return payload;
}

// A failure must leave no partial result: one fixed error text whatever the cause, and both
// outputs empty.
void expect_failure(const HandshakeCipher& cipher) {
    EXPECT_EQ(cipher.error, "handshake_encryption");
    EXPECT_TRUE(cipher.ciphertext.empty());
    EXPECT_TRUE(cipher.wrapped_key.empty());
    EXPECT_FALSE(cipher.complete());
}

TEST(EncryptHandshake, RoundTripsEveryPayloadSizeUnderEveryAcceptedKey) {
    // One byte, both sides of a 16-byte block, two blocks, and the largest payload accepted; one
    // byte more is refused below.
    const std::size_t sizes[] = {1, 15, 16, 32, 1048576};
    for (const unsigned bits : {2048u, 4096u}) {
        EVP_PKEY* key = rsa_key(bits);
        const std::string pem = public_pem(key);
        for (const std::size_t size : sizes) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(size) + " bytes");
            const std::string payload = payload_of(size);
            const HandshakeCipher cipher = encrypt_handshake(payload, pem);
            ASSERT_TRUE(cipher.complete()) << cipher.error;
            // Padding always adds 1 to 16 bytes: 15 bytes become 16, while 16 become 32 because a
            // full block gets another one.
            EXPECT_EQ(cipher.ciphertext.size(), 16 * (size / 16 + 1));
            EXPECT_EQ(cipher.wrapped_key.size(), bits / 8);
            const auto session_key = Peers::rsa_unwrapped(private_pem(key), cipher.wrapped_key);
            ASSERT_TRUE(session_key);
            ASSERT_EQ(session_key->size(), 16u);
            EXPECT_EQ(Peers::aes_decrypted(*session_key, cipher.ciphertext), payload);
        }
    }
}

TEST(EncryptHandshake, DrawsAFreshKeyEachCall) {
    const std::string pem = public_pem(rsa_key(2048));
    const HandshakeCipher first = encrypt_handshake("{}", pem);
    const HandshakeCipher second = encrypt_handshake("{}", pem);
    ASSERT_TRUE(first.complete());
    ASSERT_TRUE(second.complete());
    // This is the telling comparison: randomised RSA padding could make the wrapped keys differ
    // even if the session key were reused.
    EXPECT_NE(first.ciphertext, second.ciphertext);
    EXPECT_NE(first.wrapped_key, second.wrapped_key);
}

TEST(EncryptHandshake, RefusedInputsGiveTheOneFailure) {
    const Key ec(EVP_EC_gen("P-256"));
    ASSERT_TRUE(ec);
    const std::string good = public_pem(rsa_key(2048));
    std::string oversized = good;
    // Newlines after the END line leave the key readable, so length alone decides between this
    // text and the one a byte shorter.
    oversized.resize(65537, '\n');
    std::string at_limit = good;
    at_limit.resize(65536, '\n');
    struct Case {
        const char* name;
        std::string payload;
        std::string pem;
        bool works;
    };
    const Case cases[] = {
        {"empty payload", "", good, false},
        {"payload one byte too long", payload_of(1048577), good, false},
        {"1024-bit key", "{}", public_pem(rsa_key(1024)), false},
        {"EC key", "{}", public_pem(ec.get()), false},
        {"certificate", "{}", certificate_pem(rsa_key(2048)), false},
        {"private key", "{}", private_pem(rsa_key(2048)), false},
        {"garbage", "{}",
         "-----BEGIN PUBLIC KEY-----\nnot base64 at all\n-----END PUBLIC KEY-----\n", false},
        {"empty key text", "{}", "", false},
        {"65537 bytes of PEM", "{}", oversized, false},
        {"65536 bytes of PEM", "{}", at_limit, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HandshakeCipher cipher = encrypt_handshake(c.payload, c.pem);
        if (c.works) {
            EXPECT_TRUE(cipher.complete());
        } else {
            expect_failure(cipher);
        }
    }
}

TEST(OnlineRequestUrl, PercentEncodesTheBase64Parameters) {
    // The bytes are picked so that their base64 holds '+', '/' and '=', the characters that would
    // change meaning in a query if left unescaped.
    HandshakeCipher cipher;
    cipher.ciphertext = std::string("\xfb\xff", 2);       // "+/8="
    cipher.wrapped_key = std::string("\xff\xef\xbe", 3);  // "/+++"
    EXPECT_EQ(online_request_url_for_host(cipher, "tesselink_input", "asr.example.test"),
              "wss://asr.example.test/v1/asrsdk/ast?data=%2B%2F8%3D&auth=%2F%2B%2B%2B"
              "&product=tesselink_input");
    EXPECT_EQ(online_request_url_for_host(cipher, "a b&c", "h.test"),
              "wss://h.test/v1/asrsdk/ast?data=%2B%2F8%3D&auth=%2F%2B%2B%2B&product=a%20b%26c");
}

TEST(OnlineRequestUrl, IsEmptyForAnIncompleteCipherOrNoHost) {
    HandshakeCipher whole;
    whole.ciphertext = "0123456789abcdef";
    whole.wrapped_key = "k";
    HandshakeCipher no_ciphertext = whole;
    no_ciphertext.ciphertext.clear();
    HandshakeCipher no_key = whole;
    no_key.wrapped_key.clear();
    HandshakeCipher failed = whole;
    failed.error = "handshake_encryption";
    // Each of the three lacks one thing that complete() needs; the last has both outputs and is
    // spoilt by its error alone.
    for (const HandshakeCipher* cipher : {&no_ciphertext, &no_key, &failed}) {
        EXPECT_EQ(online_request_url_for_host(*cipher, "tesselink_input", "h.test"), "");
    }
    EXPECT_EQ(online_request_url_for_host(whole, "tesselink_input", ""), "");

    set_speech_service_hosts_for_testing(SpeechServiceHosts{});
    EXPECT_EQ(online_request_url(whole, "tesselink_input"), "");
    set_speech_service_hosts_for_testing(SpeechServiceHosts{"asr.example.test", "u.example.test"});
    EXPECT_EQ(online_request_url(whole, "tesselink_input"),
              "wss://asr.example.test/v1/asrsdk/ast?data=MDEyMzQ1Njc4OWFiY2RlZg%3D%3D&auth=aw%3D%3D"
              "&product=tesselink_input");
    EXPECT_EQ(online_request_url(failed, "tesselink_input"), "");
    // Drops the override, so that hosts set here do not leak into tests run later in the same
    // process.
    set_speech_service_hosts_for_testing(std::nullopt);
}

TEST(ClientBuildNumber, ReadsTheFourthComponent) {
    struct Case {
        std::string version;
        int want;
    };
    // Empty components count, so "...7" gives 7. White space is trimmed, one '+' may precede the
    // number, and a value outside int gives 0 instead of being clamped. Some literals are split
    // because a hex escape would swallow the digits after it.
    const Case cases[] = {
        {"3.2.1.57", 57},
        {"3.2.1.57.8", 57},
        {"3.2.1", 0},
        {"3.2.1.", 0},
        {"3.2.1. 57 ", 57},
        {"3.2.1.\xe3\x80\x80"
         "57\t",
         57},
        {"3.2.1.\xef\xbb\xbf"
         "57",
         57},
        {"3.2.1.+57", 57},
        {"3.2.1.++57", 0},
        {"3.2.1.+", 0},
        {"3.2.1.-", 0},
        {"3.2.1.+-5", -5},
        {"3.2.1.-5", -5},
        {"3.2.1.2147483647", INT_MAX},
        {"3.2.1.2147483648", 0},
        {"3.2.1.-2147483648", INT_MIN},
        {"3.2.1.-2147483649", 0},
        {"3.2.1.99999999999999999999", 0},
        {"3.2.1.5a", 0},
        {"3.2.1.5 5", 0},
        {"1..2.3", 3},
        {"...7", 7},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(client_build_number(c.version), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
