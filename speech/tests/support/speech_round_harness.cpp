/*
 * Plays a PCM file through a whole speech round against a local service and front end and reports
 * what came of it. `play` builds a `Round` on its own owner loop, while `play_through_role` puts
 * the same `Round` behind a real `Role` driven over its activation socket. In both, the
 * interaction core's requests pass through the `Lane` to the front end, a conversion thread moves
 * the file's bytes from the capture source into the online session, and the session's results are
 * posted back to the core. The core, lane and source belong to the owner thread, so worker
 * callbacks reach them only by posting. At the end `wind_down` stops capture, joins the threads
 * and then lets the owner drop the rest.
 */
#include "speech/tests/support/speech_round_harness.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "common/native_config_path.h"
#include "common/runtime_endpoint.h"
#include "common/thread_signal_stack.h"
#include "common/utf8.h"
#include "speech/capture/native_capture_source.h"
#include "speech/interaction/interaction_core.h"
#include "speech/online/online_session.h"
#include "speech/role/role.h"
#include "speech/runtime/activation_peer.h"
#include "speech/stream/interaction_exchange.h"
#include "speech/stream/stream_client.h"
#include "speech/tests/owner_loop.h"
#include "speech/tests/scoped_environment.h"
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

// Steady-clock time as a plain duration, the same type `mono_ns_of` makes from a front end line.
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
        // The kind is changed before the conversion below, so the count and the queue both see the
        // request as it will be sent.
        if (request.kind == InteractionRequestKind::finish)
            request.kind = InteractionRequestKind::finish_secondary;
        // Counts only requests that convert to a stream request, and does so on queueing. The
        // total tells `read_front_end_lines` how many "request" lines to expect.
        if (NativeAsr::to_stream_request(request, {})) ++sent_;
        queue_.emplace_back(std::move(request), std::move(done));
        if (!busy_) next();
    }
    [[nodiscard]] int sent() const { return sent_; }

private:
    void next() {
        if (queue_.empty()) return;
        busy_ = true;
        // The pair is moved into locals before the pop, because the pop destroys the queue's
        // element while the request is still needed for the exchange.
        auto [request, done] = std::move(queue_.front());
        queue_.pop_front();
        const bool begin = request.kind == InteractionRequestKind::begin;
        exchange_(request, [this, begin, done = std::move(done)](const InteractionResult& given) {
            InteractionResult result = given;
            // Derived for a begin alone: `has_target` false gives `target_missing` true. Answers
            // to other kinds go on unchanged.
            if (begin) result.target_missing = !result.has_target;
            busy_ = false;
            done(result);
            next();
        });
    }
    Tesselink::Asr::InteractionExchange exchange_;
    std::deque<std::pair<InteractionRequest, Done>> queue_;
    // True from handing a request to the exchange until its answer arrives; while it is set,
    // `forward` only queues.
    bool busy_ = false;
    int sent_ = 0;
};

}  // namespace

// Owns the peers and the process-wide test hooks for as long as the harness lives. Member order
// matters: `authority` is built before the `leaf` it signs, and `directory` outlives the peers
// that are given files in it.
struct SpeechRoundHarness::Impl {
    explicit Impl(SpeechRoundSetup given)
        : setup(std::move(given)),
          authority(Peers::TestCertificate::authority("Tesselink test authority")),
          leaf(Peers::TestCertificate::issued_by(authority, "DNS:localhost")) {
        ca_file = directory.path() / "ca.pem";
        Tesselink::Testing::write_file(ca_file, authority.pem());
        // Without `key_file` nothing is written, yet rounds are still given this path, so they
        // meet a key path with no file behind it.
        if (setup.key_file)
            Tesselink::Testing::write_file(directory.path() / kOnlinePublicKeyFile,
                                           service_public_key_pem());
        Peers::AsrServicePeer::Script script;
        script.behaviour = Peers::AsrServicePeer::Behaviour::recognise;
        script.private_key_pem = service_private_key_pem();
        script.steps = setup.service_steps;
        service = std::make_unique<Peers::AsrServicePeer>(leaf, script);
        // Points speech rounds at the local peer: port 40000 would give "localhost:40000". The
        // host name has to match the "DNS:localhost" the leaf certificate was issued for.
        set_speech_service_hosts_for_testing(
            SpeechServiceHosts{"localhost:" + std::to_string(service->port()), ""});
        set_online_round_inputs_hook_for_testing([this](OnlineSessionInputs& inputs) {
            {
                const std::lock_guard lock(made_mutex);
                // Recorded before the inputs are replaced below, so `made` shows what the round's
                // maker had set rather than the harness's own path and factory.
                made.push_back({inputs.key_path, inputs.finish_timeout_ms,
                                static_cast<bool>(inputs.socket_factory)});
            }
            inputs.key_path = directory.path() / kOnlinePublicKeyFile;
            inputs.socket_factory = loopback_socket_factory();
        });

        const std::filesystem::path rules = directory.path() / "front_end_rules";
        Tesselink::Testing::write_file(rules, setup.front_end_script);
        front_end.emplace(setup.front_end_program,
                          std::vector<std::string>{"--speech-stream", rules.string()});
        // Needs "listening" as the very first line. A front end that did not start, stayed silent
        // or printed something else leaves `ready` false; the constructor does not report it
        // otherwise.
        ready = front_end->started() && front_end->read_line(Tesselink::Testing::scaled_deadline(
                                            std::chrono::seconds(20))) == "listening";
    }

    ~Impl() {
        // The hook captures this object, so it is removed before anything it uses goes away. The
        // client's reference is dropped next, while the front end and the owner loop still exist.
        set_online_round_inputs_hook_for_testing(nullptr);
        client.reset();
        front_end.reset();
        set_speech_service_hosts_for_testing(std::nullopt);
    }

    SpeechRoundOutcome play(const std::filesystem::path& pcm_file,
                            std::chrono::milliseconds timeout);
    SpeechRoundOutcome play_through_role(const std::filesystem::path& pcm_file,
                                         std::chrono::milliseconds timeout);
    // The "request ..." lines of the front end, until `requests` came or it went quiet.
    void read_front_end_lines(SpeechRoundOutcome& outcome, int requests);

    SpeechWebSocketFactory loopback_socket_factory() const {
        // Copies the CA path instead of capturing the harness, so the factory itself does not
        // depend on the harness's lifetime. The CA file lets the socket verify the service's
        // certificate, which the test authority signed.
        return [ca = ca_file.string()] {
            return make_native_web_socket(NativeWebSocketOptions{5000, 30000, "localhost", ca});
        };
    }

    SpeechRoundSetup setup;
    Tesselink::Testing::TempDir directory{"tl-speech-round"};
    Peers::TestCertificate authority;
    Peers::TestCertificate leaf;
    std::filesystem::path ca_file;
    std::unique_ptr<Peers::AsrServicePeer> service;
    std::optional<Peers::FrontEndPeerProcess> front_end;
    bool ready = false;
    // Declared before `client`, whose post function uses it, so the loop is built first and
    // destroyed later.
    OwnerLoop owner;
    std::shared_ptr<NativeAsr::Client> client = std::make_shared<NativeAsr::Client>(
        [this](std::function<void()> task) { return owner.post(std::move(task)); },
        NativeAsr::ClientConfiguration{});
    // Numbers the rounds of `play` for their ids. Rounds through the role are counted in
    // `RoleWorld` instead.
    int rounds = 0;

    std::mutex made_mutex;
    std::vector<SpeechRoundOutcome::MadeRound> made;  // guarded by made_mutex
};

namespace {

using RoundFactory =
    std::function<std::shared_ptr<NativeRecognitionSession>(NativeRecognitionEvents)>;

// One round's parts. The core, the lane and the source belong to the owner thread;
// the conversion thread reads the source into the online round.
struct Round : std::enable_shared_from_this<Round> {
    std::function<bool(std::function<void()>)> post;  // to the owner thread
    // After the last chunk the conversion finishes the online round; otherwise the
    // owner does, on the round's end.
    bool finish_after_audio = true;
    std::unique_ptr<Lane> lane;
    std::unique_ptr<InteractionCore> core;
    std::unique_ptr<Capture::NativeCaptureSource> source;
    // Shared by the file backend, which gets its own reference, and the conversion thread, which
    // waits on its condition variable.
    std::shared_ptr<PcmFileJournal> journal = std::make_shared<PcmFileJournal>();
    std::shared_ptr<NativeRecognitionSession> online;
    std::thread conversion;
    // Kept under the journal's mutex rather than the round's because the conversion waits on the
    // journal, and one predicate has to cover both the stop and new data.
    bool stop_conversion = false;  // guarded by journal->mutex
    // Held by the conversion around each look at the source's ring, and by the owner
    // around the stop that discards it: no read may be in progress then.
    std::mutex reading;
    // Owner thread.
    bool capturing = false;
    bool copied = false;
    // Runs at most once, from the first `close`, on the owner thread.
    std::function<void()> on_closed;

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    bool closed = false;
    std::vector<std::string> events;
    // Stays empty when the conversion was stopped before the file's end.
    std::optional<std::chrono::nanoseconds> finished_at;

    // Callable from the session's callback threads. It wakes nobody, since the waits on `changed`
    // look only at `closed` and `finished_at`.
    void note(std::string event) {
        const std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }

    // Worker thread: hands a result to the core on the owner thread.
    void to_core(std::function<void(InteractionCore&)> step) {
        (void)post([weak = weak_from_this(), step = std::move(step)] {
            // The posted step holds no strong reference, and `core` is null once `wind_down`
            // dropped it, so a result that arrives late is discarded instead of reaching a dead
            // core.
            const auto round = weak.lock();
            if (round && round->core) step(*round->core);
        });
    }

    NativeRecognitionEvents round_events() {
        NativeRecognitionEvents events;
        // The round owns the online session, which is given these callbacks. Strong references in
        // them could form a cycle that keeps both alive, so each callback locks a weak one and
        // does nothing when the round is gone.
        std::weak_ptr<Round> weak = weak_from_this();
        events.on_ready = [weak] {
            if (const auto round = weak.lock()) round->note("ready");
        };
        events.on_text = [weak](std::u16string text, std::uint64_t stable, bool final) {
            const auto round = weak.lock();
            if (!round) return;
            // Noted on the calling thread before the post, so `events` keeps the order in which
            // the session reported things, however busy the owner is.
            round->note(final ? "final" : "text");
            round->to_core([text, stable, final](InteractionCore& core) {
                if (final) {
                    // A final text completes the core and then finishes it; a partial one only
                    // updates it and leaves the round going.
                    core.complete(text);
                    core.finish();
                } else {
                    core.update(text, static_cast<std::int32_t>(stable), false);
                }
            });
        };
        // Makes the two failure handlers, which differ only in the prefix they note: message "x"
        // becomes "failed:x" or "unavailable:x". Both report the message to the core, complete it
        // without a text and finish it, so a failed round also comes to an end.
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
        // The other way a final text can arrive. It is noted as "final" too, so the recorded
        // events do not tell the two apart; the second argument is ignored.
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

    // Owner thread: builds the core, its requests through `exchange`; its capture
    // event plays `pcm_file` into the round `make` makes.
    void build(Tesselink::Asr::InteractionExchange exchange, std::u16string round_id,
               std::filesystem::path pcm_file, RoundFactory make) {
        lane = std::make_unique<Lane>(std::move(exchange));
        Tesselink::Asr::InteractionPorts ports;
        // The core keeps a raw pointer to the lane, so the lane has to outlive the core.
        // `wind_down` therefore resets the core first.
        ports.exchange = [lane = lane.get()](const InteractionRequest& request, Done done) {
            lane->forward(request, std::move(done));
        };
        // Only notes that a copy was asked for and reports success; the desktop clipboard is not
        // touched.
        ports.copy_to_clipboard = [weak = weak_from_this()](const std::u16string&) {
            if (const auto round = weak.lock()) round->copied = true;
            return true;
        };
        ports.make_round_id = [round_id] { return round_id; };
        // Timers are accepted but never fire, so nothing in a round may depend on one of the
        // core's timeouts. The waits in `play` and `play_through_role` bound a round that hangs.
        ports.start_timer = [](Tesselink::Asr::InteractionTimer, int, std::function<void()>) {};
        ports.stop_timer = [](Tesselink::Asr::InteractionTimer) {};
        // The core is owned by the round and holds this callback, so a weak reference avoids a
        // cycle here as well.
        ports.on_event = [weak = weak_from_this(), pcm_file = std::move(pcm_file),
                          make = std::move(make)](InteractionEvent event, const std::u16string&) {
            const auto r = weak.lock();
            if (!r) return;
            switch (event) {
                case InteractionEvent::capture:
                    // Never set back, so it says whether capture was ever begun. The `activity`
                    // case relies on that to tell a refused round from one that has captured and
                    // is ending.
                    r->capturing = true;
                    r->start_capture(make, pcm_file);
                    break;
                case InteractionEvent::activity:
                    // A round refused at its begin ends inactive, without a close.
                    if (!r->capturing && r->core && !r->core->active()) r->close();
                    break;
                case InteractionEvent::stop_capture:
                    r->stop_capture();
                    break;
                case InteractionEvent::closed:
                    r->close();
                    break;
                default:
                    break;
            }
        };
        core = std::make_unique<InteractionCore>(std::move(ports));
        core->set_quit_on_begin_failure(true);
    }

    // Owner thread.
    void close() {
        {
            const std::lock_guard lock(mutex);
            // Both the `activity` and the `closed` event can lead here, so a second call has to do
            // nothing.
            if (closed) return;
            closed = true;
        }
        // The notification and `on_closed` come after the mutex is released, so a woken waiter
        // does not block on it and the callback may use code that takes it.
        changed.notify_all();
        if (on_closed) on_closed();
    }

    // Owner thread, on the core's capture event.
    void start_capture(const RoundFactory& make, const std::filesystem::path& pcm_file) {
        // The session is made and started before the source, so audio has somewhere to go from the
        // first chunk. If `make` gives none, neither a source nor a conversion thread is created.
        online = make(round_events());
        if (!online) return;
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
            // With no source there will be no conversion thread to finish the session, so it is
            // finished here.
            stop_capture();
            online->finish();
            return;
        }
        // The thread holds a strong reference to the round. `wind_down` or `end_audio` must join
        // it, because a `std::thread` destroyed while joinable terminates the process.
        conversion =
            start_thread("tl-test-convert", [self = shared_from_this()] { self->convert(); });
    }

    // Owner thread.
    void stop_capture() {
        {
            // Set under the mutex the conversion waits with, so the change cannot slip in between
            // its check and its sleep and be missed.
            const std::lock_guard lock(journal->mutex);
            stop_conversion = true;
        }
        journal->changed.notify_all();
        // There may be no source, as when a round is refused or cancelled before capture. This
        // method can run several times in one round: from the core's event, from `end_audio` and
        // from `wind_down`.
        if (source) {
            const std::lock_guard lock(reading);
            source->stop(true);
        }
    }

    // Owner thread: the end of the round's audio, where the conversion does not
    // finish the online round itself.
    void end_audio() {
        stop_capture();
        // Joined before `finish`, so no `append_audio` can follow it. The join also makes the
        // thread unjoinable, and `wind_down` then skips it.
        if (conversion.joinable()) conversion.join();
        if (online) online->finish();
    }

    // Conversion thread: everything the file backend delivered goes to the round;
    // after the last chunk, finish (or note that the owner may).
    void convert() {
        std::vector<std::uint8_t> buffer(16384);
        std::size_t seen = 0;
        for (;;) {
            bool finished = false;
            {
                std::unique_lock lock(journal->mutex);
                // Wakes for a stop, the file's end or new data. With `seen` at 0 and `delivered`
                // at 3200 it goes on at once, stores 3200 and next waits until the count differs
                // from that.
                journal->changed.wait(lock, [&] {
                    return stop_conversion || journal->finished || journal->delivered != seen;
                });
                // A stop leaves without setting `finished_at` or finishing the session; audio
                // still in the ring is not passed on.
                if (stop_conversion) return;
                seen = journal->delivered;
                finished = journal->finished;
            }
            // The lock covers one read at a time and not the `append_audio` that follows, so
            // `stop_capture` on the owner waits for a single read at most.
            const auto read_some = [&] {
                const std::lock_guard lock(reading);
                return source->read(buffer.data(), buffer.size());
            };
            while (const std::size_t n = read_some())
                (void)online->append_audio(reinterpret_cast<const char*>(buffer.data()), n);
            // `finished` was sampled before the reads, so bytes may still be in the ring. Only an
            // empty ring ends the loop; otherwise the next wait returns at once, as `finished`
            // stays true, and reading goes on.
            bool drained = false;
            {
                const std::lock_guard lock(reading);
                drained = source->available() == 0;
            }
            if (finished && drained) break;
        }
        {
            const std::lock_guard lock(mutex);
            // Taken before the session is finished, so it marks the end of the audio rather than
            // the end of recognition. In `play_through_role` it is also what the wait before the
            // end line looks for.
            finished_at = monotonic_now();
        }
        changed.notify_all();
        // True in `play`. Rounds made by `RoleSession` set it to false, and there
        // `RoleSession::finish` ends the session through `end_audio`.
        if (finish_after_audio) online->finish();
    }

    // Any thread but the owner's, once the core closed or the wait gave up: stops
    // the capture and the round and lets the owner drop the rest.
    void wind_down(const std::function<void(std::function<void()>)>& on_owner) {
        // The stop comes first because it wakes the conversion, which could otherwise be waiting
        // for the rest of the file when it is joined.
        on_owner([this] { stop_capture(); });
        if (conversion.joinable()) conversion.join();
        if (online) {
            // Cancelled and joined while the core still exists, so the session's last callbacks
            // have a round to report to.
            online->cancel();
            online->join();
        }
        on_owner([this] {
            source.reset();
            // Before the lane, which the core's exchange port points to. Steps still queued for
            // the core find it null and do nothing.
            core.reset();
            lane.reset();
        });
        online.reset();
    }
};

std::optional<std::chrono::nanoseconds> mono_ns_of(const std::string& line) {
    const std::size_t at = line.find(" mono_ns=");
    if (at == std::string::npos) return std::nullopt;
    // 9 is the length of " mono_ns=". In "request end 1 mono_ns=1500" the field is found at 13, so
    // parsing starts at 22 and gives 1500; `stoll` stops at the first character that is no digit,
    // so more fields may follow.
    return std::chrono::nanoseconds(std::stoll(line.substr(at + 9)));
}

// Number 3 gives "round-3".
std::u16string round_name(int number) {
    return u"round-" + Storage::decode_utf8_lossy(std::to_string(number), false);
}

// One activation line on the role's socket, answered by the role closing it once
// the line ran; false when the role could not be reached or did not close in time.
bool send_activation_line(const std::string& endpoint, std::string_view line) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-initialised, so leaving the last byte alone keeps the path terminated.
    std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
    std::string packet(line);
    packet += '\n';
    // Each step runs only if the one before it worked, and a partial send counts as failure.
    // `MSG_NOSIGNAL` turns a closed peer into an error instead of a SIGPIPE that would end the
    // test process. Shutting down the write side marks the end of the line while the answer can
    // still be read.
    bool done = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(packet.size()) &&
                ::shutdown(fd, SHUT_WR) == 0;
    const auto deadline = std::chrono::steady_clock::now() +
                          Tesselink::Testing::scaled_deadline(std::chrono::seconds(10));
    while (done) {
        // Recomputed each time round, so bytes that trickle in cannot stretch the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        // The remaining time is checked before `poll` is called, because a negative timeout would
        // make it wait without limit.
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            done = false;
            break;
        }
        char bytes[64];
        const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
        // End of stream is the success being waited for. Bytes received before it are thrown away,
        // and a receive error ends the loop through `done`.
        if (got == 0) break;
        if (got < 0) done = false;
    }
    ::close(fd);
    return done;
}

// The role's offline session while a round is played through it: the round of the
// role's begin is built from the role's ports and its settings' online factory.
struct RoleWorld {
    std::filesystem::path pcm_file;
    bool rewrite = false;
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    OfflineSessionPorts ports;
    std::shared_ptr<Round> round;
    bool online_factory = false;
    bool ended = false;  // the capsule was shown the round's finished snapshot
    int rounds = 0;

    // Changes the shared state under the lock and wakes the waiters afterwards. `change` must not
    // call `set` or `current`, as the mutex is not recursive.
    void set(const std::function<void()>& change) {
        {
            const std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
    // Hands out a strong reference, so callers can use the round without holding the world's lock.
    std::shared_ptr<Round> current() {
        const std::lock_guard lock(mutex);
        return round;
    }
};

// Stands in for the role's offline session and keeps a single current round in the `RoleWorld`.
// `finish`, `cancel` and `capturing` act on that round whatever id they are given.
class RoleSession final : public IRoleOfflineSession {
public:
    explicit RoleSession(std::shared_ptr<RoleWorld> world) : world_(std::move(world)) {}
    std::uint64_t begin(OfflineSettings settings) override {
        OfflineSessionPorts ports;
        int number = 0;
        {
            const std::lock_guard lock(world_->mutex);
            ports = world_->ports;
            number = ++world_->rounds;
        }
        world_->set([&] { world_->online_factory = static_cast<bool>(settings.online_factory); });
        // Settings without an online factory make no round, and 0 is returned. The missing factory
        // has already been recorded for `role_online_factory`.
        if (!settings.online_factory) return 0;
        auto round = std::make_shared<Round>();
        round->post = ports.post;
        round->finish_after_audio = false;
        const auto id = static_cast<std::uint64_t>(number);
        // The round stores this callback, so it captures itself weakly. It publishes a finished
        // snapshot under the id `begin` returned, carrying the text the core ended with.
        round->on_closed = [weak = std::weak_ptr<Round>(round), publish = ports.publish, id] {
            const auto r = weak.lock();
            if (!r || !r->core || !publish) return;
            OfflineSnapshot ended;
            ended.id = id;
            ended.phase = OfflinePhase::finished;
            ended.kept_text = r->core->text();
            publish(std::move(ended));
        };
        round->build(ports.interaction.exchange, round_name(number), world_->pcm_file,
                     settings.online_factory);
        // Stored before the core starts, so calls that come in during the start already find the
        // round. It also wakes `play_through_role`, which waits for a round to appear.
        world_->set([&] { world_->round = round; });
        (void)round->core->start(0);
        return id;
    }
    void finish(std::uint64_t) override {
        if (const auto round = world_->current()) round->end_audio();
    }
    void cancel(std::uint64_t) override {
        const auto round = world_->current();
        if (!round) return;
        // Capture stops first, then the session and the core are cancelled. Nothing is joined
        // here; that is left to `wind_down`.
        round->stop_capture();
        if (round->online) round->online->cancel();
        if (round->core) round->core->cancel();
    }
    bool capturing(std::uint64_t) override {
        const auto round = world_->current();
        return round && round->capturing;
    }
    void invalidate_preparations() override {}
    void revalidate() override {}
    bool prepare_offline(OfflineSettings,
                         std::function<void(const OfflinePreparationResult&)>) override {
        return false;
    }
    bool release_idle_resources(std::function<void(bool)>) override { return false; }

private:
    std::shared_ptr<RoleWorld> world_;
};

// Answers every capture at once, through the owner queue, with the harness's
// prepared session (automatic recognition).
class RolePreparation final : public IRolePreparation {
public:
    RolePreparation(OwnerPost post, bool rewrite) : post_(std::move(post)), rewrite_(rewrite) {}
    bool capture(std::function<void(const NativeSpeechPreparationResult&)> done) override {
        if (!done) return false;
        NativeSpeechPreparationResult result;
        result.session = prepared_session(rewrite_);
        // Posted rather than called directly, so `done` runs as a task of its own on the owner
        // queue. The return value tells whether the queue took it.
        return post_([done = std::move(done), result] { done(result); });
    }
    void prepare(const OfflineSnapshot&, const OfflineSettings&,
                 Tesselink::Asr::InteractionExchange,
                 std::function<void(std::optional<OfflineSettings>)>) override {}

private:
    OwnerPost post_;
    bool rewrite_;
};

// Shows everything; notes the round's finished presentation.
class RoleCapsule final : public IRoleCapsule {
public:
    explicit RoleCapsule(std::shared_ptr<RoleWorld> world) : world_(std::move(world)) {}
    bool present(Tesselink::Asr::SpeechPresentation presentation) override {
        // A finished snapshot reaching the capsule shows that the end published by `on_closed`
        // went all the way through the role. `play_through_role` reports this as
        // `role_ended_round`.
        if (presentation.snapshot.phase == OfflinePhase::finished)
            world_->set([this] { world_->ended = true; });
        return true;
    }
    bool dismiss() override { return true; }
    bool request_refresh() override { return true; }
    bool copy(const std::u16string&) override { return true; }
    bool holds_clipboard() override { return false; }
    std::optional<std::int64_t> io_deadline() override { return std::nullopt; }
    void expire_io(std::int64_t) override {}

private:
    std::shared_ptr<RoleWorld> world_;
};

}  // namespace

void SpeechRoundHarness::Impl::read_front_end_lines(SpeechRoundOutcome& outcome, int requests) {
    while (static_cast<int>(outcome.front_end_lines.size()) < requests) {
        // The time limit applies to each line, not to the whole loop. Lines that do not begin with
        // "request " are skipped without counting towards `requests`.
        const auto line =
            front_end->read_line(Tesselink::Testing::scaled_deadline(std::chrono::seconds(20)));
        if (!line) break;
        if (!line->starts_with("request ")) continue;
        // If several end lines come, the time of the last one is kept.
        if (line->starts_with("request end ")) outcome.end_request_at = mono_ns_of(*line);
        outcome.front_end_lines.push_back(*line);
    }
}

SpeechRoundOutcome SpeechRoundHarness::Impl::play(const std::filesystem::path& pcm_file,
                                                  std::chrono::milliseconds timeout) {
    SpeechRoundOutcome outcome;
    auto round = std::make_shared<Round>();
    round->post = [this](std::function<void()> task) { return owner.post(std::move(task)); };
    const RoundFactory make = [this](NativeRecognitionEvents events) {
        OnlineSessionInputs inputs;
        inputs.prepared = prepared_session(setup.rewrite);
        inputs.key_path = directory.path() / kOnlinePublicKeyFile;
        inputs.events = std::move(events);
        inputs.socket_factory = loopback_socket_factory();
        return make_online_session(std::move(inputs));
    };
    // Building and starting happen in one owner task, since the core and lane may be used on that
    // thread only.
    owner.run([&] {
        round->build(NativeAsr::interaction_exchange(client, [] { return std::u16string(); }),
                     round_name(++rounds), pcm_file, make);
        (void)round->core->start(0);
    });
    {
        std::unique_lock lock(round->mutex);
        outcome.closed = round->changed.wait_for(lock, Tesselink::Testing::scaled_deadline(timeout),
                                                 [&] { return round->closed; });
    }
    int requests = 0;
    // Read on the owner and before `wind_down`, which destroys the core and the lane. This happens
    // after a timeout too, so an unfinished round still reports its text and message.
    owner.run([&] {
        outcome.message = utf8(round->core->message());
        outcome.text = utf8(round->core->text());
        outcome.copied = round->copied;
        requests = round->lane->sent();
    });
    round->wind_down([this](std::function<void()> task) { owner.run(std::move(task)); });
    {
        // Copied after `wind_down` has joined the session and the conversion, so late events are
        // included.
        const std::lock_guard lock(round->mutex);
        outcome.round_events = round->events;
        outcome.finished_at = round->finished_at;
    }
    read_front_end_lines(outcome, requests);
    return outcome;
}

SpeechRoundOutcome SpeechRoundHarness::Impl::play_through_role(
    const std::filesystem::path& pcm_file, std::chrono::milliseconds timeout) {
    SpeechRoundOutcome outcome;
    {
        const std::lock_guard lock(made_mutex);
        // `made_rounds` is meant to cover this call alone, so what earlier rounds left is dropped.
        made.clear();
    }
    // The role's own home: its configuration, data and cache live there.
    const std::filesystem::path home = directory.path() / "home";
    std::filesystem::create_directories(home);
    Tesselink::Testing::ScopedEnvironment environment;
    // The environment is changed before the role is constructed. With the XDG variables unset, the
    // XDG convention falls back to directories under HOME, which here is inside the temporary
    // directory.
    environment.set("HOME", home.string());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.set(name, std::nullopt);

    auto world = std::make_shared<RoleWorld>();
    world->pcm_file = pcm_file;
    world->rewrite = setup.rewrite;
    SpeechComponents components;
    // Only the session, the preparation and the capsule are replaced; activation and the owner
    // loop stay the role's own. The ports are saved in the world because `RoleSession::begin`
    // needs them to wire up its round.
    components.offline_session = [world](OfflineSessionPorts ports) {
        world->set([&] { world->ports = std::move(ports); });
        return std::make_unique<RoleSession>(world);
    };
    components.preparation = [rewrite = setup.rewrite](const NativeSpeechPaths&, auto,
                                                       PreparationCallbacks callbacks) {
        return std::make_shared<RolePreparation>(callbacks.post, rewrite);
    };
    components.capsule = [world](const std::filesystem::path&, const std::filesystem::path&,
                                 CapsulePorts) { return std::make_shared<RoleCapsule>(world); };
    const std::string endpoint =
        Tesselink::Linux::runtime_endpoint_path(kActivationEndpointName).value_or("");
    auto role = std::make_shared<Role>(endpoint, std::move(components));
    // Runs a task on the role's loop and waits for it. If the role refuses the post, the task does
    // not run and the call returns at once. The promise is shared with the task because the wait
    // has a limit and may end first.
    const auto on_owner = [&role](std::function<void()> task) {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        if (!role->post([task = std::move(task), done] {
                task();
                done->set_value();
            }))
            return;
        (void)finished.wait_for(Tesselink::Testing::scaled_deadline(std::chrono::seconds(10)));
    };
    std::promise<void> running;
    auto ran = running.get_future();
    // Queued before the loop thread starts, so its completion shows that the loop is really
    // handling tasks. The activation line is sent only after that.
    const bool posted = role->post([&running] { running.set_value(); });
    std::thread loop = start_thread("tl-test-role", [role] { (void)role->run(); });
    const auto deadline = Tesselink::Testing::scaled_deadline(timeout);
    const bool started =
        posted && ran.wait_for(Tesselink::Testing::scaled_deadline(std::chrono::seconds(10))) ==
                      std::future_status::ready;

    std::shared_ptr<Round> round;
    if (started && send_activation_line(endpoint, "BEGIN_REALTIME")) {
        // The activation line being answered does not mean the round exists yet: the preparation's
        // result is posted as a later task. A timeout leaves `round` null and skips everything
        // that needs one.
        std::unique_lock lock(world->mutex);
        (void)world->changed.wait_for(lock, deadline, [&] { return world->round != nullptr; });
        round = world->round;
    }
    if (round) {
        // The end comes once the whole file went to the round.
        bool played = false;
        {
            std::unique_lock lock(round->mutex);
            // A round that closed early, such as a refused one, also ends this wait; otherwise it
            // would last the full deadline. The lock is released before the end line is sent,
            // because the owner needs this mutex to close the round.
            played = round->changed.wait_for(
                lock, deadline, [&] { return round->finished_at.has_value() || round->closed; });
        }
        if (played) (void)send_activation_line(endpoint, "END_REALTIME");
        std::unique_lock lock(round->mutex);
        outcome.closed = round->changed.wait_for(lock, deadline, [&] { return round->closed; });
    }
    int requests = 0;
    if (round) {
        on_owner([&] {
            if (!round->core) return;
            outcome.message = utf8(round->core->message());
            outcome.text = utf8(round->core->text());
            outcome.copied = round->copied;
            requests = round->lane->sent();
        });
        // A round that never closed published no finished snapshot, so waiting for the capsule
        // would only use up the time limit.
        if (outcome.closed) {
            std::unique_lock lock(world->mutex);
            outcome.role_ended_round = world->changed.wait_for(
                lock, Tesselink::Testing::scaled_deadline(std::chrono::seconds(10)),
                [&] { return world->ended; });
        }
        // Has to come before the role is stopped, since its owner steps run on the role's loop.
        round->wind_down(on_owner);
        const std::lock_guard lock(round->mutex);
        outcome.round_events = round->events;
        outcome.finished_at = round->finished_at;
    }
    // The loop is told to stop and joined before the last local reference to the role is dropped.
    role->stop();
    loop.join();
    role.reset();
    {
        const std::lock_guard lock(world->mutex);
        outcome.role_online_factory = world->online_factory;
        world->round.reset();
    }
    {
        const std::lock_guard lock(made_mutex);
        // Copied once the role's loop has ended, still under the mutex the inputs hook uses.
        outcome.made_rounds = made;
    }
    read_front_end_lines(outcome, requests);
    return outcome;
}

SpeechRoundHarness::SpeechRoundHarness(SpeechRoundSetup setup)
    : impl_(std::make_unique<Impl>(std::move(setup))) {}

// Defined here because destroying `impl_` needs the complete `Impl`, which only this source file
// has.
SpeechRoundHarness::~SpeechRoundHarness() = default;

bool SpeechRoundHarness::ready() const {
    return impl_->ready;
}

SpeechRoundOutcome SpeechRoundHarness::play(const std::filesystem::path& pcm_file,
                                            std::chrono::milliseconds timeout) {
    return impl_->play(pcm_file, timeout);
}

SpeechRoundOutcome SpeechRoundHarness::play_through_role(const std::filesystem::path& pcm_file,
                                                         std::chrono::milliseconds timeout) {
    return impl_->play_through_role(pcm_file, timeout);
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
