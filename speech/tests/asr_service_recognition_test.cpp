// The recognition service double's own protocol checks: the request it decrypts
// from the upgrade's target, the frames' layout and order, the digest of the
// reassembled audio and the scripted answers.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/sha256.h"
#include "speech/online/handshake_cipher.h"
#include "speech/online/online_request_document.h"
#include "speech/online/speech_web_socket.h"
#include "speech/tests/support/online_round_owner.h"
#include "tests/peers/asr_service_peer.h"
#include "tests/peers/test_certificates.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace std::chrono_literals;
using Peers::AsrServicePeer;
using Peers::TestCertificate;
using Records = std::vector<AsrServicePeer::Record>;

// Builds one frame as the text a client sends: frame("", 2) gives {"audio":"","status":2}. Base64
// output needs no JSON escaping, so the audio can be pasted between quotes. In a proper round the
// first frame has status 0, later audio has 1, and the end is an empty frame with 2.
std::string frame(const std::string& audio, int status) {
    return R"({"audio":")" + base64_encode(audio) + R"(","status":)" + std::to_string(status) + "}";
}

// Keeps the order in which the peer recorded the texts, so a result can be compared with a whole
// expected list. Its size also serves as a progress counter in exchange().
std::vector<std::string> texts_of(const Records& records, const std::string& kind) {
    std::vector<std::string> texts;
    for (const auto& record : records)
        if (record.kind == kind) texts.push_back(record.text);
    return texts;
}

// Holds a small certificate chain: the peer presents leaf_, and the client socket is given the
// authority's certificate through ca_file_. The leaf names only localhost, so the URLs and the
// socket settings must use that host as well.
class RecognitionServiceTest : public ::testing::Test {
protected:
    RecognitionServiceTest()
        : authority_(TestCertificate::authority("Tesselink test authority")),
          leaf_(TestCertificate::issued_by(authority_, "DNS:localhost")) {
        ca_file_ = directory_.path() / "ca.pem";
        Tesselink::Testing::write_file(ca_file_, authority_.pem());
    }

    // The URL of a request encrypted under `public_pem`, with `product`.
    static std::string request_url(std::uint16_t port, const std::string& public_pem,
                                   const std::string& product = std::string(kOnlineProduct)) {
        // The session and the third argument are fixed, while the UUID is random, so two requests
        // differ even with the same key and product.
        const OnlineRequestDocument document =
            online_request_json(Testing::prepared_session(), random_uuid(), 1700000000000);
        // The key passed in decides whether the peer can unwrap the request: only the public half
        // of the key given to script() works.
        const HandshakeCipher cipher = encrypt_handshake(document.text, public_pem);
        return online_request_url_for_host(cipher, product, "localhost:" + std::to_string(port));
    }

    // Opens a socket to `peer` with `url`, sends `frames` one after the other and
    // waits until the peer has checked all of them (or the socket ended).
    std::vector<std::string> exchange(AsrServicePeer& peer, const std::string& url,
                                      const std::vector<std::string>& frames) {
        // These locals are shared with the socket's callbacks, which capture them by reference, so
        // the socket has to be gone before this method returns.
        std::mutex mutex;
        std::condition_variable changed;
        bool opened = false;
        bool ended = false;
        std::vector<std::string> received;
        Tesselink::Asr::SpeechWebSocket::Events events;
        // Applies a change under the mutex and wakes the waiter after releasing it. The waiter
        // tests its condition under the same mutex, so a change between its test and its sleep is
        // not missed.
        const auto note = [&](auto change) {
            {
                const std::lock_guard lock(mutex);
                change();
            }
            changed.notify_all();
        };
        events.opened = [&] { note([&] { opened = true; }); };
        events.message = [&](std::string text) { note([&] { received.push_back(text); }); };
        // A failure and a close both count as an end, so a refused upgrade stops the wait below at
        // once instead of running into the deadline.
        events.failed = [&](std::string) { note([&] { ended = true; }); };
        events.closed = [&](Tesselink::Asr::SpeechWebSocket::Close) {
            note([&] { ended = true; });
        };
        // The peer keeps the records of earlier connections: only this one's count. The
        // connection before may still be ending, and its close must not pass for this
        // one's: the peer serves one at a time, so each accepted one is closed first.
        EXPECT_TRUE(peer.wait_for(
            [](const Records& records) {
                return texts_of(records, "closed").size() == texts_of(records, "accepted").size();
            },
            Tesselink::Testing::scaled_deadline(20s)));
        const Records earlier = peer.records();
        // Both counts are taken before the socket opens, so they cover earlier connections only.
        // If one frame was checked before and two are sent now, the wait below looks for three.
        const std::size_t checked_before = texts_of(earlier, "frame_checked").size();
        const std::size_t closed_before = texts_of(earlier, "closed").size();
        auto socket = make_native_web_socket({5000, 30000, "localhost", ca_file_.string()});
        socket->open(url, events);
        {
            std::unique_lock lock(mutex);
            EXPECT_TRUE(changed.wait_for(lock, Tesselink::Testing::scaled_deadline(20s),
                                         [&] { return opened || ended; }));
        }
        // Sent even when the socket has already ended; the closed count then finishes the next
        // wait.
        for (const auto& text : frames) socket->send(text);
        // Waiting for the checks, not just for the sends, lets the callers read the peer's records
        // right after this method returns.
        EXPECT_TRUE(peer.wait_for(
            [&](const Records& records) {
                return texts_of(records, "frame_checked").size() ==
                           checked_before + frames.size() ||
                       texts_of(records, "closed").size() > closed_before;
            },
            Tesselink::Testing::scaled_deadline(20s)));
        // The socket is ended and released while the mutex, the condition variable and the vectors
        // its callbacks refer to still exist.
        socket->abort();
        socket.reset();
        const std::lock_guard lock(mutex);
        return received;
    }

    // The private key here belongs to the public key that the tests pass to request_url(). Without
    // steps the peer has no scripted answers, which suits tests that look only at its checks.
    AsrServicePeer::Script script(std::vector<AsrServicePeer::Step> steps = {}) const {
        AsrServicePeer::Script made;
        made.behaviour = AsrServicePeer::Behaviour::recognise;
        made.private_key_pem = Testing::service_private_key_pem();
        made.steps = std::move(steps);
        return made;
    }

    Tesselink::Testing::TempDir directory_{"tl-recognition-service"};
    // Must stay declared before leaf_: members are initialised in declaration order, and the leaf
    // is issued by this authority.
    TestCertificate authority_;
    TestCertificate leaf_;
    std::filesystem::path ca_file_;
};

TEST_F(RecognitionServiceTest, ChecksTheFramesOfARound) {
    const std::string a(1280, 'a');
    const std::string b(640, 'b');
    struct Row {
        const char* name;
        std::vector<std::string> frames;
        std::vector<std::string> errors;
        std::vector<std::string> digests;
    };
    // An error does not always drop the audio. Odd or oversized frames and a wrong status are
    // reported yet still hashed, while audio in the end frame or after it stays out of the digest.
    // The 1282-byte frame is even, so its size error comes from the length alone; 1280 bytes pass.
    const Row rows[] = {
        {"a proper round", {frame(a, 0), frame(b, 1), frame("", 2)}, {}, {sha256_hex(a + b)}},
        {"no audio at all", {frame("", 2)}, {}, {sha256_hex("")}},
        {"first frame status 1", {frame(a, 1), frame("", 2)}, {"status"}, {sha256_hex(a)}},
        {"status 0 twice",
         {frame(a, 0), frame(b, 0), frame("", 2)},
         {"status"},
         {sha256_hex(a + b)}},
        {"an odd byte count", {frame("abc", 0), frame("", 2)}, {"size"}, {sha256_hex("abc")}},
        {"more than a frame",
         {frame(std::string(1282, 'c'), 0), frame("", 2)},
         {"size"},
         {sha256_hex(std::string(1282, 'c'))}},
        {"audio in the end frame",
         {frame(a, 0), frame(b, 2)},
         {"audio in the end frame"},
         {sha256_hex(a)}},
        {"a frame after the end", {frame("", 2), frame(a, 1)}, {"after end"}, {sha256_hex("")}},
        {"not a frame",
         {R"({"audio":"","status":1,"x":0})", "[]", frame("", 2)},
         {"layout", "layout"},
         {sha256_hex("")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new peer for each row starts with no records, so the lists below can be compared whole
        // and an extra error or a second digest fails the row.
        AsrServicePeer peer(leaf_, script());
        exchange(peer, request_url(peer.port(), Testing::service_public_key_pem()), row.frames);
        const Records records = peer.records();
        EXPECT_EQ(texts_of(records, "frame_error"), row.errors);
        EXPECT_EQ(texts_of(records, "pcm"), row.digests);
        EXPECT_EQ(texts_of(records, "request_error"), std::vector<std::string>{});
        // One decrypted document for the connection shows that the frame errors came after a
        // request the peer could read.
        ASSERT_EQ(texts_of(records, "document").size(), 1u);
    }
}

TEST_F(RecognitionServiceTest, RefusesARequestItCannotRead) {
    struct Row {
        const char* name;
        std::string url;  // "PORT" stands for the port
        std::string error;
    };
    // One peer serves all rows, so its records add up; each row therefore looks at the growth of
    // the error list and at its last entry.
    AsrServicePeer peer(leaf_, script());
    // A key pair of its own: the service cannot unwrap what it encrypts.
    const std::string other_key = [] {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        // The pointer leads into the BIO's own buffer, so the bytes are copied into the string
        // before the BIO is freed.
        const long size = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<std::size_t>(size));
        BIO_free(bio);
        EVP_PKEY_free(key);
        return pem;
    }();
    // Supplies the scheme, host and path; the last two rows keep everything before the question
    // mark and put their own query behind it.
    const std::string good = request_url(peer.port(), Testing::service_public_key_pem());
    // The third row puts auth before data. The last row has the accepted order of data, auth and
    // product, so its error concerns the values: %21 is an escaped exclamation mark, which is not
    // in the base64 alphabet.
    const Row rows[] = {
        {"another service key", request_url(peer.port(), other_key), "auth"},
        {"another product", request_url(peer.port(), Testing::service_public_key_pem(), "x"),
         "product"},
        {"keys out of order", good.substr(0, good.find('?')) + "?auth=a&data=b&product=c", "keys"},
        {"not base64",
         good.substr(0, good.find('?')) + "?data=%21&auth=%21&product=tesselink_input", "base64"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = texts_of(peer.records(), "request_error").size();
        exchange(peer, row.url, {frame("", 2)});
        const auto errors = texts_of(peer.records(), "request_error");
        ASSERT_EQ(errors.size(), before + 1);
        EXPECT_EQ(errors.back(), row.error);
    }
    // Checked after all rows: none of the refused requests may have yielded a document.
    EXPECT_EQ(texts_of(peer.records(), "document"), std::vector<std::string>{});
}

TEST_F(RecognitionServiceTest, AnswersByItsStepsAndClosesWithTheirCode) {
    // The first two steps are tied to frame statuses or counts 0 and 1, the others to the end of
    // the audio. The last has no text but a close code, and it leaves no "answered" record.
    AsrServicePeer peer(leaf_, script({
                                   {0, "hello"},
                                   {1, "after one"},
                                   {AsrServicePeer::kAfterEnd, "after the end"},
                                   {AsrServicePeer::kAfterEnd, "", 1011},
                               }));
    const std::vector<std::string> received =
        exchange(peer, request_url(peer.port(), Testing::service_public_key_pem()),
                 {frame(std::string(1280, 'a'), 0), frame(std::string(2, 'b'), 1), frame("", 2)});
    // exchange() may return as soon as the three frames are checked, which can be before the peer
    // has finished its steps, so the close is awaited before the answers are compared.
    EXPECT_TRUE(
        peer.wait_for([](const Records& records) { return !texts_of(records, "closed").empty(); },
                      Tesselink::Testing::scaled_deadline(20s)));
    EXPECT_EQ(texts_of(peer.records(), "answered"),
              (std::vector<std::string>{"hello", "after one", "after the end"}));
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
