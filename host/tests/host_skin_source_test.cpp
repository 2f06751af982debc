// The skin source linked as the host links it, beside the engine that reads
// the files it watches: both must name the same files.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/native_resources.h"
#include "skin/native_host_skin_source.h"
#include "skin/native_skin_wake.h"
#include "skin/resource_admission.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct CountingWake : NativeSkinWake {
    bool wake() noexcept override {
        ++count;
        return true;
    }
    std::atomic<int> count{0};
};

class HostSkinSourceTest : public ::testing::Test {
protected:
    HostSkinSourceTest() {
        if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus_ = address;
        // No desktop portal: its reports must not add wakes to the count.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
    ~HostSkinSourceTest() override {
        source_.reset();
        if (saved_bus_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

    void start() {
        NativeHostSkinSource::Options options;
        options.preferences_path = config_.string();
        options.package_byte_bound = 1u << 20;
        options.admission = std::make_shared<Skin::ResourceAdmission>(1u << 30);
        source_ = std::make_unique<NativeHostSkinSource>(std::move(options), wake_);
        ASSERT_TRUE(source_->start_watching());
        ASSERT_TRUE(wait_for_wakes(1));  // the first menu scan
    }
    bool wait_for_wakes(int count) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (wake_->count.load() < count) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    Testing::TempDir temp_{"host-skin-source"};
    fs::path config_ = temp_.path() / "config" / "Tesselink-config.ini";
    fs::path scheme_ = config_.parent_path() / std::string(kCustomShuangpinFileName);
    std::shared_ptr<CountingWake> wake_ = std::make_shared<CountingWake>();
    std::unique_ptr<NativeHostSkinSource> source_;
    std::optional<std::string> saved_bus_;
};

TEST_F(HostSkinSourceTest, TheCustomSchemeTheEngineReadsIsWatchedWhenRenamedIntoPlace) {
    ASSERT_TRUE(Testing::write_file(config_, "[Base]\nShuangPinType=10\n"));
    ASSERT_TRUE(Testing::write_file(scheme_, "[a]\n"));
    start();
    const fs::path next = temp_.path() / "next.ini";
    ASSERT_TRUE(Testing::write_file(next, "[b]\n"));
    fs::rename(next, scheme_);
    // Published around the rebuild; the replaced file's own events may come
    // in a batch of their own.
    ASSERT_TRUE(wait_for_wakes(3));
    const std::uint64_t replaced = source_->revision();
    EXPECT_GE(replaced, 3u);

    // The new file is watched itself once the targets were rebuilt.
    const int seen = wake_->count.load();
    ASSERT_TRUE(Testing::write_file(scheme_, "[c]\n"));
    ASSERT_TRUE(wait_for_wakes(seen + 2));
    EXPECT_GT(source_->revision(), replaced);
}

}  // namespace
}  // namespace Tesselink::Linux
