#pragma once

// The recognition service's half of the handshake cipher, for its doubles and the
// cipher's tests: the one-time key unwrapped with the service's RSA key (PKCS#1
// v1.5), then the request under it (AES-128-CBC with the key as its IV, PKCS#7
// padding). Each gives none when the input does not decrypt.

#include <optional>
#include <string>

namespace Tesselink::Peers {

[[nodiscard]] std::optional<std::string> rsa_unwrapped(const std::string& private_pem,
                                                       const std::string& wrapped);
[[nodiscard]] std::optional<std::string> aes_decrypted(const std::string& key,
                                                       const std::string& ciphertext);

}  // namespace Tesselink::Peers
