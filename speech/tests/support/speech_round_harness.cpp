#include "speech/tests/support/speech_round_harness.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "common/native_config_path.h"
#include "common/thread_signal_stack.h"
#include "common/utf8.h"
#include "speech/capture/native_capture_source.h"
#include "speech/interaction/interaction_core.h"
#include "speech/online/online_session.h"
#include "speech/stream/interaction_exchange.h"
#include "speech/stream/stream_client.h"
#include "speech/tests/owner_loop.h"
#include "speech/tests/support/online_round_owner.h"
#include "speech/tests/support/pcm_file_backend.h"
#include "tests/peers/front_end_peer_process.h"
#include "tests/peers/test_certificates.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::Asr::Testing {
namespace {

using Tesselink::Asr::InteractionCore;
using Tesselink::Asr::InteractionEvent;
using Tesselink::Asr::InteractionRequest;
using Tesselink::Asr::InteractionRequestKind;
using Tesselink::Asr::InteractionResult;
using Done = std::function<void(const InteractionResult&)>;

std::chrono::nanoseconds monotonic_now() {
    return std::chrono::steady_clock::now().time_since_epoch();
}

std::string utf8(const std::u16string& text) {
    return Storage::encode_utf8(text);
}

// The capture lane of the round's owner: one request at a time to the exchange, a
// finish forwarded as kind 4, a begin without target marked as such. Owner thread.
class Lane {
public:
    explicit Lane(Tesselink::Asr::InteractionExchange exchange) : exchange_(std::move(exchange)) {}
    void forward(InteractionRequest request, Done done) {
        if (request.kind == InteractionRequestKind::finish)
            request.kind = InteractionRequestKind::finish_secondary;
        if (NativeAsr::to_stream_request(request, {})) ++sent_;
        queue_.emplace_back(std::move(request), std::move(done));
        if (!busy_) next();
    }
    [[nodiscard]] int sent() const { return sent_; }

private:
    void next() {
        if (queue_.empty()) return;
        busy_ = true;
        auto [request, done] = std::move(queue_.front());
        queue_.pop_front();
        const bool begin = request.kind == InteractionRequestKind::begin;
        exchange_(request, [this, begin, done = std::move(done)](const InteractionResult& given) {
            InteractionResult result = given;
            if (begin) result.target_missing = !result.has_target;
            busy_ = false;
            done(result);
            next();
        });
    }
    Tesselink::Asr::InteractionExchange exchange_;
    std::deque<std::pair<InteractionRequest, Done>> queue_;
    bool busy_ = false;
    int sent_ = 0;
};

}  // namespace

struct SpeechRoundHarness::Impl {
    explicit Impl(SpeechRoundSetup given)
        : setup(std::move(given)),
          authority(Peers::TestCertificate::authority("Tesselink test authority")),
          leaf(Peers::TestCertificate::issued_by(authority, "DNS:localhost")) {
        ca_file = directory.path() / "ca.pem";
        Tesselink::Testing::write_file(ca_file, authority.pem());
        if (setup.key_file)
            Tesselink::Testing::write_file(directory.path() / kOnlinePublicKeyFile,
                                           service_public_key_pem());
        Peers::AsrServicePeer::Script script;
        script.behaviour = Peers::AsrServicePeer::Behaviour::recognise;
        script.private_key_pem = service_private_key_pem();
        script.steps = setup.service_steps;
        service = std::make_unique<Peers::AsrServicePeer>(leaf, script);
        set_speech_service_hosts_for_testing(
            SpeechServiceHosts{"localhost:" + std::to_string(service->port()), ""});

        const std::filesystem::path rules = directory.path() / "front_end_rules";
        Tesselink::Testing::write_file(rules, setup.front_end_script);
        front_end.emplace(setup.front_end_program,
                          std::vector<std::string>{"--speech-stream", rules.string()});
        ready = front_end->started() && front_end->read_line(Tesselink::Testing::scaled_deadline(
                                            std::chrono::seconds(20))) == "listening";
    }

    ~Impl() {
        client.reset();
        front_end.reset();
        set_speech_service_hosts_for_testing(std::nullopt);
    }

    SpeechRoundOutcome play(const std::filesystem::path& pcm_file,
                            std::chrono::milliseconds timeout);

    SpeechRoundSetup setup;
    Tesselink::Testing::TempDir directory{"tl-speech-round"};
    Peers::TestCertificate authority;
    Peers::TestCertificate leaf;
    std::filesystem::path ca_file;
    std::unique_ptr<Peers::AsrServicePeer> service;
    std::optional<Peers::FrontEndPeerProcess> front_end;
    bool ready = false;
    OwnerLoop owner;
    std::shared_ptr<NativeAsr::Client> client = std::make_shared<NativeAsr::Client>(
        [this](std::function<void()> task) { return owner.post(std::move(task)); },
        NativeAsr::ClientConfiguration{});
    int rounds = 0;
};

namespace {

// One round's parts. The core, the lane and the source belong to the owner thread;
// the conversion thread reads the source into the online round.
struct Round : std::enable_shared_from_this<Round> {
    OwnerLoop* owner = nullptr;
    std::unique_ptr<Lane> lane;
    std::unique_ptr<InteractionCore> core;
    std::unique_ptr<Capture::NativeCaptureSource> source;
    std::shared_ptr<PcmFileJournal> journal = std::make_shared<PcmFileJournal>();
    std::shared_ptr<NativeRecognitionSession> online;
    std::thread conversion;
    bool stop_conversion = false;  // guarded by journal->mutex
    bool capturing = false;        // owner thread

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    bool closed = false;
    std::vector<std::string> events;
    std::optional<std::chrono::nanoseconds> finished_at;

    void note(std::string event) {
        const std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }

    // Worker thread: hands a result to the core on the owner thread.
    void to_core(std::function<void(InteractionCore&)> step) {
        owner->post([weak = weak_from_this(), step = std::move(step)] {
            const auto round = weak.lock();
            if (round && round->core) step(*round->core);
        });
    }

    NativeRecognitionEvents round_events() {
        NativeRecognitionEvents events;
        std::weak_ptr<Round> weak = weak_from_this();
        events.on_ready = [weak] {
            if (const auto round = weak.lock()) round->note("ready");
        };
        events.on_text = [weak](std::u16string text, std::uint64_t stable, bool final) {
            const auto round = weak.lock();
            if (!round) return;
            round->note(final ? "final" : "text");
            round->to_core([text, stable, final](InteractionCore& core) {
                if (final) {
                    core.complete(text);
                    core.finish();
                } else {
                    core.update(text, static_cast<std::int32_t>(stable), false);
                }
            });
        };
        const auto failure = [weak](const char* kind) {
            return [weak, kind](std::u16string message) {
                const auto round = weak.lock();
                if (!round) return;
                round->note(kind + utf8(message));
                round->to_core([message](InteractionCore& core) {
                    core.report_failure(message);
                    core.complete(std::nullopt);
                    core.finish();
                });
            };
        };
        events.on_failure = failure("failed:");
        events.on_online_unavailable = failure("unavailable:");
        events.on_final_text = [weak](std::u16string text, std::optional<std::int64_t>) {
            const auto round = weak.lock();
            if (!round) return;
            round->note("final");
            round->to_core([text](InteractionCore& core) {
                core.complete(text);
                core.finish();
            });
        };
        return events;
    }

    // Owner thread, on the core's capture event.
    void start_capture(const SpeechRoundSetup& setup, const std::filesystem::path& key_directory,
                       const std::filesystem::path& ca_file,
                       const std::filesystem::path& pcm_file) {
        OnlineSessionInputs inputs;
        inputs.prepared = prepared_session(setup.rewrite);
        inputs.key_path = key_directory / kOnlinePublicKeyFile;
        inputs.events = round_events();
        inputs.socket_factory = [ca = ca_file.string()] {
            return make_native_web_socket(NativeWebSocketOptions{5000, 30000, "localhost", ca});
        };
        online = make_online_session(std::move(inputs));
        online->start();

        PcmFileScript script;
        script.default_device = pcm_file.string();
        script.real_time = true;
        std::vector<Capture::BackendEntry> backends;
        backends.push_back({0, [script, journal = journal] {
                                return std::make_unique<PcmFileBackend>(script, journal);
                            }});
        source = std::make_unique<Capture::NativeCaptureSource>(std::move(backends));
        // The reader starts after the source: start replaces what read looks at.
        if (!source->start("", [] {})) {
            stop_capture();
            online->finish();
            return;
        }
        conversion =
            start_thread("tl-test-convert", [self = shared_from_this()] { self->convert(); });
    }

    // Owner thread.
    void stop_capture() {
        {
            const std::lock_guard lock(journal->mutex);
            stop_conversion = true;
        }
        journal->changed.notify_all();
        if (source) source->stop(true);
    }

    // Conversion thread: everything the file backend delivered goes to the round;
    // after the last chunk, finish.
    void convert() {
        std::vector<std::uint8_t> buffer(16384);
        std::size_t seen = 0;
        for (;;) {
            bool finished = false;
            {
                std::unique_lock lock(journal->mutex);
                journal->changed.wait(lock, [&] {
                    return stop_conversion || journal->finished || journal->delivered != seen;
                });
                if (stop_conversion) return;
                seen = journal->delivered;
                finished = journal->finished;
            }
            while (const std::size_t n = source->read(buffer.data(), buffer.size()))
                (void)online->append_audio(reinterpret_cast<const char*>(buffer.data()), n);
            if (finished && source->available() == 0) break;
        }
        {
            const std::lock_guard lock(mutex);
            finished_at = monotonic_now();
        }
        online->finish();
    }
};

std::optional<std::chrono::nanoseconds> mono_ns_of(const std::string& line) {
    const std::size_t at = line.find(" mono_ns=");
    if (at == std::string::npos) return std::nullopt;
    return std::chrono::nanoseconds(std::stoll(line.substr(at + 9)));
}

}  // namespace

SpeechRoundOutcome SpeechRoundHarness::Impl::play(const std::filesystem::path& pcm_file,
                                                  std::chrono::milliseconds timeout) {
    SpeechRoundOutcome outcome;
    auto round = std::make_shared<Round>();
    round->owner = &owner;
    const std::u16string round_id =
        u"round-" + Storage::decode_utf8_lossy(std::to_string(++rounds), false);
    owner.run([&] {
        round->lane = std::make_unique<Lane>(
            NativeAsr::interaction_exchange(client, [] { return std::u16string(); }));
        Tesselink::Asr::InteractionPorts ports;
        ports.exchange = [lane = round->lane.get()](const InteractionRequest& request, Done done) {
            lane->forward(request, std::move(done));
        };
        ports.copy_to_clipboard = [&outcome](const std::u16string&) {
            outcome.copied = true;
            return true;
        };
        ports.make_round_id = [round_id] { return round_id; };
        ports.start_timer = [](Tesselink::Asr::InteractionTimer, int, std::function<void()>) {};
        ports.stop_timer = [](Tesselink::Asr::InteractionTimer) {};
        ports.on_event = [this, weak = std::weak_ptr<Round>(round), pcm_file](
                             InteractionEvent event, const std::u16string&) {
            const auto r = weak.lock();
            if (!r) return;
            switch (event) {
                case InteractionEvent::capture:
                    r->capturing = true;
                    r->start_capture(setup, directory.path(), ca_file, pcm_file);
                    break;
                case InteractionEvent::activity:
                    // A round refused at its begin ends inactive, without a close.
                    if (!r->capturing && r->core && !r->core->active()) {
                        const std::lock_guard lock(r->mutex);
                        r->closed = true;
                        r->changed.notify_all();
                    }
                    break;
                case InteractionEvent::stop_capture:
                    r->stop_capture();
                    break;
                case InteractionEvent::closed: {
                    const std::lock_guard lock(r->mutex);
                    r->closed = true;
                    r->changed.notify_all();
                    break;
                }
                default:
                    break;
            }
        };
        round->core = std::make_unique<InteractionCore>(std::move(ports));
        round->core->set_quit_on_begin_failure(true);
        (void)round->core->start(0);
    });
    {
        std::unique_lock lock(round->mutex);
        outcome.closed = round->changed.wait_for(lock, Tesselink::Testing::scaled_deadline(timeout),
                                                 [&] { return round->closed; });
    }
    int requests = 0;
    owner.run([&] {
        outcome.message = utf8(round->core->message());
        outcome.text = utf8(round->core->text());
        requests = round->lane->sent();
        round->stop_capture();
    });
    if (round->conversion.joinable()) round->conversion.join();
    if (round->online) {
        round->online->cancel();
        round->online->join();
    }
    owner.run([&] {
        round->source.reset();
        round->core.reset();
        round->lane.reset();
    });
    round->online.reset();
    {
        const std::lock_guard lock(round->mutex);
        outcome.round_events = round->events;
        outcome.finished_at = round->finished_at;
    }
    while (static_cast<int>(outcome.front_end_lines.size()) < requests) {
        const auto line =
            front_end->read_line(Tesselink::Testing::scaled_deadline(std::chrono::seconds(20)));
        if (!line) break;
        if (!line->starts_with("request ")) continue;
        if (line->starts_with("request end ")) outcome.end_request_at = mono_ns_of(*line);
        outcome.front_end_lines.push_back(*line);
    }
    return outcome;
}

SpeechRoundHarness::SpeechRoundHarness(SpeechRoundSetup setup)
    : impl_(std::make_unique<Impl>(std::move(setup))) {}

SpeechRoundHarness::~SpeechRoundHarness() = default;

bool SpeechRoundHarness::ready() const {
    return impl_->ready;
}

SpeechRoundOutcome SpeechRoundHarness::play(const std::filesystem::path& pcm_file,
                                            std::chrono::milliseconds timeout) {
    return impl_->play(pcm_file, timeout);
}

Peers::AsrServicePeer& SpeechRoundHarness::service() {
    return *impl_->service;
}

std::uint16_t SpeechRoundHarness::service_port() const {
    return impl_->service->port();
}

const std::filesystem::path& SpeechRoundHarness::ca_file() const {
    return impl_->ca_file;
}

}  // namespace Tesselink::Linux::Asr::Testing
