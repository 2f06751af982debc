#pragma once

// The encryption that carries an online round's request document inside the
// WebSocket URL, the URL itself, and the client's build number.
//
// The wire contract fixes the scheme: AES-128-CBC with the one-time key doubling as
// the IV and no integrity check, the key wrapped with RSA PKCS#1 v1.5. The service
// decrypts exactly that, so it stays. Pure functions; any thread.

#include <string>
#include <string_view>

namespace Tesselink::Linux::Asr {

inline constexpr std::string_view kHandshakeEncryptionError = "handshake_encryption";

struct HandshakeCipher {
    std::string ciphertext;   // AES-128-CBC, PKCS#7 padding
    std::string wrapped_key;  // the 16-byte key under the service's RSA key
    std::string error;        // empty, or kHandshakeEncryptionError with both above empty

    [[nodiscard]] bool complete() const {
        return !ciphertext.empty() && !wrapped_key.empty() && error.empty();
    }
};

// Payloads of 1 to 1048576 bytes under an RSA public key of 2048 to 8192 bits given
// as PEM text of at most 65536 bytes. Every failure gives the same result. The
// session key never leaves this call and is wiped before it returns.
[[nodiscard]] HandshakeCipher encrypt_handshake(std::string_view payload,
                                                std::string_view public_key_pem);

// "wss://HOST/v1/asrsdk/ast?data=…&auth=…&product=…" with the configured recognition
// service host (speech_service_hosts().online); empty for an incomplete cipher or
// when no host is configured.
[[nodiscard]] std::string online_request_url(const HandshakeCipher& cipher,
                                             std::string_view product);

// The same with the host given; empty for an incomplete cipher or an empty host.
[[nodiscard]] std::string online_request_url_for_host(const HandshakeCipher& cipher,
                                                      std::string_view product,
                                                      std::string_view host);

// The fourth dot-separated component of a version text as a signed 32-bit integer
// (white space around it ignored, one "+" allowed); 0 when there is none or it is not
// a valid number.
[[nodiscard]] int client_build_number(std::string_view version);

}  // namespace Tesselink::Linux::Asr
