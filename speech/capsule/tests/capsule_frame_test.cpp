#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/monotonic_clock.h"
#include "speech/capsule/native_speech_desktop.h"
#include "speech/capsule/tests/capsule_fixture.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace CapsuleTesting;
using namespace std::chrono_literals;

using CapsuleFrame = CapsuleFixture;

// The role's watchdog: breaks whatever X request has passed its deadline.
class Watchdog {
public:
    explicit Watchdog(NativeSpeechDesktop& desktop)
        : thread_([this, &desktop] {
              while (!stop_.load()) {
                  const auto deadline = desktop.io_deadline();
                  const auto now = static_cast<std::int64_t>(monotonic_ms());
                  if (deadline && now >= *deadline) {
                      desktop.expire_io(now);
                      expired_.store(true);
                  }
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    ~Watchdog() {
        stop_.store(true);
        thread_.join();
    }
    [[nodiscard]] bool expired() const { return expired_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> expired_{false};
    std::thread thread_;
};

TEST_F(CapsuleFrame, ASlowSkinCaptureStillShowsTheCapsule) {
    std::atomic<int> captures{0};
    std::atomic<bool> deadline_during_capture{false};
    std::atomic<NativeSpeechDesktop*> shown_on{nullptr};
    capturing_skin_ = [&] {
        captures.fetch_add(1);
        // A disk that takes twice the I/O deadline to give the packages back.
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < until) {
            NativeSpeechDesktop* desktop = shown_on.load();
            if (desktop != nullptr && desktop->io_deadline()) deadline_during_capture = true;
            std::this_thread::sleep_for(10ms);
        }
    };
    NativeSpeechDesktop& desktop = make_desktop(glass_config());
    shown_on.store(&desktop);
    const Watchdog watchdog(desktop);
    show(presentation(1, 1));
    EXPECT_EQ(captures.load(), 1);
    EXPECT_FALSE(deadline_during_capture.load());
    EXPECT_FALSE(watchdog.expired());
    EXPECT_EQ(windows_named_capsule().size(), 1u);
    EXPECT_TRUE(desktop.diagnostics().glass);
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
