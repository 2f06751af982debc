/*
 * Encrypts a handshake payload, turns the result into the address of an online speech request, and
 * separately reads a build number out of a version string. encrypt_handshake draws a new AES key
 * for each call, encrypts the payload with it and wraps the key with the caller's RSA public key.
 * The URL functions accept only a complete result and put both parts into the query, first as
 * Base64 and then percent-encoded. Refusals are reported by value: an error text in the cipher, an
 * empty URL, or a build number of 0.
 */
#include "speech/online/handshake_cipher.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/base64.h"
#include "common/native_config_path.h"
#include "common/unicode_space.h"
#include "common/utf8.h"

namespace Tesselink::Linux::Asr {
namespace {

// 1 MiB for the payload and 64 KiB for the PEM text. Both limits also keep the sizes within the
// int that the OpenSSL calls take.
constexpr std::size_t kMaxPayloadBytes = 0x100000;
constexpr std::size_t kMaxPemBytes = 0x10000;
// The key length of AES-128; it has to match the cipher chosen in aes_encrypt.
constexpr std::size_t kSessionKeyBytes = 16;
constexpr int kMinRsaBits = 2048;
constexpr int kMaxRsaBits = 8192;

// This and the next three deleters let unique_ptr release the OpenSSL objects on every early
// return.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// Wipes the session key however the encryption ends, a thrown bad_alloc included.
struct SessionKey {
    std::array<unsigned char, kSessionKeyBytes> bytes{};
    SessionKey() = default;
    // A copy would put the key in a second place in memory, so copying is ruled out.
    SessionKey(const SessionKey&) = delete;
    SessionKey& operator=(const SessionKey&) = delete;
    // OPENSSL_cleanse is used because a plain memset on an object about to die may be optimised
    // away.
    ~SessionKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Every cause yields the same text, so a caller cannot tell a bad key from a failed cipher call.
HandshakeCipher failure() {
    HandshakeCipher cipher;
    cipher.error = std::string(kHandshakeEncryptionError);
    return cipher;
}

std::optional<std::string> aes_encrypt(std::string_view payload, const SessionKey& key) {
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context) return std::nullopt;
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.bytes.data(),
                           key.bytes.data()) != 1)
        return std::nullopt;
    // CBC padding adds 1 to 16 bytes, so 32 spare bytes always suffice.
    std::string out(payload.size() + 32, '\0');
    int produced = 0;
    if (EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &produced,
                          reinterpret_cast<const unsigned char*>(payload.data()),
                          static_cast<int>(payload.size())) != 1)
        return std::nullopt;
    int tail = 0;
    // The final block goes right behind what the update wrote. For a 20-byte payload the update
    // yields 16 bytes and this call 16 more, and the 52-byte buffer is then cut to 32.
    if (EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + produced,
                            &tail) != 1)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(produced) + static_cast<std::size_t>(tail));
    return out;
}

std::optional<std::string> rsa_wrap(std::string_view pem, const SessionKey& key) {
    // The BIO reads the caller's memory in place, so `pem` must stay alive while it is used; the
    // explicit length means no terminator is needed.
    const std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return std::nullopt;
    const std::unique_ptr<EVP_PKEY, KeyFree> public_key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // A PEM public key may be of another type, such as an elliptic curve key, which could not be
    // used for this wrapping.
    if (!public_key || EVP_PKEY_get_base_id(public_key.get()) != EVP_PKEY_RSA) return std::nullopt;
    const int bits = EVP_PKEY_get_bits(public_key.get());
    if (bits < kMinRsaBits || bits > kMaxRsaBits) return std::nullopt;
    const std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(
        EVP_PKEY_CTX_new(public_key.get(), nullptr));
    // These calls can return negative values as well as 0 on failure, hence the test for less than
    // 1.
    if (!context || EVP_PKEY_encrypt_init(context.get()) < 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) < 1)
        return std::nullopt;
    std::size_t length = 0;
    // With a null output the call only reports the space needed, 256 bytes for a 2048-bit key. The
    // second call writes the data and sets the actual length.
    if (EVP_PKEY_encrypt(context.get(), nullptr, &length, key.bytes.data(), key.bytes.size()) < 1)
        return std::nullopt;
    std::string out(length, '\0');
    if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                         key.bytes.data(), key.bytes.size()) < 1)
        return std::nullopt;
    out.resize(length);
    return out;
}

void append_percent_encoded(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        // Where char is signed, a byte above 0x7F would be negative and its shifted value no valid
        // index into kHex.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            // Base64 text may contain '+', '/' and '=', which have meanings of their own in a
            // query; '+' (0x2B) becomes "%2B".
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
}

}  // namespace

HandshakeCipher encrypt_handshake(std::string_view payload, std::string_view public_key_pem) {
    if (payload.empty() || payload.size() > kMaxPayloadBytes || public_key_pem.empty() ||
        public_key_pem.size() > kMaxPemBytes)
        return failure();
    // Declared ahead of the steps that can fail, so each return from here on wipes the key.
    SessionKey key;
    if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) return failure();
    std::optional<std::string> ciphertext = aes_encrypt(payload, key);
    if (!ciphertext) return failure();
    std::optional<std::string> wrapped = rsa_wrap(public_key_pem, key);
    if (!wrapped || wrapped->empty() || ciphertext->empty()) return failure();
    HandshakeCipher cipher;
    cipher.ciphertext = std::move(*ciphertext);
    cipher.wrapped_key = std::move(*wrapped);
    return cipher;
}

std::string online_request_url_for_host(const HandshakeCipher& cipher, std::string_view product,
                                        std::string_view host) {
    if (!cipher.complete() || host.empty()) return {};
    const std::string data = base64_encode(cipher.ciphertext);
    const std::string auth = base64_encode(cipher.wrapped_key);
    std::string url;
    // An estimate to save reallocations; the product is counted at its worst case of three
    // characters per byte, and the string still grows if needed.
    url.reserve(host.size() + data.size() * 3 / 2 + auth.size() * 3 / 2 + product.size() * 3 + 64);
    url += "wss://";
    url += host;
    url += "/v1/asrsdk/ast?data=";
    append_percent_encoded(url, data);
    url += "&auth=";
    append_percent_encoded(url, auth);
    url += "&product=";
    append_percent_encoded(url, product);
    return url;
}

std::string online_request_url(const HandshakeCipher& cipher, std::string_view product) {
    // Checked here as well, so an incomplete cipher returns before the service hosts are looked
    // up.
    if (!cipher.complete()) return {};
    return online_request_url_for_host(cipher, product, speech_service_hosts().online);
}

int client_build_number(std::string_view version) {
    if (version.empty()) return 0;
    std::size_t start = 0;
    for (int dot = 0; dot < 3; ++dot) {
        const std::size_t found = version.find('.', start);
        if (found == std::string_view::npos) return 0;
        start = found + 1;
    }
    const std::size_t end = version.find('.', start);
    const std::string_view component =
        version.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::string text = Storage::encode_utf8(
        Tesselink::Asr::trim_unicode_space(Storage::decode_utf8_lossy(component, true)));
    std::string_view rest = text;
    // One leading plus is accepted; "+" alone and "++5" give 0.
    if (!rest.empty() && rest.front() == '+') {
        rest.remove_prefix(1);
        if (rest.empty() || rest.front() == '+') return 0;
    }
    bool negative = false;
    if (!rest.empty() && rest.front() == '-') {
        negative = true;
        rest.remove_prefix(1);
    }
    if (rest.empty()) return 0;
    std::int64_t value = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        // One above INT_MAX is let through because -2147483648 is valid; without the minus sign
        // the range check below rejects it.
        if (value > static_cast<std::int64_t>(INT_MAX) + 1) return 0;
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return 0;
    return static_cast<int>(value);
}

}  // namespace Tesselink::Linux::Asr
