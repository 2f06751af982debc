/*
 * Runs the speech role's event loop: it takes command lines from a local socket, turns them into
 * recognition rounds and shows their state through a capsule. A command goes from a Peer to
 * Impl::command; begin asks for a preparation, captured opens the round in the offline session,
 * and the session's snapshots come back through changed and the dispatch to present, which closes
 * the round. generation and round tell current answers from late ones. Other threads reach the
 * loop through the queue, whose flag also marks the role as stopping.
 */
#include "speech/role/role.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/executable_directory.h"
#include "common/monotonic_clock.h"
#include "common/native_config_path.h"
#include "common/runtime_endpoint.h"
#include "common/stderr_line.h"
#include "common/utf8.h"
#include "speech/activation_lines.h"
#include "speech/native_asr_resources.h"
#include "speech/native_role_action_handoff.h"
#include "speech/native_role_dispatch.h"
#include "speech/native_role_exit.h"
#include "speech/online/online_session.h"
#include "speech/polish_wait_report.h"
#include "speech/role/keyed_timers.h"
#include "speech/role/one_shot_timer.h"
#include "speech/role/owner_queue.h"
#include "speech/runtime/client_metadata.h"
#include "speech/runtime/native_speech_paths.h"
#include "speech/service_messages.h"
#include "speech/stream/interaction_exchange.h"
#include "speech/stream/stream_client.h"

namespace Tesselink::Linux::Asr {
namespace {

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;
using Tesselink::Asr::PresentationStamp;
using Tesselink::Asr::SpeechPresentation;
using Tesselink::Asr::SpeechPresentationAction;

constexpr std::string_view kBegin = "BEGIN_REALTIME";
constexpr std::string_view kStart = "START_REALTIME";
constexpr std::string_view kEnd = "END_REALTIME";
constexpr std::string_view kCancel = "CANCEL_REALTIME";
constexpr std::string_view kDismissError = "DISMISS_ERROR";
constexpr std::string_view kPrepare = "PREPARE_REALTIME";

constexpr std::string_view kOwnerQueueUnavailable = "ASR owner queue unavailable";
constexpr std::string_view kHandoffUnavailable = "ASR action handoff unavailable";
const std::u16string kPreparationRefused = u"语音准备队列已满，请重试";
const std::u16string kSessionUnavailable = u"语音识别会话不可用，请检查组件和模型";
const std::u16string kPreparationFailed = u"语音输入准备失败，请检查设置后重试";
const std::u16string kCopyRetry = u"无法复制到剪贴板，请点击复制重试";
constexpr std::int32_t kOfflineOnly = 1;

// The recognition mode the preparation captured; automatic (0) while the capture
// record carries no preferences.
template <class Snapshot>
std::int32_t recognition_mode_of(const Snapshot& snapshot) {
    // Settled at compile time, so a snapshot type without this field still compiles and takes the
    // 0 branch.
    if constexpr (requires { snapshot.preferences.recognition_mode; })
        return snapshot.preferences.recognition_mode;
    else
        return 0;
}

bool service_configured() {
    return !Tesselink::Linux::speech_service_hosts().online.empty();
}

// Online recognition is offered to a round only when the user chose a mode other
// than offline-only and a recognition service is configured: without a host nothing
// leaves the machine.
bool online_allowed(const NativePreparedSpeechSession& prepared) {
    // A preparation without a snapshot counts as mode 0, which leaves the decision to the
    // configured service alone.
    const std::int32_t mode = prepared.snapshot ? recognition_mode_of(*prepared.snapshot) : 0;
    return mode != kOfflineOnly && service_configured();
}

// The held presentation's copy text: the clipboard text, else the shown text when
// the editor has not taken it.
std::u16string copy_text_of(const OfflineSnapshot& snapshot) {
    if (!snapshot.clipboard_text.empty()) return snapshot.clipboard_text;
    if (!snapshot.editor_delivered) return snapshot.shown_text;
    return {};
}

// A failure message for the log, on one line: a service's may be long or hold line
// breaks, so at most 256 units, never cut inside a surrogate pair, controls as blanks.
std::string failure_line(std::u16string_view message) {
    constexpr std::size_t kLoggedUnits = 256;
    std::u16string shown(message.substr(0, kLoggedUnits));
    // Applies only when the text was cut. If unit 256 is the first half of a pair, it goes too and
    // 255 units remain, so the encoder gets no lone half from the cut.
    if (shown.size() < message.size() && shown.back() >= 0xD800 && shown.back() <= 0xDBFF)
        shown.pop_back();
    for (char16_t& unit : shown)
        if (unit < 0x20 || unit == 0x7F) unit = u' ';
    return Storage::encode_utf8(shown) + (shown.size() < message.size() ? "…" : "");
}

constexpr int kListenBacklog = 8;
constexpr std::size_t kReadChunk = 1024;
constexpr auto kEndedDismissDelay = std::chrono::milliseconds(1800);
constexpr auto kFailureDismissDelay = std::chrono::milliseconds(5000);

}  // namespace

// The role's state and all its steps; the Role methods mostly forward here. io is declared before
// the acceptor, signals, timers and queue that are built on it, so it is constructed before them
// and destroyed after them.
struct Role::Impl {
    Impl(Role& role, std::string endpoint_path, SpeechComponents made, RoleSeams seams);

    // One activation connection. Lives as long as one of its operations is pending.
    class Peer : public std::enable_shared_from_this<Peer> {
    public:
        Peer(asio::io_context& io, std::weak_ptr<Role> role)
            : socket_(io), deadline_(io), role_(std::move(role)) {}
        // Covers a peer that goes away without close(); after a close() the count has already been
        // given back and this does nothing.
        ~Peer() { uncount(); }
        Local::socket& socket() { return socket_; }

        // Runs once for each accepted connection, in a fixed order: check the user, make room,
        // count, set the deadline, read. A refusal closes a peer that is not yet counted, so the
        // count stays as it was.
        void admit(Impl& impl) {
            // Another user's connection is closed before it could make room.
            ucred credentials{};
            socklen_t size = sizeof credentials;
            if (::getsockopt(socket_.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials,
                             &size) != 0 ||
                credentials.uid != ::getuid())
                return close();
            impl.forget_closed_peers();
            // Closing the chosen peer lowers the count first, so the increment below brings it
            // back to the limit and not past it.
            if (impl.peers >= kMaxActivationPeers && !impl.close_longest_idle_peer())
                return close();
            ++impl.peers;
            counted_ = true;
            last_read_ = asio::steady_timer::clock_type::now();
            // Held weakly: the list serves to find idle peers and must not keep closed ones alive.
            impl.admitted.push_back(weak_from_this());
            // Set once and not moved by arriving bytes, so it bounds the whole life of a
            // connection, however often the client writes.
            deadline_.expires_after(std::chrono::milliseconds(kActivationDeadlineMs));
            deadline_.async_wait(
                [self = shared_from_this()](const boost::system::error_code& error) {
                    // close() cancels this wait, which then ends with an error. A completion
                    // already queued calls close() a second time, which changes nothing.
                    if (!error) self->close();
                });
            read();
        }

        // Runs the lines of what has arrived; public for the fuzzer's recording role.
        void consume(bool at_end) {
            // The strong reference keeps the role alive while the lines run its commands; with the
            // role gone, an empty callback is passed on.
            const auto role = role_.lock();
            ActivationLines::Command command;
            if (role) command = [&role](std::string_view line) { role->command(line); };
            lines_.consume(at_end, command);
        }

    private:
        // One read is pending at a time, since the next one starts at the end of on_read; buffer_
        // is therefore not overwritten while its bytes are being taken. The handler's reference
        // keeps the peer alive meanwhile.
        void read() {
            socket_.async_read_some(
                asio::buffer(buffer_),
                [self = shared_from_this()](const boost::system::error_code& error,
                                            std::size_t bytes) { self->on_read(error, bytes); });
        }

        void on_read(const boost::system::error_code& error, std::size_t bytes) {
            // End of input is no failure: the client may have shut down its sending side and still
            // wait for its reply.
            const bool end = error == asio::error::eof;
            if (error && !end) {
                lines_.clear();
                return close();
            }
            if (bytes > 0) {
                last_read_ = asio::steady_timer::clock_type::now();
                if (!lines_.take(std::string_view(buffer_.data(), bytes))) return close();
                consume(false);
            }
            if (end) {
                eof_ = true;
                consume(true);
                // The socket stays open until the replies are out; with eof_ set, the write
                // handler closes it after the last one. If a write is already running, write()
                // returns at once and that handler does the rest.
                if (!lines_.output().empty() || writing_) return write();
                return close();
            }
            if (!lines_.output().empty()) write();
            if (socket_.is_open()) read();
        }

        void write() {
            // One write at a time keeps replies in order. Output that gathers during a write is
            // sent by its completion handler.
            if (writing_ || lines_.output().empty() || !socket_.is_open()) return;
            writing_ = true;
            // The bytes need an owner that lasts until the write completes, while lines_ goes on
            // gathering new output. The moved-from string has no set content, hence the clear()
            // that follows.
            auto bytes = std::make_shared<std::string>(std::move(lines_.output()));
            lines_.output().clear();
            asio::async_write(socket_, asio::buffer(*bytes),
                              [self = shared_from_this(), bytes](
                                  const boost::system::error_code& error, std::size_t) {
                                  self->writing_ = false;
                                  if (error) return self->close();
                                  if (!self->lines_.output().empty()) return self->write();
                                  if (self->eof_) self->close();
                              });
        }

    public:
        // May be called repeatedly. Closing the socket aborts its pending read or write, whose
        // handler then comes back here with an error and finds nothing left to do.
        void close() {
            deadline_.cancel();
            uncount();
            if (!socket_.is_open()) return;
            boost::system::error_code ignored;
            socket_.close(ignored);
        }

        // A peer that may be closed to make room: open, and with no reply on its way.
        [[nodiscard]] bool evictable() const { return counted_ && !writing_; }
        [[nodiscard]] asio::steady_timer::time_point last_read() const { return last_read_; }

    private:
        // The count bounds open connections, so it drops as the socket closes, not
        // when the last pending operation lets the peer go.
        void uncount() {
            // The exchange makes close() and the destructor together lower the count once.
            if (!std::exchange(counted_, false)) return;
            // When peers are destroyed along with the io_context, the role is already in its
            // destructor and the lock fails, so the count, a member gone by then, is not touched.
            if (const auto role = role_.lock()) --role->impl_->peers;
        }

        Local::socket socket_;
        asio::steady_timer deadline_;
        std::weak_ptr<Role> role_;
        std::array<char, kReadChunk> buffer_{};
        ActivationLines lines_;
        bool writing_ = false;
        bool eof_ = false;
        bool counted_ = false;
        asio::steady_timer::time_point last_read_{};  // admission, then the last bytes read
    };

    // Makes room for a new connection by closing the open peer that has been silent
    // longest and owes no reply: connections held open without a word must not keep
    // a client from its answer until their deadline. False when every peer is writing.
    bool close_longest_idle_peer();
    void forget_closed_peers();

    // Decides whether stop() may tear down directly. The id is atomic because that question can
    // come from any thread.
    [[nodiscard]] bool on_owner_thread() const {
        return owner.load() == std::this_thread::get_id();
    }
    // Gives a usable reference only when the Role is owned by a shared_ptr; otherwise callbacks
    // built on it find no role and do nothing.
    [[nodiscard]] std::weak_ptr<Role> weak() { return role.weak_from_this(); }

    int run();
    void accept();
    void accepted(const boost::system::error_code& error, const std::shared_ptr<Peer>& peer);
    void teardown();
    void command(std::string_view line);

    // Round control.
    void begin();
    void captured(std::uint64_t request, const NativeSpeechPreparationResult& result);
    void cancel();
    void prewarm();
    void prewarmed(std::uint64_t request, const NativeSpeechPreparationResult& result);
    [[nodiscard]] OfflineSettings settings(const NativePreparedSpeechSession& prepared) const;
    void retry_copy();
    void fail(const std::u16string& message);
    void present(OfflineSnapshot snapshot, PresentationStamp stamp);
    void dismiss();
    void gesture(bool cancel_round);
    void changed(OfflineSnapshot snapshot);
    void preparation_changed();
    void release_idle(std::function<void(bool)> done);
    void arm_idle(std::uint64_t deadline_ms, std::function<void()> callback);
    void watch_display();
    // Hands out a shared copy, so the mutex is not held during calls into the capsule and a
    // capsule in use survives its removal by teardown.
    [[nodiscard]] std::shared_ptr<IRoleCapsule> capsule() const {
        std::lock_guard lock(answers_mutex);
        return capsule_;
    }
    bool ensure_offline();
    // The one place that changes `round`, so the atomic copy for other threads keeps in step with
    // it.
    void set_round(std::uint64_t id) {
        round = id;
        published_round.store(id);
    }

    Role& role;
    SpeechComponents components;
    RoleSeams seams;
    std::atomic<std::thread::id> owner{std::this_thread::get_id()};

    // Owner thread only, members in the order they come up.
    asio::io_context io;
    std::string path;
    std::filesystem::path program_directory;  // holds "data/rsa_public_key.pem"
    Local::acceptor acceptor{io};
    asio::signal_set signals{io};
    OneShotTimer idle_timer{io};
    OneShotTimer dismiss_timer{io};
    OneShotTimer watch_timer{io};
    OneShotTimer accept_timer{io};
    int accept_delay_ms = kAcceptFirstDelayMs;
    // Device and inode of the socket this role bound, so that the destructor removes that file and
    // not a later one under the same path.
    struct stat socket_identity {};
    bool socket_owned = false;
    bool starting = false;
    // Stays set once a snapshot of the current round reports capture, so an end command still
    // finishes the round after the session has stopped capturing.
    bool capture_seen = false;
    OwnerQueue queue{io};  // its flag is the role's stopping flag, read from any thread
    bool torn_down = false;
    // Raised by begin, cancel, prewarm and teardown. A preparation's answer carries the number it
    // was asked under and is dropped when that is no longer the current one.
    std::uint64_t generation = 0;
    // The offline session's id of the open round; 0 when none is open.
    std::uint64_t round = 0;
    std::atomic<std::uint64_t> published_round{0};  // `round` for the polish-wait report's thread
    // The last failed presentation, kept while it is shown so that its text can be copied again;
    // begin and dismiss drop it.
    std::optional<SpeechPresentation> held;
    std::unique_ptr<NativeRoleDispatch> dispatch;
    std::unique_ptr<NativeRoleActionHandoff> handoff;
    std::uint64_t peers = 0;
    std::vector<std::weak_ptr<Peer>> admitted;  // in admission order; closed ones pruned
    std::shared_ptr<IRolePreparation> preparation;
    std::shared_ptr<NativeAsr::Client> client;
    // Kept after run() has set it up, so ensure_offline can build a session later with the same
    // ports.
    OfflineSessionPorts ports;
    std::unique_ptr<IRoleOfflineSession> offline;
    KeyedTimers timers{io};
    std::unique_ptr<NativeRoleExit> exit;
    std::unique_ptr<NativeAsrResources> resources;

    // Read from any thread by the interaction's answers; replaced on the owner thread.
    mutable std::mutex answers_mutex;
    std::u16string context_scope;            // guarded by answers_mutex
    std::shared_ptr<IRoleCapsule> capsule_;  // guarded by answers_mutex
};

Role::Impl::Impl(Role& owner_role, std::string endpoint_path, SpeechComponents made,
                 RoleSeams made_seams)
    : role(owner_role),
      components(std::move(made)),
      seams(std::move(made_seams)),
      path(std::move(endpoint_path)) {
    if (!components.offline_session || !components.preparation || !components.capsule)
        throw std::invalid_argument("speech components");
    signals.add(SIGTERM);
    signals.add(SIGINT);
    NativeRoleDispatch::Ports dispatch_ports;
    // These ports capture this directly because the dispatch is a member of this object. Callbacks
    // given to the components in run() hold the role weakly instead.
    dispatch_ports.stamp = [this] { return PresentationStamp{generation, round}; };
    dispatch_ports.present = [this](OfflineSnapshot snapshot, PresentationStamp stamp) {
        present(std::move(snapshot), stamp);
    };
    dispatch_ports.gesture = [this](bool cancel_round) { gesture(cancel_round); };
    dispatch_ports.post = [this](std::function<void()> task) { return role.post(std::move(task)); };
    dispatch_ports.held_stamp = [this]() -> std::optional<PresentationStamp> {
        if (!held) return std::nullopt;
        return held->stamp;
    };
    dispatch_ports.retry_copy = [this] { retry_copy(); };
    dispatch = std::make_unique<NativeRoleDispatch>(std::move(dispatch_ports));
    NativeRoleActionHandoff::Ports handoff_ports;
    handoff_ports.post = [this](std::function<void()> task) { return role.post(std::move(task)); };
    handoff_ports.deliver = [this](const SpeechPresentationAction& action) {
        if (dispatch) dispatch->apply(action);
    };
    handoff_ports.post_unbounded = [this](std::function<void()> task) {
        queue.post_unbounded(std::move(task));
    };
    handoff_ports.unavailable = [this] {
        write_stderr_line(kHandoffUnavailable);
        command(kCancel);
    };
    handoff = std::make_unique<NativeRoleActionHandoff>(std::move(handoff_ports));
    resources = std::make_unique<NativeAsrResources>(
        [](bool active) { Tesselink::Asr::send_session_activity(active); });
}

int Role::Impl::run() {
    // The role may have been built on another thread; from here on the thread that runs the loop
    // counts as the owner.
    owner.store(std::this_thread::get_id());
    if (!remove_stale_socket(path)) return kRoleEndpointFailure;
    boost::system::error_code error;
    acceptor.open(Local(), error);
    if (error) return kRoleEndpointFailure;
    const Local::endpoint address(path);  // throws for a path that no address can hold
    acceptor.bind(address, error);
    if (error) return kRoleEndpointFailure;
    // Done between bind and listen: until listen no client can connect, so no connection is made
    // under wider permissions.
    if (::chmod(path.c_str(), 0600) != 0) return kRoleEndpointFailure;
    if (::lstat(path.c_str(), &socket_identity) != 0) return kRoleEndpointFailure;
    // From here the destructor removes the socket file, also when a later step of run() fails.
    socket_owned = true;
    acceptor.listen(kListenBacklog, error);
    if (error) return kRoleEndpointFailure;

    NativeRoleExit::Ports exit_ports;
    exit_ports.now = [] { return monotonic_ms(); };
    exit_ports.arm = [this](std::uint64_t deadline, NativeRoleExit::Task task) {
        arm_idle(deadline, std::move(task));
    };
    exit_ports.cancel = [this] { idle_timer.cancel(); };
    exit_ports.holds_clipboard = [this] {
        const auto shown = capsule();
        return shown && shown->holds_clipboard();
    };
    exit_ports.stop = [this] { role.stop(); };
    exit_ports.release_idle = [this](std::function<void(bool)> done) {
        release_idle(std::move(done));
    };
    exit = std::make_unique<NativeRoleExit>(std::move(exit_ports), kRoleIdlePeriodMs);

    const std::string config_path = native_config_path();
    program_directory = executable_directory().value_or(std::filesystem::path());
    const SpeechDirectories directories = speech_directories_from_environment();
    if (config_path.empty() || program_directory.empty() || directories.home.empty())
        return kRoleSetupFailure;

    const std::weak_ptr<Role> self = weak();
    CapsulePorts capsule_ports;
    capsule_ports.action = [self](const SpeechPresentationAction& action) {
        if (const auto alive = self.lock()) alive->impl_->handoff->submit(action);
    };
    capsule_ports.watch = [self] {
        // The raw pointer is used only while the role exists, because the queue that holds the
        // task belongs to it and drops tasks once it is gone.
        if (const auto alive = self.lock())
            (void)alive->post([raw = alive.get()] { raw->impl_->watch_display(); });
    };
    {
        // Built before the lock is taken, so a slow factory does not hold up the context scope and
        // copy answers on other threads.
        auto made = components.capsule(config_path, program_directory, std::move(capsule_ports));
        std::lock_guard lock(answers_mutex);
        capsule_ = std::move(made);
    }

    const NativeSpeechPaths speech_paths(config_path, program_directory, directories.cache_home,
                                         directories.data_home);
    auto metadata = make_client_metadata_source(ClientMetadataPaths(directories.config_home));
    const OwnerPost poster = make_poster(self);
    PreparationCallbacks preparation_callbacks;
    preparation_callbacks.post = poster;
    preparation_callbacks.changed = [self](std::uint64_t) {
        if (const auto alive = self.lock()) alive->impl_->preparation_changed();
    };
    // A round prepared again for its target gets online recognition over the new
    // session, which carries the target's hotwords and voice context.
    preparation_callbacks.round_settings = [self](const NativePreparedSpeechSession& prepared) {
        const auto alive = self.lock();
        return alive ? alive->impl_->settings(prepared) : prepared.settings;
    };
    preparation = components.preparation(speech_paths, metadata, std::move(preparation_callbacks));

    client = std::make_shared<NativeAsr::Client>(
        poster, NativeAsr::ClientConfiguration{"", "fcitx5", -1, 1500});

    ports.post = poster;
    ports.interaction.exchange = NativeAsr::interaction_exchange(
        std::weak_ptr<NativeAsr::Client>(client), role.context_scope_provider());
    ports.interaction.copy_to_clipboard = role.copy_port();
    // Goes straight to KeyedTimers, without a post, so the offline session has to call this and
    // cancel_timer on the loop's thread.
    ports.start_timer = [self](std::uint64_t round_id, Tesselink::Asr::InteractionTimer timer,
                               int delay, std::function<void()> callback) {
        if (const auto alive = self.lock())
            alive->impl_->timers.start(round_id, timer, delay, std::move(callback));
    };
    ports.cancel_timer = [self](std::uint64_t round_id, Tesselink::Asr::InteractionTimer timer) {
        if (const auto alive = self.lock()) alive->impl_->timers.cancel(round_id, timer);
    };
    ports.prepare = [self](const OfflineSnapshot& snapshot, const OfflineSettings& settings,
                           Tesselink::Asr::InteractionExchange lane,
                           std::function<void(std::optional<OfflineSettings>)> done) {
        const auto alive = self.lock();
        if (!alive || alive->stopping() || !alive->impl_->preparation) return;
        // Re-prepared settings keep the round's online factory, under the same rule:
        // none without a configured service.
        auto answer = [self, done = std::move(done),
                       online = settings.online_factory](std::optional<OfflineSettings> prepared) {
            if (!self.lock()) return;
            // No settings means the preparation failed, and that is passed on as it is. A factory
            // that came with the new settings is kept; the round's earlier one only fills a gap.
            if (prepared) {
                if (!service_configured())
                    prepared->online_factory = nullptr;
                else if (!prepared->online_factory)
                    prepared->online_factory = online;
            }
            done(std::move(prepared));
        };
        alive->impl_->preparation->prepare(snapshot, settings, std::move(lane), std::move(answer));
    };
    ports.publish = [self](OfflineSnapshot snapshot) {
        if (const auto alive = self.lock()) alive->impl_->changed(std::move(snapshot));
    };
    ports.usage = [self](std::uint64_t round_id, std::int64_t duration) {
        const auto alive = self.lock();
        if (!alive || alive->stopping()) return;
        // Read on the offline session's thread: the round id is copied under no lock,
        // so only an exact match with the value last published by the owner counts.
        if (round_id == alive->impl_->published_round.load())
            Tesselink::Vemo::report_native_asr_polish_wait_duration(duration);
    };
    offline = components.offline_session(ports);

    accept();
    // The handler runs on the loop's thread, so stop() does the full teardown there and not just
    // the part for other threads.
    signals.async_wait([self](const boost::system::error_code& wait_error, int) {
        if (wait_error) return;
        if (const auto alive = self.lock()) alive->stop();
    });
    // Nothing is shown at startup, which the exit logic is told in the same way as after a later
    // dismissal.
    exit->presentation_dismissed();
    io.run();
    // A stop requested on another thread only ended the loop; close the rest here.
    teardown();
    return 0;
}

// Keeps one accept outstanding: accepted() calls this again after a connection, and the accept
// timer does so after an error.
void Role::Impl::accept() {
    if (queue.stopping() || !acceptor.is_open()) return;
    auto peer = std::make_shared<Peer>(io, weak());
    // Holds the peer because its socket is the target of the accept, and the role weakly so that a
    // pending accept does not keep it alive.
    auto done = [self = weak(), peer](const boost::system::error_code& error) {
        const auto alive = self.lock();
        if (alive && !alive->stopping()) alive->impl_->accepted(error, peer);
    };
    if (seams.accept_error) {
        if (const int injected = seams.accept_error(); injected != 0) {
            // Posted so that the injected error arrives on a later turn like a real completion;
            // calling `done` here would run accepted() inside accept().
            asio::post(io, [done = std::move(done), injected] {
                done(boost::system::error_code(injected, boost::system::system_category()));
            });
            return;
        }
    }
    acceptor.async_accept(peer->socket(), std::move(done));
}

void Role::Impl::accepted(const boost::system::error_code& error,
                          const std::shared_ptr<Peer>& peer) {
    if (error) {
        // The accept was cancelled, as by teardown closing the acceptor; there is nothing to
        // retry.
        if (error == asio::error::operation_aborted) return;
        // The listening descriptor itself is unusable, so no later accept could succeed.
        if (error == asio::error::bad_descriptor || error.value() == ENOTSOCK ||
            !acceptor.is_open())
            return role.stop();
        // Other errors, such as running out of descriptors, may pass. The wait doubles with each
        // failure in a row, d, 2d, 4d, up to the longest delay, and a successful accept sets it
        // back to the first.
        const int delay = accept_delay_ms;
        accept_delay_ms = std::min(delay * 2, kAcceptLongestDelayMs);
        accept_timer.arm_after(std::chrono::milliseconds(delay), [this] { accept(); });
        return;
    }
    accept_delay_ms = kAcceptFirstDelayMs;
    peer->admit(*this);
    accept();
}

void Role::Impl::forget_closed_peers() {
    std::erase_if(admitted, [](const std::weak_ptr<Peer>& weak) {
        const auto peer = weak.lock();
        return !peer || !peer->socket().is_open();
    });
}

bool Role::Impl::close_longest_idle_peer() {
    std::shared_ptr<Peer> chosen;
    for (const auto& weak : admitted) {
        const auto peer = weak.lock();
        // The strict comparison keeps the earlier admitted peer on a tie. With last reads at 10, 5
        // and 8, the second peer is chosen.
        if (peer && peer->evictable() && (!chosen || peer->last_read() < chosen->last_read()))
            chosen = peer;
    }
    if (!chosen) return false;
    chosen->close();
    return true;
}

void Role::Impl::teardown() {
    // Comes first, so queued tasks are skipped and steps below that lead back into the role find
    // it stopping.
    queue.stop();
    if (torn_down) return;
    // Kept apart from the queue's flag: a stop() on another thread may have set that flag already
    // without closing anything, and the steps below must still run once.
    torn_down = true;
    // Answers to preparations asked for earlier no longer match and are dropped.
    ++generation;
    // A role that stops itself in the middle of a round (its capsule or its owner
    // queue refused) still tells the service the round is over.
    if (resources && (starting || round != 0)) (void)resources->report_active(false);
    if (handoff) handoff->close();
    if (dispatch) dispatch->reset();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    signals.cancel(ignored);
    idle_timer.cancel();
    dismiss_timer.cancel();
    watch_timer.cancel();
    accept_timer.cancel();
    if (exit) exit->close();
    if (resources) resources->release();
    // The session goes before the preparation and the client, which its ports still reach.
    if (offline) {
        offline->invalidate_preparations();
        offline.reset();
    }
    preparation.reset();
    client.reset();
    std::shared_ptr<IRoleCapsule> closing;
    {
        std::lock_guard lock(answers_mutex);
        closing.swap(capsule_);
    }
    closing.reset();  // outside the lock: a copy running on another thread keeps it alive
    timers.clear();
    io.stop();
}

// Builds the session when there is none, as after a factory that gave null in run(); false when it
// gives null again.
bool Role::Impl::ensure_offline() {
    if (!offline) offline = components.offline_session(ports);
    return offline != nullptr;
}

// BEGIN starts a round, START works as a toggle, and the other commands act on what is running or
// shown. With START pressed twice, the first begins a round; the second cancels it while it is
// still being prepared, finishes it once capture has begun, and cancels it if the round is open
// without capture.
void Role::Impl::command(std::string_view line) {
    if (queue.stopping()) return;
    const bool active = starting || round != 0;
    if (line == kBegin) return begin();
    if (line == kStart && !active) return begin();
    if (line == kStart || line == kEnd) {
        if (held) return;
        if (starting) return cancel();
        if (round == 0) return;
        // Finishing lets the session go on with the speech it has captured; before any capture
        // there is nothing to recognise, and the round is cancelled.
        if (capture_seen || (offline && offline->capturing(round))) {
            if (offline) offline->finish(round);
            return;
        }
        return cancel();
    }
    if (line == kCancel) return cancel();
    if (line == kDismissError) {
        if (held) cancel();
        return;
    }
    // Only when idle, because prewarm raises the generation and would make the answer for a
    // starting round stale.
    if (line == kPrepare && !active && !held) prewarm();
}

// First half of starting a round: clears what is left of earlier work, shows the starting state
// and asks for a preparation. captured() does the second half when the answer comes, so a round id
// does not exist yet when this returns.
void Role::Impl::begin() {
    if (starting || round != 0) return;
    resources->release();
    if (offline) offline->invalidate_preparations();
    dismiss_timer.cancel();
    held.reset();
    exit->round_started();
    exit->presentation_shown();
    if (!ensure_offline()) return fail(kSessionUnavailable);
    const std::uint64_t request = ++generation;
    // Set before the preparation is asked for, since captured() drops an answer that finds it
    // false.
    starting = true;
    capture_seen = false;
    OfflineSnapshot shown;
    shown.phase = OfflinePhase::starting;
    const auto display = capsule();
    // The stamp has round 0 because the session has not opened one yet. A role that cannot show
    // its state does not go on, so a missing or refusing capsule stops it.
    if (!display || !display->present(SpeechPresentation{shown, {request, 0}})) return role.stop();
    if (queue.stopping()) return;  // the capsule's presentation may have stopped the role
    const bool asked =
        preparation &&
        preparation->capture([self = weak(), request](const NativeSpeechPreparationResult& result) {
            if (const auto alive = self.lock()) alive->impl_->captured(request, result);
        });
    if (!asked) {
        // Cleared first, so the role counts as idle again when the failure is presented and its
        // dismissal timer finds no round starting.
        starting = false;
        fail(kPreparationRefused);
    }
}

void Role::Impl::captured(std::uint64_t request, const NativeSpeechPreparationResult& result) {
    // If begin asked under generation 5 and a cancel made it 6, the answer for 5 is dropped here,
    // even when a new begin has set `starting` again under 7.
    if (queue.stopping() || request != generation || !starting) return;
    starting = false;
    if (!result.session) return fail(kPreparationFailed);
    {
        std::lock_guard lock(answers_mutex);
        // The scope of an earlier round must not be given out as the new round's.
        context_scope.clear();
    }
    if (!ensure_offline()) return fail(kSessionUnavailable);
    const std::uint64_t opened = offline->begin(settings(*result.session));
    // A role stopped during begin() leaves before the round is recorded or reported as active, so
    // there is no active report to take back.
    if (queue.stopping()) return;
    set_round(opened);
    // An id of 0 means the session opened no round.
    if (opened != 0) {
        (void)resources->report_active(true);
        return;
    }
    fail(kSessionUnavailable);
}

OfflineSettings Role::Impl::settings(const NativePreparedSpeechSession& prepared) const {
    OfflineSettings made = prepared.settings;
    made.online_factory = nullptr;
    if (!online_allowed(prepared)) return made;
    // The factory owns copies of the preparation and the directory, because the session may call
    // it long after the preparation's result is gone.
    made.online_factory =
        [source = OnlineRoundSource{prepared, program_directory}](NativeRecognitionEvents events) {
            return make_online_round(source, std::move(events));
        };
    return made;
}

// Takes the same path as a failure reported by the session, so logging, holding the message and
// its timed dismissal happen in one place.
void Role::Impl::fail(const std::u16string& message) {
    if (queue.stopping()) return;
    exit->presentation_shown();
    OfflineSnapshot shown;
    shown.phase = OfflinePhase::failed;
    shown.message = message;
    present(std::move(shown), {generation, round});
}

// Also works with no round open, where it clears a held failure or a preparation on its way. The
// generation is raised first, so an answer still coming finds itself stale.
void Role::Impl::cancel() {
    ++generation;
    starting = false;
    // Needs the id, so it comes before the round is set to 0.
    if (round != 0 && offline) offline->cancel(round);
    set_round(0);
    capture_seen = false;
    resources->release();
    if (offline) offline->invalidate_preparations();
    (void)resources->report_active(false);
    exit->round_ended();
    dismiss();
}

void Role::Impl::prewarm() {
    resources->release();
    if (offline) offline->invalidate_preparations();
    // A begin that follows raises the number again, so a slow prewarm answer cannot disturb that
    // round.
    const std::uint64_t request = ++generation;
    exit->synchronize();
    if (!preparation) return;
    (void)preparation->capture(
        [self = weak(), request](const NativeSpeechPreparationResult& result) {
            if (const auto alive = self.lock()) alive->impl_->prewarmed(request, result);
        });
}

void Role::Impl::prewarmed(std::uint64_t request, const NativeSpeechPreparationResult& result) {
    if (queue.stopping() || request != generation || starting || round != 0 || !result.session)
        return;
    const NativePreparedSpeechSession& prepared = *result.session;
    const std::int32_t mode = prepared.snapshot ? recognition_mode_of(*prepared.snapshot) : 0;
    // Offline-only mode prepares the local recogniser and goes no further; other modes get an
    // online round started ahead, if online recognition is allowed.
    if (mode == kOfflineOnly) {
        if (!ensure_offline()) return;
        (void)offline->prepare_offline(
            prepared.settings, [self = weak()](const OfflinePreparationResult&) {
                const auto alive = self.lock();
                // exit belongs to the loop's thread, so the callback posts there and does not
                // touch it directly.
                if (alive && !alive->stopping())
                    (void)alive->post([raw = alive.get()] { raw->impl_->exit->synchronize(); });
            });
        return;
    }
    if (!online_allowed(prepared)) return;
    (void)resources->start([source = OnlineRoundSource{prepared, program_directory}] {
        return make_online_round(source, NativeRecognitionEvents{});
    });
}

// Shared end of cancelled, finished and timed-out presentations. A capsule that is missing or
// refuses to dismiss stops the role, since the screen could no longer be kept in step.
void Role::Impl::dismiss() {
    dismiss_timer.cancel();
    held.reset();
    const auto display = capsule();
    if (display && display->dismiss()) return exit->presentation_dismissed();
    role.stop();
}

void Role::Impl::present(OfflineSnapshot snapshot, PresentationStamp stamp) {
    // Only the open round counts: a late snapshot of an earlier round must not make the current
    // one look as if it were capturing.
    if (snapshot.id != 0 && snapshot.id == round && snapshot.capture_started) capture_seen = true;
    if (snapshot.phase == OfflinePhase::failed) {
        // The capsule's reason, also where no display shows it (a console, a journal).
        // The message is one of ours or the service's, never the user's text.
        if (!held || held->stamp != stamp || held->snapshot.message != snapshot.message)
            write_stderr_line("TesselinkASR: round failed: " + failure_line(snapshot.message));
        held = SpeechPresentation{snapshot, stamp};
    }
    const bool ended = is_terminal(snapshot.phase);
    // A finished round with no kept text has nothing left to show, so it skips the capsule's
    // present and is dismissed below.
    const bool at_once = snapshot.phase == OfflinePhase::finished && snapshot.kept_text.empty();
    if (!at_once) {
        const auto display = capsule();
        if (!display || !display->present(SpeechPresentation{snapshot, stamp})) return role.stop();
        if (queue.stopping()) return;
    }
    if (!ended) return;
    // The end of an older round leaves the open one in place.
    if (snapshot.id == round) {
        set_round(0);
        capture_seen = false;
    }
    (void)resources->report_active(false);
    exit->round_ended();
    if (at_once) return dismiss();
    std::chrono::milliseconds delay = kEndedDismissDelay;
    // A failure with text to copy stays until it is copied, dismissed or replaced by a new round.
    // One without text goes after 5000 ms, and any other ending after 1800 ms.
    if (held) {
        if (!copy_text_of(held->snapshot).empty()) return dismiss_timer.cancel();
        delay = kFailureDismissDelay;
    }
    dismiss_timer.arm_after(delay, [this] {
        // A round that has begun since then keeps its own presentation.
        if (!starting && round == 0) dismiss();
    });
}

void Role::Impl::retry_copy() {
    if (!held) return;
    const std::u16string text = copy_text_of(held->snapshot);
    if (text.empty()) return;
    const auto display = capsule();
    if (display && display->copy(text)) return dismiss();
    // Storing the text here makes copy_text_of return it on the next try, even if it came from the
    // shown text this time.
    held->snapshot.clipboard_text = text;
    held->snapshot.copy_failed = true;
    held->snapshot.message = kCopyRetry;
    if (!display || !display->present(*held)) role.stop();
}

void Role::Impl::gesture(bool cancel_round) {
    if (cancel_round) return command(kCancel);
    if (held) {
        const OfflineSnapshot& shown = held->snapshot;
        // Starts a new round only when the failed one's text was shown but neither delivered nor
        // kept for the clipboard. In other cases the gesture does nothing, so a text waiting to be
        // copied is not lost to begin()'s reset.
        if (shown.clipboard_text.empty() && !shown.editor_delivered && !shown.shown_text.empty())
            begin();
        return;
    }
    // With nothing held, the gesture acts as an end command: it finishes or cancels the round, or
    // does nothing when idle.
    command(kEnd);
}

// Runs on the offline session's threads: only thread-safe steps here.
void Role::Impl::changed(OfflineSnapshot snapshot) {
    if (queue.stopping() || !dispatch) return;
    const bool ended = is_terminal(snapshot.phase);
    // A snapshot that could not be handed to the loop would leave the display behind the session,
    // so the role stops. On this thread stop() sets the flag and ends the loop, and run() does the
    // closing.
    if (!dispatch->snapshot(std::move(snapshot))) {
        write_stderr_line(kOwnerQueueUnavailable);
        return role.stop();
    }
    if (!ended) return;
    const bool posted = role.post([self = weak()] {
        const auto alive = self.lock();
        if (alive && !alive->stopping()) alive->impl_->exit->synchronize();
    });
    // A refusal while stopping is expected; otherwise the queue is full, and the role stops.
    if (!posted && !queue.stopping()) role.stop();
}

// What was prepared or warmed up under the old configuration is dropped, and the capsule is asked
// to refresh; a capsule that cannot do so stops the role.
void Role::Impl::preparation_changed() {
    if (queue.stopping()) return;
    if (offline) offline->revalidate();
    resources->release();
    if (offline) offline->invalidate_preparations();
    const auto display = capsule();
    if (!display || !display->request_refresh()) role.stop();
}

void Role::Impl::release_idle(std::function<void(bool)> done) {
    resources->release();
    if (!offline) return done(true);
    offline->invalidate_preparations();
    // `done` is passed as a copy, so it can still be called here when the session refuses.
    if (!offline->release_idle_resources(done)) done(false);
}

void Role::Impl::arm_idle(std::uint64_t deadline_ms, std::function<void()> callback) {
    // The cap is 9223372036854 ms, about 292 years; more would overflow 64 bits as nanoseconds.
    // The value is read as time since steady_clock's epoch, so monotonic_ms() has to count on that
    // same clock.
    const auto deadline = std::chrono::steady_clock::time_point(std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min<std::uint64_t>(deadline_ms, INT64_MAX / 1000000))));
    idle_timer.arm_at(deadline, [this, callback = std::move(callback)] {
        if (!queue.stopping()) callback();
    });
}

// Keeps one timer on the capsule's nearest I/O deadline and arms itself again after each expiry,
// until the capsule has no deadline left. Then an idle role lets the exit logic look at its state
// again.
void Role::Impl::watch_display() {
    const auto display = capsule();
    if (queue.stopping() || !display) return;
    watch_timer.cancel();
    if (const auto deadline = display->io_deadline()) {
        // A deadline already past gives 0: with a deadline of 1000 and a clock at 1030, the expiry
        // runs on the next turn of the loop.
        const auto left =
            std::max<std::int64_t>(*deadline - static_cast<std::int64_t>(monotonic_ms()), 0);
        watch_timer.arm_after(std::chrono::milliseconds(left), [this] {
            // Fetched again, because the capsule may have been taken down while the timer ran.
            if (const auto shown = capsule())
                shown->expire_io(static_cast<std::int64_t>(monotonic_ms()));
            watch_display();
        });
        return;
    }
    if (!starting && round == 0 && exit) exit->synchronize();
}

Role::Role(std::string endpoint_path, SpeechComponents components, RoleSeams seams)
    : impl_(std::make_unique<Impl>(*this, std::move(endpoint_path), std::move(components),
                                   std::move(seams))) {}

Role::~Role() {
    // The last reference may go on any thread. With the loop over, this one takes ownership, so a
    // stop() called during teardown goes to teardown again and returns at its torn_down check.
    impl_->owner.store(std::this_thread::get_id());
    impl_->teardown();
    if (impl_->socket_owned) {
        // Another process may have put its own socket under this path since; a file with a
        // different device or inode is left alone.
        struct stat now {};
        if (::lstat(impl_->path.c_str(), &now) == 0 &&
            now.st_dev == impl_->socket_identity.st_dev &&
            now.st_ino == impl_->socket_identity.st_ino)
            ::unlink(impl_->path.c_str());
    }
}

int Role::run() {
    return impl_->run();
}

bool Role::post(std::function<void()> task) {
    return impl_->queue.post(std::move(task));
}

// On another thread only these two calls are made, as both may be used from any thread; the
// members belong to the owner, which closes them once io.run() has returned.
void Role::stop() {
    if (impl_->on_owner_thread()) return impl_->teardown();
    impl_->queue.stop();
    impl_->io.stop();
}

bool Role::stopping() const {
    return impl_->queue.stopping();
}

void Role::command(std::string_view line) {
    impl_->command(line);
}

std::function<std::u16string()> Role::context_scope_provider() {
    // The weak reference lets the function outlive the role, after which it answers with an empty
    // scope. The string is copied under the lock, so the caller holds no view of the guarded one.
    return [self = weak_from_this()]() -> std::u16string {
        const auto alive = self.lock();
        if (!alive) return {};
        std::lock_guard lock(alive->impl_->answers_mutex);
        return alive->impl_->context_scope;
    };
}

std::function<bool(const std::u16string&)> Role::copy_port() {
    return [self = weak_from_this()](const std::u16string& text) {
        const auto alive = self.lock();
        if (!alive) return false;
        // Taken as a shared copy, so the clipboard call runs without the mutex and a teardown at
        // the same moment does not destroy the capsule under it.
        const auto display = alive->impl_->capsule();
        return display && display->copy(text);
    };
}

// A plain read with no lock, so it belongs on the owner thread, as does admitted_peers().
std::uint64_t Role::generation() const {
    return impl_->generation;
}
std::uint64_t Role::admitted_peers() const {
    return impl_->peers;
}

// The returned function may outlive the role. False means the task was not queued: the role is
// gone or stopping, or the limit of waiting tasks is reached.
OwnerPost make_poster(const std::weak_ptr<Role>& role) {
    return [role](std::function<void()> task) {
        const auto alive = role.lock();
        return alive && alive->post(std::move(task));
    };
}

}  // namespace Tesselink::Linux::Asr
