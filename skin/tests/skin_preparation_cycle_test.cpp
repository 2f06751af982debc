// The road of one skin change with the test playing the skin controller: the
// skin source over a data root, the preparation worker, and the outside
// client's receipts or the saved menu choice at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "common/sha256.h"
#include "skin/native_host_skin_source.h"
#include "skin/native_skin_preparation_worker.h"
#include "skin/native_skin_wake.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/skin_application_fixture.h"
#include "skin/tests/support/skin_package.h"
#include "skin/toolbar_settings_store.h"
#include "tests/peers/skin_receipt_client.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both packages installed below carry this id inside, so a file name that differs from it makes
// the two disagree.
constexpr char kTheme[] = "0123456789abcdef0123456789abcdef";  // the fixture theme's own id
constexpr char kOther[] = "fedcba9876543210fedcba9876543210";
constexpr char kGlass[] = "builtin.glass.portable";

// Counts wakes instead of holding a flag, so a wake that arrives before the test starts waiting is
// not lost. Read seen() before starting the work, then pass that number to wait_beyond().
struct SignallingWake : NativeSkinWake {
    bool wake() noexcept override {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
        return true;
    }
    bool wait_beyond(int seen) {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping and after each wake-up. With seen = 3 and a
        // count already at 4 it returns at once; after 60 seconds without a new wake it returns
        // false and the expectation fails instead of hanging.
        return changed.wait_for(lock, 60s, [&] { return count > seen; });
    }
    int seen() {
        std::lock_guard lock(mutex);
        return count;
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

const std::string& theme_bytes() {
    // Built once and shared, so the digest taken in a test and the bytes written by install() come
    // from the same archive.
    static const std::string bytes = Skin::Fixtures::minimal_skin_package(true).theme().zip();
    return bytes;
}

class SkinPreparationCycleTest : public ::testing::Test {
protected:
    SkinPreparationCycleTest() {
        // The directories have to exist before the streams in install() and save_preferences()
        // open files in them, since opening an ofstream creates no directories.
        fs::create_directories(skins_);
        fs::create_directories(config_.parent_path());
        NativeHostSkinSource::Options options;
        options.preferences_path = config_.string();
        options.locations = {{}, {skins_}};
        options.package_byte_bound = 16u << 20;
        options.admission = std::make_shared<Skin::ResourceAdmission>(1u << 30);
        source_ = std::make_shared<NativeHostSkinSource>(std::move(options), wake_);
        worker_ = std::make_unique<NativeSkinPreparationWorker>(kHostSkinResourcePolicy, source_);
    }
    // Ends the worker before any member is destroyed. Members go in reverse order of declaration,
    // so without this client_ would be gone while the worker still existed.
    ~SkinPreparationCycleTest() override { worker_.reset(); }

    void install(const std::string& name, const std::string& bytes) {
        std::ofstream(skins_ / (name + ".velskin"), std::ios::binary) << bytes;
    }
    void save_preferences(std::string_view guid) {
        // Writes a neighbouring file and renames it over the old one, so a reader sees either the
        // old preferences or the new ones, not half a file. The stream is a temporary and has
        // closed before the rename. Everything else in the old file is dropped, which gives each
        // case a known start.
        const fs::path next = config_.string() + ".next";
        std::ofstream(next) << "[Skin]\nSkinGUID=" << guid << "\n";
        fs::rename(next, config_);
    }
    std::string saved_skin() const { return load_toolbar_settings(config_).skin_guid; }

    // One turn of the controller: submit, take the result, close it, report
    // how it was applied and have the receipts written. The result taken.
    NativeSkinPreparationResult cycle(const std::string& id) {
        const std::uint64_t token = ++tokens_;
        NativeSkinCaptureRequest request;
        request.token = token;
        request.candidate = {"output-1", 1.0, 1, 1, 32};
        request.toolbar = {"output-1", 1.0, 1, 1, 32};
        // Taken before submit: the worker may finish before the test reaches the wait, and a count
        // read later would already include that wake.
        int seen = wake_->seen();
        EXPECT_TRUE(worker_->submit(token, std::move(request)));
        EXPECT_TRUE(wake_->wait_beyond(seen));
        auto result = worker_->take_result();
        EXPECT_TRUE(result.has_value());
        // The expectations above do not stop the function, so this return keeps the lines below
        // from using an empty optional.
        if (!result) return {};
        EXPECT_EQ(result->token, token);
        // A refused capture still yields a result, but without a generation. The transition is
        // then requested with false, and the failure branch below reports the error.
        EXPECT_TRUE(worker_->request_transition(token, result->generation != nullptr));

        auto state = source_->last_capture(token);
        EXPECT_TRUE(state.has_value());
        if (!state) return std::move(*result);
        if (result->generation) {
            auto application = Skin::Fixtures::complete_application(id, state->package_digest);
            application.generation = result->generation;
            // Both surfaces must name the generation from this very result as the one they
            // presented; the fixture's application knows only the id and the digest.
            application.candidate.presented.owner = result->generation.get();
            application.toolbar.presented.owner = result->generation.get();
            source_->note_application_result(*state, application);
        } else {
            source_->note_applied_capture(*state, "", result->error);
        }
        // A second count for the second wake. The caller looks at receipts and saved preferences
        // as soon as cycle() returns, so the writing has to be over by then.
        seen = wake_->seen();
        EXPECT_TRUE(worker_->request());
        EXPECT_TRUE(wake_->wait_beyond(seen));
        return std::move(*result);
    }

    // Declared first because config_ and skins_ are built from its path, and client_ further down
    // from config_. It is also destroyed last, after everything that uses the directory.
    Testing::TempDir temp_{"skin-cycle"};
    fs::path config_ = temp_.path() / "data" / "config.ini";
    fs::path skins_ = temp_.path() / "skin";
    std::shared_ptr<SignallingWake> wake_ = std::make_shared<SignallingWake>();
    std::shared_ptr<NativeHostSkinSource> source_;
    std::unique_ptr<NativeSkinPreparationWorker> worker_;
    Peers::SkinReceiptClient client_{config_.string()};
    std::uint64_t tokens_ = 0;
};

TEST_F(SkinPreparationCycleTest, AClientsRequestEndsInReceipts) {
    install(kTheme, theme_bytes());
    install(kOther, theme_bytes());  // its file name and its own id disagree
    struct Case {
        const char* name;
        std::string id;
        std::string digest;
        bool applied;
    };
    // The built-in skins have no package file, so their digest is empty. The two packages share
    // one digest because their bytes are equal; only the file name sets the last case apart.
    const Case cases[] = {
        {"an installed theme package", kTheme, sha256_hex(theme_bytes()), true},
        {"the default skin", "", "", true},
        {"the glass skin", kGlass, "", true},
        {"a package whose own id disagrees", kOther, sha256_hex(theme_bytes()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture request made in cycle() carries no skin id, so the source has to learn the
        // wanted skin from what is written here and by the client.
        save_preferences(c.id);
        Peers::ClientSkinRequest wanted;
        wanted.guid = c.id;
        wanted.hash = c.digest;
        ASSERT_TRUE(client_.prepare_directory());
        wanted.nonce = client_.write_request(wanted);
        ASSERT_FALSE(wanted.nonce.empty());

        const NativeSkinPreparationResult result = cycle(c.id);
        EXPECT_EQ(result.generation != nullptr, c.applied) << result.error;
        if (c.applied) {
            EXPECT_TRUE(client_.all_confirmed(wanted));
        } else {
            EXPECT_EQ(result.error, kGenerationGuidDisagrees);
            // One outcome for each of the two consumers. The value 1 is a receipt that reports
            // failure, as opposed to 0, where no fitting receipt was found.
            EXPECT_EQ(client_.wait_for_outcomes(wanted, 0), (std::vector<std::int32_t>{1, 1}));
        }
    }
}

TEST_F(SkinPreparationCycleTest, AMenuChoiceIsSavedOnceShown) {
    install(kTheme, theme_bytes());
    struct Case {
        const char* name;
        std::string from;
        std::string to;
    };
    // Each case starts from a skin other than its target, so a file left unchanged by the cycle
    // fails the last check.
    const Case cases[] = {
        {"to the installed package", "", kTheme},
        {"to the glass skin", kTheme, kGlass},
        {"to the default skin", kGlass, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save_preferences(c.from);
        // The menu choice is made while the preferences name c.from. A requested_guid equal to
        // c.to therefore shows that the capture followed the choice, and the saved skin shows that
        // it had reached the file by the end of the cycle.
        ASSERT_TRUE(source_->select_menu_skin(c.to));
        const NativeSkinPreparationResult result = cycle(c.to);
        ASSERT_TRUE(result.generation) << result.error;
        EXPECT_EQ(result.generation->configuration.requested_guid, c.to);
        EXPECT_EQ(saved_skin(), c.to);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
