// A mode-resource result whose wake line the full queue refused still reaches the loop.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/native_line_server.h"
#include "common/native_serial_worker.h"
#include "common/native_wake_line.h"
#include "common/utf8.h"
#include "engine/native_mode_resource_source.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A started line server in a private runtime directory, its loop on a thread.
class WakeLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_ = old;
        char pattern[] = "/tmp/tl-wake-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        ASSERT_EQ(::chmod(runtime_.c_str(), 0700), 0);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        NativeLineServer::Options options;
        options.endpoint = "Tesselink_wake_test";
        server_ = std::make_unique<NativeLineServer>(options);
        ASSERT_TRUE(server_->start());
    }
    void stop_loop() {
        server_->request_stop();
        if (loop_.joinable()) loop_.join();
    }
    void TearDown() override {
        stop_loop();
        server_.reset();
        if (saved_runtime_)
            ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(runtime_);
    }

    // `turn` runs on the loop thread after every posted line, as the host's
    // bookkeeping does.
    void run_loop(std::function<void(std::u16string_view)> on_posted) {
        NativeLineServer::Handlers handlers;
        handlers.on_posted = std::move(on_posted);
        loop_ = std::thread([this, handlers] { (void)server_->run(handlers); });
    }

    std::unique_ptr<NativeLineServer> server_;
    std::thread loop_;
    fs::path runtime_;
    std::optional<std::string> saved_runtime_;
};

TEST_F(WakeLineTest, AResultWhoseLineTheFullQueueRefusedIsStillTaken) {
    Ohos::NativeSerialWorker worker;
    NativeWakeLine wake(kModeResourcesLine,
                        [this](std::u16string line) { return server_->post(std::move(line)); });
    NativeModeResourcePaths paths;
    paths.configuration_file = runtime_ / "none.ini";
    NativeModeResourceSource source(
        paths, [&](std::function<void()> task) { return worker.post(std::move(task)); },
        wake.notifier());

    std::latch hold(1);
    std::promise<void> holding;
    bool released = false;
    const auto release = [&] {
        if (!std::exchange(released, true)) hold.count_down();
    };
    // Lets the loop go even when an assertion ends the test early.
    struct Guard {
        std::function<void()> release;
        ~Guard() { release(); }
    } guard{release};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint64_t> taken;
    std::vector<std::string> lines;
    // Only the loop thread touches the source after construction.
    std::promise<bool> requested;
    run_loop([&](std::u16string_view line) {
        if (line == u"HOLD") {
            holding.set_value();
            hold.wait();
            return;
        }
        if (line == u"REQUEST") {
            requested.set_value(source.request(1, kModeFullPinyin));
            return;
        }
        std::lock_guard lock(mutex);
        lines.push_back(Storage::encode_utf8(line));
        // The loop's per-turn check, then the line itself.
        const bool owed = wake.take_owed();
        if (owed || line == kModeResourcesLine)
            if (auto prepared = source.take_prepared()) taken.push_back(prepared->first);
        changed.notify_all();
    });

    // The worker is held until the loop is busy and its queue full.
    std::promise<void> release_worker;
    std::shared_future<void> worker_released = release_worker.get_future().share();
    ASSERT_TRUE(worker.post([worker_released] { worker_released.wait(); }));
    ASSERT_TRUE(server_->post(u"REQUEST"));
    ASSERT_TRUE(requested.get_future().get());
    ASSERT_TRUE(server_->post(u"HOLD"));
    holding.get_future().wait();
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(server_->post(u"FILL")) << i;
    std::promise<void> finished;
    ASSERT_TRUE(worker.post([&] { finished.set_value(); }));  // behind the preparation
    release_worker.set_value();
    finished.get_future().wait();
    EXPECT_FALSE(server_->post(u"ONE_MORE"));  // so the wake line was refused too
    release();

    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return lines.size() == 32; });
        EXPECT_EQ(taken, std::vector<std::uint64_t>{1});
        EXPECT_EQ(lines, std::vector<std::string>(32, "FILL"));
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), "NATIVE_MODE_RESOURCES") == lines.end());
    }
    stop_loop();
}

}  // namespace
}  // namespace Tesselink::Linux
