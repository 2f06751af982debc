// The speech role in this process with answering doubles: "BEGIN_REALTIME" on the
// activation socket to the starting presentation at the capsule, and a snapshot
// published on another thread to its presentation. Beside them in the same run,
// BM_ActivationPingReady of the speech program benchmark gives the socket's floor.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/runtime_endpoint.h"
#include "speech/role/role.h"
#include "speech/runtime/activation_peer.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Linux::Asr;
using Tesselink::Asr::SpeechPresentation;

struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t presents = 0;
    std::uint64_t dismissals = 0;
    OfflineSessionPorts ports;
    OwnerPost post;

    void wait_presents(std::uint64_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return presents >= count; });
    }
    void wait_dismissals(std::uint64_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return dismissals >= count; });
    }
};

class Capsule final : public IRoleCapsule {
public:
    explicit Capsule(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
    bool present(SpeechPresentation) override {
        std::lock_guard lock(seen_->mutex);
        ++seen_->presents;
        seen_->changed.notify_all();
        return true;
    }
    bool dismiss() override {
        std::lock_guard lock(seen_->mutex);
        ++seen_->dismissals;
        seen_->changed.notify_all();
        return true;
    }
    bool request_refresh() override { return true; }
    bool copy(const std::u16string&) override { return false; }
    bool holds_clipboard() override { return false; }
    std::optional<std::int64_t> io_deadline() override { return std::nullopt; }
    void expire_io(std::int64_t) override {}

private:
    std::shared_ptr<Seen> seen_;
};

// Answers every capture at once, on the owner thread, with a prepared session.
class Preparation final : public IRolePreparation {
public:
    explicit Preparation(OwnerPost post) : post_(std::move(post)) {}
    bool capture(std::function<void(const NativeSpeechPreparationResult&)> done) override {
        return post_([done = std::move(done)] {
            NativeSpeechPreparationResult result;
            result.session.emplace();
            result.session->snapshot = std::make_shared<NativePreparationSnapshot>();
            done(result);
        });
    }
    void prepare(const OfflineSnapshot&, const OfflineSettings&,
                 Tesselink::Asr::InteractionExchange,
                 std::function<void(std::optional<OfflineSettings>)>) override {}

private:
    OwnerPost post_;
};

class OfflineSession final : public IRoleOfflineSession {
public:
    std::uint64_t begin(OfflineSettings) override { return ++rounds_; }
    void finish(std::uint64_t) override {}
    void cancel(std::uint64_t) override {}
    bool capturing(std::uint64_t) override { return false; }
    void invalidate_preparations() override {}
    void revalidate() override {}
    bool prepare_offline(OfflineSettings,
                         std::function<void(const OfflinePreparationResult&)>) override {
        return false;
    }
    bool release_idle_resources(std::function<void(bool)>) override { return false; }

private:
    std::uint64_t rounds_ = 0;
};

// A role on its own owner thread in a private runtime directory and home.
struct RoleUnderTest {
    RoleUnderTest() : seen(std::make_shared<Seen>()) {
        std::string pattern = (fs::temp_directory_path() / "tl-role-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) directory = pattern;
        fs::create_directories(directory + "/home");
        ::setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);
        ::setenv("HOME", (directory + "/home").c_str(), 1);
        endpoint = Tesselink::Linux::runtime_endpoint_path(kActivationEndpointName).value_or("");
        SpeechComponents components;
        components.offline_session = [this](OfflineSessionPorts ports) {
            {
                std::lock_guard lock(seen->mutex);
                seen->ports = ports;
            }
            return std::make_unique<OfflineSession>();
        };
        components.preparation = [](const NativeSpeechPaths&, auto,
                                    PreparationCallbacks callbacks) {
            return std::make_shared<Preparation>(callbacks.post);
        };
        components.capsule = [this](const fs::path&, const fs::path&, CapsulePorts) {
            return std::make_shared<Capsule>(seen);
        };
        role = std::make_shared<Role>(endpoint, std::move(components));
        std::promise<void> running;
        auto ran = running.get_future();
        (void)role->post([&running] { running.set_value(); });
        owner = std::thread([this] { (void)role->run(); });
        ran.wait();
    }
    ~RoleUnderTest() {
        role->stop();
        owner.join();
        role.reset();
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    // One line on a fresh activation connection; returns once it is written.
    bool send(const char* line) const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
        bool sent = false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string bytes = std::string(line) + "\n";
            sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(bytes.size());
            ::shutdown(fd, SHUT_WR);
        }
        ::close(fd);
        return sent;
    }

    std::string directory;
    std::string endpoint;
    std::shared_ptr<Seen> seen;
    std::shared_ptr<Role> role;
    std::thread owner;
};

// "BEGIN_REALTIME" written on a new connection to the starting presentation at the
// capsule. Budget: under 1 ms (one accept, one read, one present).
void BM_RoleBeginToStartingPresentation(benchmark::State& state) {
    RoleUnderTest role;
    std::uint64_t presents = 0;
    std::uint64_t dismissals = 0;
    for (auto _ : state) {
        if (!role.send("BEGIN_REALTIME")) {
            state.SkipWithError("activation socket refused the line");
            return;
        }
        role.seen->wait_presents(++presents);
        state.PauseTiming();
        (void)role.send("CANCEL_REALTIME");
        role.seen->wait_dismissals(++dismissals);
        {
            std::lock_guard lock(role.seen->mutex);
            presents = role.seen->presents;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RoleBeginToStartingPresentation)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A snapshot of the running round published on another thread to its presentation
// on the owner thread. Budget: under 100 µs (owner queue, dispatch, present).
void BM_RoleForeignSnapshotToPresentation(benchmark::State& state) {
    RoleUnderTest role;
    if (!role.send("BEGIN_REALTIME")) {
        state.SkipWithError("activation socket refused the line");
        return;
    }
    role.seen->wait_presents(1);
    OfflineSessionPorts ports;
    {
        std::lock_guard lock(role.seen->mutex);
        ports = role.seen->ports;
    }
    // The round is open once a snapshot of round 1 is shown.
    OfflineSnapshot snapshot;
    snapshot.id = 1;
    snapshot.phase = OfflinePhase::listening;
    std::uint64_t presents = 1;
    for (;;) {
        ports.publish(snapshot);
        std::this_thread::yield();
        std::lock_guard lock(role.seen->mutex);
        if (role.seen->presents > presents) break;
    }
    // Let every warm-up snapshot through before counting.
    std::promise<void> drained;
    if (role.role->post([&drained] { drained.set_value(); })) drained.get_future().wait();
    {
        std::lock_guard lock(role.seen->mutex);
        presents = role.seen->presents;
    }
    // The benchmark's thread is not the owner thread: it publishes as the offline
    // session's threads do.
    for (auto _ : state) {
        ports.publish(snapshot);
        role.seen->wait_presents(++presents);
    }
}
BENCHMARK(BM_RoleForeignSnapshotToPresentation)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
