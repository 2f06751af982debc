#include "common/sha256.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace Tesselink::Linux {
namespace {

constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> kInitialHash = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

class Sha256 {
public:
    void update(const unsigned char* data, std::size_t size) {
        total_bytes_ += size;
        if (buffered_ > 0) {
            const std::size_t take = std::min(size, block_.size() - buffered_);
            std::memcpy(block_.data() + buffered_, data, take);
            buffered_ += take;
            data += take;
            size -= take;
            if (buffered_ < block_.size()) return;
            transform(block_.data());
            buffered_ = 0;
        }
        for (; size >= block_.size(); data += block_.size(), size -= block_.size()) {
            transform(data);
        }
        if (size > 0) std::memcpy(block_.data(), data, size);
        buffered_ = size;
    }

    // The 32 digest bytes, big-endian words.
    std::string finish_raw() {
        const std::uint64_t bit_length = total_bytes_ * 8;
        block_[buffered_++] = 0x80;
        if (buffered_ > 56) {
            std::memset(block_.data() + buffered_, 0, block_.size() - buffered_);
            transform(block_.data());
            buffered_ = 0;
        }
        std::memset(block_.data() + buffered_, 0, 56 - buffered_);
        for (int i = 0; i < 8; ++i) {
            block_[56 + i] = static_cast<unsigned char>(bit_length >> (56 - 8 * i));
        }
        transform(block_.data());

        std::string raw(32, '\0');
        for (std::size_t i = 0; i < hash_.size(); ++i) {
            for (int byte = 0; byte < 4; ++byte) {
                raw[i * 4 + byte] = static_cast<char>(hash_[i] >> (24 - 8 * byte));
            }
        }
        return raw;
    }

private:
    void transform(const unsigned char* block) {
        std::array<std::uint32_t, 64> w;
        for (int i = 0; i < 16; ++i) {
            w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
                   std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = hash_[0], b = hash_[1], c = hash_[2], d = hash_[3];
        std::uint32_t e = hash_[4], f = hash_[5], g = hash_[6], h = hash_[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            const std::uint32_t choose = (e & f) ^ (~e & g);
            const std::uint32_t t1 = h + s1 + choose + kRoundConstants[i] + w[i];
            const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            const std::uint32_t t2 = s0 + majority;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        hash_[0] += a;
        hash_[1] += b;
        hash_[2] += c;
        hash_[3] += d;
        hash_[4] += e;
        hash_[5] += f;
        hash_[6] += g;
        hash_[7] += h;
    }

    std::array<std::uint32_t, 8> hash_ = kInitialHash;
    std::array<unsigned char, 64> block_{};
    std::size_t buffered_ = 0;  // 0..63 between calls
    std::uint64_t total_bytes_ = 0;
};

}  // namespace

std::string sha256_raw(const void* data, std::size_t size) {
    Sha256 digest;
    if (size > 0) digest.update(static_cast<const unsigned char*>(data), size);
    return digest.finish_raw();
}

std::string sha256_hex(const void* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::string raw = sha256_raw(data, size);
    std::string text(64, '0');
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto byte = static_cast<unsigned char>(raw[i]);
        text[2 * i] = kDigits[byte >> 4];
        text[2 * i + 1] = kDigits[byte & 0xf];
    }
    return text;
}

}  // namespace Tesselink::Linux
