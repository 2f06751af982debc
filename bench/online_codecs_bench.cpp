/*
 * Measures what online speech recognition costs per message on the client: wrapping an audio frame
 * as JSON, reading a result message and merging it into a transcript, and encrypting the handshake
 * document. The Base64 and bare RSA benchmarks repeat one inner step over the same audio or key,
 * so the rest of the larger operation can be read as the difference. Inputs are built before each
 * timed loop. The audio and the RSA key are function-local statics, made once on first use and
 * then shared.
 */
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/base64.h"
#include "speech/online/handshake_cipher.h"
#include "speech/online/online_result.h"
#include "speech/online/online_transcript.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::Asr;

const std::vector<std::uint8_t>& frame_audio() {
    static const std::vector<std::uint8_t> audio = [] {
        std::vector<std::uint8_t> bytes(kMaxAudioFrameBytes);
        // The cast keeps the product modulo 256: index 7 gives 259, stored as 3. Because 37 is
        // odd, all 256 byte values appear before the pattern repeats.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
        return bytes;
    }();
    return audio;
}

// One full 40 ms frame. Budget: under 50 µs per frame.
void BM_AudioFrameJson(benchmark::State& state) {
    const auto& audio = frame_audio();
    for (auto _ : state) {
        benchmark::DoNotOptimize(audio_frame_json(audio.data(), audio.size(), kAudioStatusMore));
    }
}
BENCHMARK(BM_AudioFrameJson);

// The Base64 step alone, beside the frame.
void BM_AudioFrameBase64(benchmark::State& state) {
    const auto& audio = frame_audio();
    const std::string_view bytes(reinterpret_cast<const char*>(audio.data()), audio.size());
    for (auto _ : state) benchmark::DoNotOptimize(base64_encode(bytes));
}
BENCHMARK(BM_AudioFrameBase64);

std::u16string result_message(std::size_t content_units) {
    std::u16string content;
    while (content.size() < content_units) content += u"今天天气很好，我们去公园散步吧。";
    // The sentence is 16 UTF-16 units, so a request for 40 grows to 48 and is cut back. Every
    // character takes one unit, so the cut cannot split a surrogate pair.
    content.resize(content_units);
    return u"{\"err_code\":0,\"err_msg\":\"\",\"data\":{\"session_id\":\"a1b2c3d4e5f6\","
           u"\"result_type\":\"text\",\"session_end\":false,\"result\":{\"seg_index\":3,"
           u"\"seg_end\":false,\"content_type\":\"src\",\"content\":\"" +
           content + u"\"}}}";
}

// Argument 0: a typical message (a 40-character segment); 1: a 128 KiB message.
// Budget: under 1 ms per typical message.
void BM_ReadOnlineResultAndMerge(benchmark::State& state) {
    // Sizes are in two-byte units: 128 KiB is 65,536 units, less 100 gives 65,436 units of
    // content.
    const std::u16string message = result_message(state.range(0) == 0 ? 40 : 128 * 1024 / 2 - 100);
    // The transcript outlives the rounds, so every round after the first applies segment 3 to one
    // that has already received it.
    OnlineTranscript transcript;
    for (auto _ : state) {
        OnlineResult result = read_online_result(message.data(), message.size());
        benchmark::DoNotOptimize(apply_online_segment(transcript, std::move(result.segment)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(message.size() * 2));
}
BENCHMARK(BM_ReadOnlineResultAndMerge)->Arg(0)->Arg(1);

struct RsaKey {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    // Must stay declared after key: members initialise in declaration order and this lambda reads
    // key.
    std::string pem = [this] {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // The data belongs to the BIO and is not null-terminated, so it is copied by length before
        // BIO_free.
        std::string text(data, static_cast<std::size_t>(size));
        BIO_free(bio);
        return text;
    }();
    ~RsaKey() { EVP_PKEY_free(key); }
};

// Hands out a reference because the destructor frees the key; a copy would free it a second time.
const RsaKey& rsa_key() {
    static const RsaKey key;
    return key;
}

// A 4 KiB request document under a 2048-bit key, PEM parsing included.
void BM_EncryptHandshake(benchmark::State& state) {
    const std::string document(4096, 'x');
    const std::string& pem = rsa_key().pem;
    for (auto _ : state) benchmark::DoNotOptimize(encrypt_handshake(document, pem));
}
BENCHMARK(BM_EncryptHandshake);

// The bare RSA step of the same key over 16 bytes, beside the whole encryption.
void BM_BareRsaEncrypt16(benchmark::State& state) {
    const unsigned char key_bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(rsa_key().key, nullptr);
    EVP_PKEY_encrypt_init(context);
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    // A 2048-bit key yields 256 bytes of ciphertext.
    std::string out(256, '\0');
    for (auto _ : state) {
        // The call overwrites length with the bytes written, so the capacity is set again each
        // round.
        std::size_t length = out.size();
        benchmark::DoNotOptimize(EVP_PKEY_encrypt(context,
                                                  reinterpret_cast<unsigned char*>(out.data()),
                                                  &length, key_bytes, sizeof key_bytes));
    }
    EVP_PKEY_CTX_free(context);
}
BENCHMARK(BM_BareRsaEncrypt16);

}  // namespace
