#include "tests/peers/handshake_decryption.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace Tesselink::Peers {

std::optional<std::string> rsa_unwrapped(const std::string& private_pem,
                                         const std::string& wrapped) {
    BIO* bio = BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key == nullptr) return std::nullopt;
    std::optional<std::string> result;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    const auto* in = reinterpret_cast<const unsigned char*>(wrapped.data());
    std::size_t length = 0;
    if (context != nullptr && EVP_PKEY_decrypt_init(context) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_decrypt(context, nullptr, &length, in, wrapped.size()) == 1) {
        std::string out(length, '\0');
        if (EVP_PKEY_decrypt(context, reinterpret_cast<unsigned char*>(out.data()), &length, in,
                             wrapped.size()) == 1) {
            out.resize(length);
            result = std::move(out);
        }
    }
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(key);
    return result;
}

std::optional<std::string> aes_decrypted(const std::string& key, const std::string& ciphertext) {
    if (key.size() != 16) return std::nullopt;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr) return std::nullopt;
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    std::string out(ciphertext.size() + 16, '\0');
    int produced = 0;
    int last = 0;
    const bool ok =
        EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, k, k) == 1 &&
        EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &produced,
                          reinterpret_cast<const unsigned char*>(ciphertext.data()),
                          static_cast<int>(ciphertext.size())) == 1 &&
        EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + produced,
                            &last) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok) return std::nullopt;
    out.resize(static_cast<std::size_t>(produced + last));
    return out;
}

}  // namespace Tesselink::Peers
