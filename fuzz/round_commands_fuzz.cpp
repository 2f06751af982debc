// The speech role under a decoded sequence of activation commands (on the owner
// thread, and as raw bytes on its real socket), preparation answers, snapshots of any
// phase, round and text published from two threads of their own, capsule actions,
// keyed timers and display failures, with doubles of its components. Checked: at
// most one round is open at a time; a round that was cancelled or ended is never
// presented again; once the role is gone the activity line last sent is ":0" unless
// the role stopped by itself in the middle of a round; no double is called after
// the stop.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime_endpoint.h"
#include "common/service_line.h"
#include "common/thread_signal_stack.h"
#include "fuzz_input.h"
#include "speech/role/role.h"
#include "speech/runtime/activation_peer.h"
#include "speech/service_messages.h"

namespace {

using namespace Tesselink::Linux::Asr;
using Tesselink::Asr::InteractionTimer;
using Tesselink::Asr::SpeechPresentation;
using Tesselink::Asr::SpeechPresentationAction;
using Tesselink::Linux::start_thread;

// Marks the end of a batch on the service endpoint. It is recognised by comparing whole messages,
// so it must differ from anything the role sends.
constexpr std::string_view kSentinel = "FUZZ_SENTINEL\n";

// Names the broken property on stderr before aborting, so that a crash tells which rule failed and
// not only where.
[[noreturn]] void violated(const char* property) {
    std::fprintf(stderr, "round_commands: property violated: %s\n", property);
    std::abort();
}

// Everything the doubles see, behind one mutex: the role calls them on its owner
// thread, the publishers and the fuzzer's thread reach them too.
struct World {
    std::mutex mutex;
    OfflineSessionPorts offline_ports;
    CapsulePorts capsule_ports;
    OwnerPost preparation_post;
    // Callbacks stay here after they were answered, so an input can answer one twice, late or out
    // of order.
    std::vector<std::function<void(const NativeSpeechPreparationResult&)>> captures;

    // Behaviour the input chooses.
    bool refuse_capture = false;
    // While set, the capsule double returns false from present, dismiss and request_refresh.
    bool display_closed = false;
    bool copy_succeeds = true;
    bool begin_fails = false;
    bool capturing = false;

    // What the role did.
    std::uint64_t next_round = 0;
    std::uint64_t latest_round = 0;        // the round of the last begin, 0 before
    std::set<std::uint64_t> begun;         // every round begun
    std::set<std::uint64_t> cancelled;     // cancelled by the role
    std::set<std::uint64_t> ended;         // a terminal snapshot was published for it
    std::set<std::uint64_t> ended_shown;   // its terminal snapshot was presented
    std::set<std::uint64_t> failed_shown;  // a failed snapshot of it was presented
    bool gone = false;                     // the role was destroyed
};

// The caller must hold the world's mutex, because gone is written under it.
void check_alive(World& world) {
    if (world.gone) violated("a double was called after the role was gone");
}

class Capsule final : public IRoleCapsule {
public:
    explicit Capsule(std::shared_ptr<World> world) : world_(std::move(world)) {}
    // Decides whether the role may still show this round. Snapshots with id 0 belong to no round
    // and are not judged.
    bool present(SpeechPresentation presentation) override {
        std::lock_guard lock(world_->mutex);
        check_alive(*world_);
        const OfflineSnapshot& shown = presentation.snapshot;
        if (shown.id != 0) {
            // Current means the latest round begun, not cancelled, and with its terminal snapshot
            // not yet shown.
            const bool current = shown.id == world_->latest_round &&
                                 !world_->cancelled.contains(shown.id) &&
                                 !world_->ended_shown.contains(shown.id);
            // A copy retry shows the held failure again, of a round already over.
            const bool retry = shown.copy_failed && world_->failed_shown.contains(shown.id);
            if (!current && !retry) violated("a stale round was presented");
            // Recorded after the check, so a round's terminal snapshot passes once. Anything shown
            // for that round afterwards aborts, except a copy retry of a failure that was already
            // presented.
            if (is_terminal(shown.phase)) world_->ended_shown.insert(shown.id);
            if (shown.phase == OfflinePhase::failed) world_->failed_shown.insert(shown.id);
        }
        return !world_->display_closed;
    }
    bool dismiss() override {
        std::lock_guard lock(world_->mutex);
        check_alive(*world_);
        return !world_->display_closed;
    }
    bool request_refresh() override { return !display_closed(); }
    bool copy(const std::u16string&) override {
        std::lock_guard lock(world_->mutex);
        return world_->copy_succeeds;
    }
    bool holds_clipboard() override { return false; }
    std::optional<std::int64_t> io_deadline() override { return std::nullopt; }
    void expire_io(std::int64_t) override {}

private:
    // Takes the mutex itself, so it must not be called with the mutex held; std::mutex cannot be
    // locked twice by one thread.
    bool display_closed() {
        std::lock_guard lock(world_->mutex);
        check_alive(*world_);
        return world_->display_closed;
    }
    std::shared_ptr<World> world_;
};

class Preparation final : public IRolePreparation {
public:
    explicit Preparation(std::shared_ptr<World> world) : world_(std::move(world)) {}
    // Stores the callback and returns; the fuzz loop answers it later, if the input asks for that.
    // A refused capture stores nothing.
    bool capture(std::function<void(const NativeSpeechPreparationResult&)> done) override {
        std::lock_guard lock(world_->mutex);
        check_alive(*world_);
        if (world_->refuse_capture || !done) return false;
        world_->captures.push_back(std::move(done));
        return true;
    }
    void prepare(const OfflineSnapshot&, const OfflineSettings&,
                 Tesselink::Asr::InteractionExchange,
                 std::function<void(std::optional<OfflineSettings>)>) override {}

private:
    std::shared_ptr<World> world_;
};

class OfflineSession final : public IRoleOfflineSession {
public:
    explicit OfflineSession(std::shared_ptr<World> world) : world_(std::move(world)) {}
    // Goes through every round begun so far: each must have been cancelled or have had a terminal
    // snapshot published. If round 1 is neither when the next begin comes, the run aborts. The
    // check also covers a begin that is about to fail.
    std::uint64_t begin(OfflineSettings) override {
        std::lock_guard lock(world_->mutex);
        check_alive(*world_);
        for (const std::uint64_t round : world_->begun)
            if (!world_->cancelled.contains(round) && !world_->ended.contains(round))
                violated("a round began while another was open");
        // A failed begin returns 0 and records nothing, so latest_round keeps naming the round
        // before.
        if (world_->begin_fails) return 0;
        // Numbers start at 1, which leaves 0 free to mean "no round".
        const std::uint64_t round = ++world_->next_round;
        world_->begun.insert(round);
        world_->latest_round = round;
        // A new round starts out not capturing, whatever the input had set for the last one.
        world_->capturing = false;
        return round;
    }
    // Asking for the finish does not close the round in this bookkeeping; only a published
    // terminal snapshot or a cancel does.
    void finish(std::uint64_t) override {
        std::lock_guard lock(world_->mutex);
        check_alive(*world_);
    }
    void cancel(std::uint64_t round) override {
        std::lock_guard lock(world_->mutex);
        check_alive(*world_);
        world_->cancelled.insert(round);
    }
    bool capturing(std::uint64_t) override {
        std::lock_guard lock(world_->mutex);
        check_alive(*world_);
        return world_->capturing;
    }
    void invalidate_preparations() override {}
    void revalidate() override {}
    // Accepts the request but leaves the callback unanswered.
    bool prepare_offline(OfflineSettings,
                         std::function<void(const OfflinePreparationResult&)>) override {
        return true;
    }
    bool release_idle_resources(std::function<void(bool)>) override { return false; }

private:
    std::shared_ptr<World> world_;
};

// The factories hand the role its doubles and keep the ports it passes in. Through those ports the
// fuzz loop later acts as the real components would. They are stored under the mutex because other
// threads read them.
SpeechComponents components_of(const std::shared_ptr<World>& world) {
    SpeechComponents components;
    components.offline_session = [world](OfflineSessionPorts ports) {
        std::lock_guard lock(world->mutex);
        world->offline_ports = std::move(ports);
        return std::make_unique<OfflineSession>(world);
    };
    components.preparation = [world](const NativeSpeechPaths&, auto,
                                     PreparationCallbacks callbacks) {
        std::lock_guard lock(world->mutex);
        world->preparation_post = callbacks.post;
        return std::make_shared<Preparation>(world);
    };
    components.capsule = [world](const std::filesystem::path&, const std::filesystem::path&,
                                 CapsulePorts ports) {
        std::lock_guard lock(world->mutex);
        world->capsule_ports = std::move(ports);
        return std::make_shared<Capsule>(world);
    };
    return components;
}

// A thread of the offline session's own that publishes what it is handed, in order.
class Publisher {
public:
    // The thread starts in the body, after all members are initialised, because loop uses the
    // mutex, the queue and the flags at once.
    Publisher() {
        thread_ = start_thread("fz-publish", [this] { loop(); });
    }
    // Tasks still queued are run, not dropped: loop returns only when the queue is empty, and the
    // join waits for that.
    ~Publisher() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void push(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        changed_.notify_all();
    }
    // Waits until everything handed over ran.
    void drain() {
        std::unique_lock lock(mutex_);
        // An empty queue is not enough, since a task leaves the queue before it runs; running_
        // covers that gap.
        changed_.wait(lock, [this] { return tasks_.empty() && !running_; });
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // Set under the same lock as the pop, so drain cannot see an empty queue while the
            // task has yet to run.
            running_ = true;
            // Released while the task runs, so that push does not have to wait for a publication
            // to finish.
            lock.unlock();
            task();
            lock.lock();
            running_ = false;
            // Wakes drain, which waits on the same condition variable as this loop.
            changed_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// The service program's endpoint: records the message of every connection, in order.
class ServiceListener {
public:
    ServiceListener() {
        // Looked up from the environment, so the private runtime directory has to be set before a
        // listener is made.
        const auto path =
            Tesselink::Linux::runtime_endpoint_path(Tesselink::Linux::kServiceEndpoint);
        if (!path) violated("no service endpoint");
        ::unlink(path->c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the field, which was zeroed above, so the path stays terminated.
        std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 64) != 0)
            violated("the service endpoint cannot listen");
        thread_ = start_thread("fz-service", [this] { loop(); });
    }
    ~ServiceListener() {
        ::shutdown(fd_, SHUT_RDWR);
        // The shutdown makes the pending accept fail and loop return. Closing comes after the
        // join, so the thread cannot use a descriptor number that was given out again.
        thread_.join();
        ::close(fd_);
    }
    // Every message since the last call, once a sentinel sent now arrived after them.
    std::vector<std::string> take_messages() {
        // Connections are accepted one at a time and in order, so once the sentinel is in the
        // list, every message whose connection came before it is there too.
        if (!Tesselink::Linux::send_service_line(kSentinel, 2000, 2000))
            violated("the sentinel was not sent");
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] {
            return std::find(messages_.begin(), messages_.end(), kSentinel) != messages_.end();
        });
        const auto sentinel = std::find(messages_.begin(), messages_.end(), kSentinel);
        std::vector<std::string> taken(messages_.begin(), sentinel);
        // Removes the batch together with its sentinel, so the next call starts with what came
        // later.
        messages_.erase(messages_.begin(), sentinel + 1);
        return taken;
    }

private:
    // One connection makes one message: the pieces of up to 256 bytes are joined until the sender
    // closes. Connections are not served in parallel, which is what keeps the order.
    void loop() {
        for (;;) {
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            std::string message;
            char bytes[256];
            for (;;) {
                const ssize_t got = ::recv(connection, bytes, sizeof bytes, 0);
                if (got <= 0) break;
                message.append(bytes, static_cast<std::size_t>(got));
            }
            ::close(connection);
            {
                std::lock_guard lock(mutex_);
                messages_.push_back(std::move(message));
            }
            changed_.notify_all();
        }
    }
    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;  // guarded by mutex_
    std::thread thread_;
};

// Raw bytes on the activation socket, read back until the role closes it.
void send_raw(const std::string& endpoint, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
    // A failed connection is passed over, because the role may already have stopped and closed its
    // socket.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char sink[64];
        // Waiting for the other side to close keeps the next step of the input from overtaking
        // this exchange.
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    }
    ::close(fd);
}

// Chosen by a byte modulo the number of lines: 11 gives index 3, "CANCEL_REALTIME". Adding or
// moving a line changes what stored inputs do.
const char* const kLines[] = {
    "BEGIN_REALTIME", "START_REALTIME",   "END_REALTIME", "CANCEL_REALTIME",
    "DISMISS_ERROR",  "PREPARE_REALTIME", "PING",         "BEGIN"};

// Reads latest_round, so the caller holds the world's mutex.
OfflineSnapshot snapshot_from(FuzzReader& in, const World& world) {
    OfflineSnapshot snapshot;
    // With latest round 3 the id is 3, the older 2, the not yet begun 4, or any number from 0 to
    // 7. Stale and future rounds thus reach the role beside the current one.
    switch (in.byte() % 4) {
        case 0:
            snapshot.id = world.latest_round;
            break;
        case 1:
            // The test keeps 0 - 1 from wrapping to the largest id while no round has begun.
            snapshot.id = world.latest_round > 0 ? world.latest_round - 1 : 0;
            break;
        case 2:
            snapshot.id = world.latest_round + 1;
            break;
        default:
            snapshot.id = in.byte() % 8;
            break;
    }
    snapshot.phase = static_cast<OfflinePhase>(in.byte() % 8);
    const std::uint8_t flags = in.byte();
    snapshot.capture_started = flags & 1;
    snapshot.editor_delivered = flags & 2;
    snapshot.copy_failed = flags & 4;
    snapshot.ready = flags & 8;
    const std::size_t length = in.byte() % 8;
    const std::string text = in.bytes(length);
    // Each byte becomes one UTF-16 unit without decoding. Where char is signed, 0x80 becomes
    // 0xff80, so units outside ASCII occur too.
    const std::u16string units(text.begin(), text.end());
    // The upper four flag bits choose which texts receive the same units, in any combination.
    if (flags & 16) snapshot.shown_text = units;
    if (flags & 32) snapshot.clipboard_text = units;
    if (flags & 64) snapshot.kept_text = units;
    if (flags & 128) snapshot.message = units;
    return snapshot;
}

// Gives the process a private runtime and home directory, so that sockets and files of a real
// session are not touched. The endpoint is looked up last, once the environment is in place.
struct Setup {
    Setup() {
        char base[] = "/tmp/tl-fz-rc-XXXXXX";
        if (!::mkdtemp(base)) violated("no temporary directory");
        root = base;
        const std::string runtime = root + "/run";
        const std::string home = root + "/home";
        ::mkdir(runtime.c_str(), 0700);
        ::mkdir(home.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        // Unset, so that lookups following the XDG rules fall back to paths under the private
        // home.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            ::unsetenv(name);
        endpoint = Tesselink::Linux::runtime_endpoint_path(kActivationEndpointName).value_or("");
        if (endpoint.empty()) violated("no activation endpoint");
    }
    std::string root;
    std::string endpoint;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Must come before the listener, whose constructor looks up its path in the environment
    // prepared here.
    static const Setup setup;
    static ServiceListener* const service = new ServiceListener();  // lives to the end
    // Bounds the number of steps, since each may wait for other threads or a socket.
    if (size > 512) return 0;
    FuzzReader in(data, size);

    // A fresh world for each input, so no round or flag carries over; only the directories and the
    // service listener are shared.
    auto world = std::make_shared<World>();
    auto role = std::make_shared<Role>(setup.endpoint, components_of(world));
    std::promise<void> running;
    auto ran = running.get_future();
    if (!role->post([&running] { running.set_value(); })) violated("a new role refused a task");
    std::thread owner = start_thread("fz-role", [role] { (void)role->run(); });
    // Waits until the owner thread has run its first task, so the steps below meet a role that is
    // already running. The promise is captured by reference and lives long enough because of this
    // wait.
    ran.wait();

    // Runs `task` on the owner thread and waits for it; false once the role stopped.
    const auto on_owner = [&role](std::function<void()> task) {
        // Shared between this call and the posted task, so it outlives the call if the wait is
        // given up. As this side keeps a copy, a dropped task does not break the promise and
        // cannot wake the waiter.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        // A refused task returns false at once. An accepted one is waited for in slices of 50 ms,
        // with a look at stopping() in between, so a task dropped by a stop does not block this
        // thread for good.
        if (!role->post([task = std::move(task), done] {
                task();
                done->set_value();
            }))
            return false;
        // A task queued before a stop from another thread is dropped with its promise.
        while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            if (role->stopping()) return false;
        return true;
    };
    {
        // Scoped to this block, so both threads are joined before the role is stopped.
        Publisher publishers[2];
        while (!in.empty() && !role->stopping()) {
            switch (in.byte() % 9) {
                case 0: {
                    const std::string_view line = kLines[in.byte() % std::size(kLines)];
                    (void)on_owner([&role, line] { role->command(line); });
                    break;
                }
                case 1:
                    send_raw(setup.endpoint, in.bytes(in.byte() % 48));
                    break;
                case 2: {
                    NativeSpeechPreparationResult result;
                    const std::uint8_t kind = in.byte();
                    // Kinds with remainder 3 leave the session out; the others carry the remainder
                    // as the recognition mode. 6 gives mode 2, 7 gives no session.
                    if (kind % 4 != 3) {
                        result.session.emplace();
                        auto snapshot = std::make_shared<NativePreparationSnapshot>();
                        snapshot->preferences.recognition_mode = kind % 4;
                        result.session->snapshot = std::move(snapshot);
                    }
                    std::function<void(const NativeSpeechPreparationResult&)> done;
                    OwnerPost post;
                    {
                        std::lock_guard lock(world->mutex);
                        if (world->captures.empty()) break;
                        // Any stored capture may be picked, including one already answered or one
                        // from an earlier activation.
                        done = world->captures[in.byte() % world->captures.size()];
                        // Copied under the mutex and called after it is released: the answer can
                        // make the role call a double, and the doubles lock the same mutex.
                        post = world->preparation_post;
                    }
                    (void)post([done, result] { done(result); });
                    break;
                }
                case 3:
                case 4: {
                    OfflineSnapshot snapshot;
                    OfflineSessionPorts ports;
                    {
                        std::lock_guard lock(world->mutex);
                        snapshot = snapshot_from(in, *world);
                        // Marked before the snapshot is handed over. The role may begin the next
                        // round as soon as it sees this one end, and begin would otherwise report
                        // the old round as still open.
                        if (is_terminal(snapshot.phase) && snapshot.id != 0)
                            world->ended.insert(snapshot.id);
                        ports = world->offline_ports;
                    }
                    // Each publisher keeps its own order, but nothing orders the two against each
                    // other, so snapshots of one round may overtake one another.
                    publishers[in.byte() % 2].push([ports, snapshot] { ports.publish(snapshot); });
                    break;
                }
                case 5: {
                    CapsulePorts ports;
                    {
                        std::lock_guard lock(world->mutex);
                        ports = world->capsule_ports;
                    }
                    SpeechPresentationAction action;
                    std::uint64_t generation = 0;
                    (void)on_owner([&] { generation = role->generation(); });
                    // Half of the actions carry the generation before the current one, as a click
                    // on an outdated capsule would.
                    action.generation = generation - (in.byte() % 2);
                    {
                        std::lock_guard lock(world->mutex);
                        action.round = (in.byte() % 2) ? world->latest_round : 0;
                    }
                    const std::uint8_t flags = in.byte();
                    action.cancel = flags & 1;
                    action.copy = flags & 2;
                    // Called on the fuzzer's thread rather than the owner's. The mutex is already
                    // released, because the action can lead back into a double.
                    if (ports.action) ports.action(action);
                    break;
                }
                case 6: {
                    const std::uint8_t which = in.byte();
                    std::lock_guard lock(world->mutex);
                    switch (which % 6) {
                        case 0:
                            world->refuse_capture = !world->refuse_capture;
                            break;
                        case 1:
                            world->copy_succeeds = !world->copy_succeeds;
                            break;
                        case 2:
                            world->begin_fails = !world->begin_fails;
                            break;
                        case 3:
                            world->capturing = !world->capturing;
                            break;
                        case 4:
                            // Closes the display for only three of the 42 byte values that arrive
                            // here, 4, 100 and 196; the others, such as 10, open it again.
                            // Otherwise many runs would spend their steps on a closed display.
                            world->display_closed = (which % 32) == 4;
                            break;
                        default:
                            break;
                    }
                    break;
                }
                case 7: {
                    // A keyed timer of the latest round, as the offline session arms one.
                    const auto timer = static_cast<InteractionTimer>(in.byte() % 2);
                    const int delay = in.byte() % 3;
                    const bool cancel = in.byte() % 2;
                    (void)on_owner([&world, timer, delay, cancel] {
                        OfflineSessionPorts ports;
                        std::uint64_t round = 0;
                        {
                            std::lock_guard lock(world->mutex);
                            ports = world->offline_ports;
                            round = world->latest_round;
                        }
                        // The ports are called with the mutex released, on copies taken above.
                        if (cancel)
                            ports.cancel_timer(round, timer);
                        else
                            ports.start_timer(round, timer, delay, [world] {
                                // The timer does nothing but check: firing after the role is gone
                                // aborts the run.
                                std::lock_guard lock(world->mutex);
                                check_alive(*world);
                            });
                    });
                    break;
                }
                default:
                    // Lets one publisher finish, then passes an empty task through the owner
                    // thread, so the run has points where the threads meet.
                    publishers[in.byte() % 2].drain();
                    (void)on_owner([] {});
                    break;
            }
        }
        // Both queues are emptied before the final cancel, so no snapshot from a publisher can
        // arrive after it.
        publishers[0].drain();
        publishers[1].drain();
    }
    // The role closes its last round unless it already stopped by itself.
    const bool cancelled_at_end = on_owner([&role] { role->command("CANCEL_REALTIME"); });
    role->stop();
    // Once the owner thread has ended, the ports and captures copied below no longer change
    // through it.
    owner.join();
    std::vector<std::function<void(const NativeSpeechPreparationResult&)>> late;
    OfflineSessionPorts offline_ports;
    {
        std::lock_guard lock(world->mutex);
        late = world->captures;
        offline_ports = world->offline_ports;
    }
    // Gives up this function's reference before gone is set, so calls to the doubles made during
    // the role's destruction are still allowed.
    role.reset();
    {
        std::lock_guard lock(world->mutex);
        world->gone = true;
    }
    // Answers and snapshots arriving after the role is gone reach nothing.
    for (const auto& done : late) done(NativeSpeechPreparationResult{});
    // Empty if the role never asked for an offline session, hence the test.
    if (offline_ports.publish) offline_ports.publish(OfflineSnapshot{});

    // Taken after the role is gone, so its last line was sent before the sentinel. It also empties
    // the list for the next input.
    const std::vector<std::string> messages = service->take_messages();
    std::vector<std::string> activity;
    for (const std::string& message : messages)
        if (message == Tesselink::Asr::kSessionActiveLine ||
            message == Tesselink::Asr::kSessionInactiveLine)
            activity.push_back(message);
    // Judged only if the final cancel ran on the owner thread; a role that stopped by itself may
    // have left a round open. A run without any activity line passes.
    if (cancelled_at_end && !activity.empty() &&
        activity.back() != Tesselink::Asr::kSessionInactiveLine)
        violated("the last activity line is not \":0\"");
    return 0;
}
