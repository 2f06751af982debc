/*
 * Logs the callbacks of one recognition round as text lines, and builds what such a round needs
 * from outside: a session, an RSA key pair and the service's JSON replies. The callbacks append a
 * line under the recorder's mutex and then wake the waiters. A waiter tests its condition against
 * the whole list, so a line logged before the wait began counts too. The callbacks hold a plain
 * pointer to the recorder, which must therefore outlive everything that can still call them.
 */
#include "speech/tests/support/online_round_owner.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux::Asr::Testing {
namespace {

std::string utf8(const std::u16string& text) {
    return Storage::encode_utf8(text);
}

struct KeyPair {
    std::string public_pem;
    std::string private_pem;
};

// Takes over `bio` and frees it. The text is copied first because `data` points into the BIO's own
// buffer.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

// The pair is made on the first call, and C++ makes other threads wait for that one
// initialization. If it throws, the next call tries again. The returned reference stays valid
// until the process ends.
const KeyPair& key_pair() {
    static const KeyPair pair = [] {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        if (key == nullptr) throw std::runtime_error("cannot make an RSA key");
        KeyPair made;
        BIO* out = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(out, key);
        made.public_pem = bio_text(out);
        out = BIO_new(BIO_s_mem());
        // No cipher and no passphrase: the PEM is plain, so a reader needs no password.
        PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
        made.private_pem = bio_text(out);
        EVP_PKEY_free(key);
        return made;
    }();
    return pair;
}

}  // namespace

// A flag that is off leaves its callback empty, so the round meets an owner that did not supply
// it.
NativeRecognitionEvents RoundRecorder::events(Which which) {
    NativeRecognitionEvents events;
    events.on_ready = [this] {
        // The hook runs without mutex_, so a test can block in it and still call lines(). It is
        // also read without the lock: assign it before the round can report.
        if (on_ready) on_ready();
        add("ready");
    };
    events.on_text = [this](std::u16string text, std::uint64_t stable, bool final) {
        if (on_text) on_text();
        // A final text "hi" with stable 2 becomes "text:hi:2:1"; is_end relies on that last field.
        add("text:" + utf8(text) + ":" + std::to_string(stable) + ":" + (final ? "1" : "0"));
    };
    events.on_failure = [this](std::u16string message) { add("failed:" + utf8(message)); };
    if (which.unavailable)
        events.on_online_unavailable = [this](std::u16string message) {
            add("unavailable:" + utf8(message));
        };
    if (which.rewrite)
        events.on_rewrite_pending = [this](bool shown) {
            add(std::string("rewrite:") + (shown ? "1" : "0"));
        };
    events.on_offline_fallback = [this] { add("offline_fallback"); };
    if (which.final_text)
        events.on_final_text = [this](std::u16string text, std::optional<std::int64_t> latency) {
            {
                // Stored before the line is added, so whoever sees the "final:" line can already
                // read latency(). The lock needs its own scope because add takes the same
                // non-recursive mutex.
                const std::lock_guard lock(mutex_);
                latency_ = latency;
            }
            // The line says only "ms" or "-", so a test can compare it exactly while the measured
            // number varies.
            add("final:" + utf8(text) + ":" + (latency ? std::string("ms") : std::string("-")));
        };
    return events;
}

std::vector<std::string> RoundRecorder::lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
}

std::optional<std::int64_t> RoundRecorder::latency() const {
    const std::lock_guard lock(mutex_);
    return latency_;
}

// `done` runs with mutex_ held, so it must look only at its argument: calling lines() or latency()
// from it would deadlock. The result is false if the condition still fails at the deadline.
bool RoundRecorder::wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, Tesselink::Testing::scaled_deadline(timeout),
                             [&] { return done(lines_); });
}

bool RoundRecorder::wait_for_line(const std::string& line,
                                  std::chrono::milliseconds timeout) const {
    return wait_for(
        [&](const std::vector<std::string>& lines) {
            for (const auto& logged : lines)
                if (logged == line) return true;
            return false;
        },
        timeout);
}

// "text:a:3:1" is an end and "text:a:3:0" is not. "rewrite:1" also finishes in ":1", which is why
// the prefix is tested too.
bool RoundRecorder::is_end(const std::string& line) {
    return line.starts_with("failed:") || line.starts_with("unavailable:") ||
           line.starts_with("final:") || (line.starts_with("text:") && line.ends_with(":1"));
}

bool RoundRecorder::wait_for_end(std::chrono::milliseconds timeout) const {
    return wait_for(
        [](const std::vector<std::string>& lines) {
            for (const auto& line : lines)
                if (is_end(line)) return true;
            return false;
        },
        timeout);
}

void RoundRecorder::add(std::string line) {
    {
        const std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Wakes all waiters, since each may wait for a different line; the mutex is already free for
    // them.
    changed_.notify_all();
}

const std::string& service_public_key_pem() {
    return key_pair().public_pem;
}

const std::string& service_private_key_pem() {
    return key_pair().private_pem;
}

NativePreparedSpeechSession prepared_session(bool rewrite) {
    auto snapshot = std::make_shared<NativePreparationSnapshot>();
    snapshot->account_key = u"user42";
    snapshot->account_cookie_header = u"sid=1";
    snapshot->client_version = "3.2.1.57";
    snapshot->client_name = "tesselink-fcitx5";
    snapshot->device_description =
        R"({"os":"linux","model":"pc","mid":"m1","maker":"acme","m2":"x","brand":"b","os_version":"6.1"})";
    NativePreparedSpeechSession session;
    session.snapshot = std::move(snapshot);
    session.target_app_id = u"/usr/bin/gedit";
    session.vendor_tag = u"vaxel";
    session.dialect = u"zh";
    if (rewrite) session.skills = {u"polish"};
    session.skills_app_name = u"Gedit";
    return session;
}

// An optional that is not set leaves its key out, while one holding an empty string writes the key
// with "". The dump throws if a string is not valid UTF-8.
std::string service_message(const ServiceMessage& message) {
    nlohmann::json data = nlohmann::json::object();
    data["session_id"] = message.session_id;
    data["session_end"] = message.session_end;
    if (!message.result_type.empty()) {
        data["result_type"] = message.result_type;
        nlohmann::json result = nlohmann::json::object();
        result["seg_index"] = message.index;
        result["seg_end"] = message.segment_end;
        result["content_type"] = "src";
        if (message.content) result["content"] = *message.content;
        if (message.rewrite_content) result["rewrite_content"] = *message.rewrite_content;
        if (message.polished) result["all_text_polished"] = *message.polished;
        data["result"] = std::move(result);
    }
    return nlohmann::json{{"err_code", message.err_code}, {"data", std::move(data)}}.dump();
}

// Even with `end` true only the segment ends: session_end stays false, and closing the session
// takes a session_end_message.
std::string text_segment(int index, const std::string& text, bool end,
                         const std::string& session_id) {
    ServiceMessage message;
    message.session_id = session_id;
    message.result_type = "text";
    message.index = index;
    message.segment_end = end;
    message.content = text;
    return service_message(message);
}

// With result_type left empty, the data holds just the session id and a true session_end.
std::string session_end_message(const std::string& session_id) {
    ServiceMessage message;
    message.session_id = session_id;
    message.session_end = true;
    return service_message(message);
}

}  // namespace Tesselink::Linux::Asr::Testing
