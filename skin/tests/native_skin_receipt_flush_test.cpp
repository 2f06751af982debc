/*
 * Checks what the skin source does on disk after it is told how a captured skin was applied. The
 * order is fixed: write the preferences, capture, note the outcome for that capture, then flush.
 * The flush answers the requests of a client peer with receipts. If the capture came from a menu
 * choice, the flush also either saves that choice to the preferences or drops it, raises the
 * revision and wakes the owner. Each test works in its own temporary directory, and a second
 * process plays a live installer where a lock must be held.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/lock_file.h"
#include "common/sha256.h"
#include "skin/native_host_skin_source.h"
#include "skin/native_skin_wake.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/container_writer.h"
#include "skin/tests/support/skin_application_fixture.h"
#include "skin/toolbar_settings_store.h"
#include "tests/peers/skin_receipt_client.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using Skin::Fixtures::complete_application;
using Testing::write_file;

constexpr char kOld[] = "0123456789abcdef0123456789abcdef";
constexpr char kNew[] = "fedcba9876543210fedcba9876543210";
constexpr char kGlass[] = "builtin.glass.portable";
constexpr char kBroken[] = "surface lost";

struct CountingWake : NativeSkinWake {
    bool wake() noexcept override {
        ++count;
        return true;
    }
    std::atomic<int> count{0};
};

std::string upper_case_of(std::string text) {
    // toupper is defined only for values of unsigned char and EOF, so a plain char, which may be
    // negative, is converted first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string package(const std::string& guid, char filler = 'x') {
    Skin::Fixtures::ContainerSpec fields;
    // The package carries its guid in upper case, while file names and preferences here use lower
    // case, so the tests also depend on the two forms being matched.
    fields.guid = upper_case_of(guid);
    fields.name = "Skin";
    // The filler changes the content but not the guid, so the same id can be installed again with
    // another digest.
    fields.resources.push_back({1, 1, std::string(4096, filler)});
    return Skin::Fixtures::write_container(fields);
}

std::string preferences_text(std::string_view guid) {
    return "[Skin]\nSkinGUID=" + std::string(guid) + "\nStateItemColor=-11498497\n";
}

// A process holding the lock file at `path` until it is killed.
struct LockHolder {
    // The child sends one byte once it has tried the lock, so the outcome is known when the
    // constructor returns. If the pipe, the fork or the lock fails, `locked` stays false.
    explicit LockHolder(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid = ::fork();
        // The child asks to be killed when its parent dies, so an aborted test leaves no process
        // holding the lock.
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            // The descriptor is left open in the paused child, so the lock lasts until the process
            // dies.
            const int fd = create_lock_file(path);
            const char answer = fd >= 0 ? '1' : '0';
            (void)!::write(ready[1], &answer, 1);
            // The child must not return from here, or it would go on running the tests as a second
            // copy.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        // The parent has closed its own write end by now, so a child that dies without answering
        // gives an end of file instead of blocking the read forever.
        char answer = '0';
        locked = ::read(ready[0], &answer, 1) == 1 && answer == '1';
        ::close(ready[0]);
    }
    ~LockHolder() { kill(); }
    // A copy would hold the same pid, and both destructors would try to kill and reap it.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    void kill() {
        // A second call does nothing, which lets a test kill the holder early and leave the
        // destructor to run as usual. Waiting for the child makes sure its lock is released before
        // this returns.
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    pid_t pid = -1;
    bool locked = false;
};

// Keeps the preferences file, the skin directory and the counters of one test, with helpers for
// the steps that come before a flush.
class NativeSkinReceiptFlushTest : public ::testing::Test {
public:  // the case tables below call into the fixture
    NativeSkinReceiptFlushTest() {
        fs::create_directories(skins_);
        fs::create_directories(config_.parent_path());
    }

    NativeHostSkinSource& source() {
        // Built on first use. A test can change directories_ or reset source_ and get a source
        // with the new settings, while the files, the wake count and the token counter carry on.
        if (!source_) {
            NativeHostSkinSource::Options made;
            made.preferences_path = config_.string();
            made.locations = {{}, directories_};
            made.package_byte_bound = 4u << 20;
            made.admission = std::make_shared<Skin::ResourceAdmission>(1u << 30);
            source_ = std::make_unique<NativeHostSkinSource>(std::move(made), wake_);
        }
        return *source_;
    }
    void save_preferences(std::string_view text) {
        // Written beside the real file and renamed over it, so a reader finds either the old text
        // or the new one, never a part.
        const fs::path next = config_.string() + ".next";
        ASSERT_TRUE(write_file(next, text));
        fs::rename(next, config_);
    }
    std::string saved_skin() const { return load_toolbar_settings(config_).skin_guid; }
    // Installs `id` in the installed-skin directory; its digest.
    std::string install(const std::string& id, char filler = 'x') {
        const std::string bytes = package(id, filler);
        // The rename also replaces a package already installed under this id with a new file,
        // which some tests use to change it after a capture.
        const fs::path next = skins_ / (id + ".next");
        EXPECT_TRUE(write_file(next, bytes));
        fs::rename(next, skins_ / (id + ".velskin"));
        return sha256_hex(bytes);
    }
    NativeSkinCaptureState take() {
        NativeSkinCaptureRequest asked;
        // Tokens run from 101 upward and are not reused, even after the source is rebuilt, so
        // last_capture is asked about exactly this capture.
        asked.token = ++tokens_;
        (void)source().capture(asked);
        auto state = source().last_capture(asked.token);
        EXPECT_TRUE(state.has_value());
        return state.value_or(NativeSkinCaptureState{});
    }
    // A capture made from a menu choice of `id` while the file holds kOld.
    NativeSkinCaptureState choose(const std::string& id) {
        // The first capture sees kOld in the file before the choice is made; the second one
        // carries the choice. Choosing wakes the owner once, so callers read the wake count after
        // this returns.
        save_preferences(preferences_text(kOld));
        (void)take();
        EXPECT_TRUE(source().select_menu_skin(id));
        NativeSkinCaptureState state = take();
        EXPECT_TRUE(state.selection);
        return state;
    }
    Peers::ClientSkinRequest ask_for(const std::string& guid, const std::string& hash) {
        Peers::ClientSkinRequest wanted;
        wanted.guid = guid;
        wanted.hash = hash;
        // The directory has to exist before the request is written. The nonce that comes back is
        // what the receipts are looked up by.
        EXPECT_TRUE(client_.prepare_directory());
        wanted.nonce = client_.write_request(wanted);
        EXPECT_FALSE(wanted.nonce.empty());
        return wanted;
    }
    std::string current_menu_skin() {
        for (const auto& entry : source().menu_skin_entries()) {
            if (entry.current) return entry.id;
        }
        return "(none)";
    }
    // The choice was refused: dropped, revision raised once, owner woken once.
    void expect_reverted(std::uint64_t revision_before, int wakes_before,
                         std::string_view in_file = kOld) {
        // Both earlier values must be read after the menu choice and before the flush, since the
        // choice itself wakes the owner. `in_file` differs from kOld only where something else has
        // saved a skin meanwhile.
        EXPECT_EQ(saved_skin(), in_file);
        EXPECT_EQ(source().revision(), revision_before + 1);
        EXPECT_EQ(wake_->count.load(), wakes_before + 1);
        // A fresh capture must no longer carry the choice, so a refused one is not tried again.
        EXPECT_FALSE(take().selection);
    }

    // Declared first because the paths below are built from it, and so destroyed last, after the
    // source and the client that work in it.
    Testing::TempDir temp_{"receipt-flush"};
    fs::path config_ = temp_.path() / "data" / "config.ini";
    fs::path skins_ = temp_.path() / "skin";
    // The order counts: the state of the first directory decides whether an installed skin can be
    // saved.
    std::vector<fs::path> directories_{skins_};
    std::shared_ptr<CountingWake> wake_ = std::make_shared<CountingWake>();
    std::unique_ptr<NativeHostSkinSource> source_;
    Peers::SkinReceiptClient client_{config_.string()};
    std::uint64_t tokens_ = 100;
};

TEST_F(NativeSkinReceiptFlushTest, ASuccessWritesConfirmingReceiptsAndMovesTheCheckMark) {
    struct Case {
        const char* name;
        bool installed;
    };
    for (const Case c : {Case{"installed package", true}, Case{"built-in glass skin", false}}) {
        SCOPED_TRACE(c.name);
        // A new source for each round, so no capture or report is left over from the one before.
        source_.reset();
        const std::string id = c.installed ? kNew : kGlass;
        // The built-in skin has no package file, so its digest is empty in the request, the
        // capture and the application alike.
        const std::string digest = c.installed ? install(kNew) : "";
        save_preferences(preferences_text(id));
        const auto wanted = ask_for(id, digest);
        NativeSkinCaptureState state = take();
        ASSERT_EQ(state.package_digest, digest);

        auto application = complete_application(id, digest);
        // Cleared so that the comparison below proves that noting the result filled the token in.
        application.capture_token.reset();
        source().note_application_result(state, application);
        EXPECT_EQ(application.capture_token, state.capture_token);
        source().flush_receipts();
        EXPECT_TRUE(client_.all_confirmed(wanted));
        EXPECT_EQ(current_menu_skin(), c.installed ? "(none)" : kGlass);
        EXPECT_EQ(saved_skin(), id);
    }
}

TEST_F(NativeSkinReceiptFlushTest, AFailureWritesReceiptsWithTheErrorAndTheCapturedDigest) {
    const std::string digest = install(kNew);
    save_preferences(preferences_text(kNew));
    const auto wanted = ask_for(kNew, digest);
    NativeSkinCaptureState state = take();
    // The capture was of kNew but kGlass is reported as the skin on show, so the receipts must
    // pair the guid of the one with the package digest of the other.
    source().note_applied_capture(state, kGlass, kBroken);
    EXPECT_TRUE(state.package_digest.empty());  // moved into the report
    source().flush_receipts();
    // Each consumer gets a receipt of its own under the same nonce.
    for (const std::string consumer : {"candidate", "toolbar"}) {
        SCOPED_TRACE(consumer);
        const auto receipt = client_.read_receipt(wanted.nonce, consumer);
        ASSERT_TRUE(receipt.has_value());
        EXPECT_FALSE(receipt->success);
        EXPECT_EQ(receipt->error, kBroken);
        EXPECT_EQ(receipt->actual_guid, kGlass);
        EXPECT_EQ(receipt->actual_hash, digest);
    }
    // No menu choice was involved, so the failure has nothing to revert and wakes nobody.
    EXPECT_EQ(wake_->count.load(), 0);
}

TEST_F(NativeSkinReceiptFlushTest, OnlyTheLatestReportAboutTheCurrentCaptureIsFlushed) {
    const std::string digest = install(kNew);
    save_preferences(preferences_text(kNew));
    const auto wanted = ask_for(kNew, digest);
    NativeSkinCaptureState older = take();
    NativeSkinCaptureState state = take();  // overtakes `older`

    // A failure, then a success: the success replaces it.
    NativeSkinCaptureState failed = state;
    source().note_applied_capture(failed, "", kBroken);
    auto application = complete_application(kNew, digest);
    source().note_application_result(state, application);
    // Reports about the overtaken capture, or after the revision moved, are dropped.
    NativeSkinCaptureState stale = older;
    source().note_applied_capture(stale, "", "stale");
    EXPECT_FALSE(stale.package_digest.empty());  // nothing was taken from it
    auto stale_application = complete_application(kNew, digest);
    source().note_application_result(older, stale_application);
    // The token is not filled in, which is how a dropped report can be told from an accepted one.
    EXPECT_NE(stale_application.capture_token, older.capture_token);

    source().flush_receipts();
    EXPECT_TRUE(client_.all_confirmed(wanted));
    // The report is gone once flushed.
    const auto again = ask_for(kNew, digest);
    source().flush_receipts();
    EXPECT_FALSE(client_.read_receipt(again.nonce, "candidate").has_value());
}

TEST_F(NativeSkinReceiptFlushTest, AReportAfterAMenuChoiceLeavesTheEarlierReportInPlace) {
    const std::string digest = install(kNew);
    save_preferences(preferences_text(kNew));
    const auto wanted = ask_for(kNew, digest);
    NativeSkinCaptureState state = take();
    NativeSkinCaptureState failed = state;
    source().note_applied_capture(failed, "", kBroken);
    ASSERT_TRUE(source().select_menu_skin(kGlass));  // clears the capture's token
    auto application = complete_application(kNew, digest);
    // This success belongs to a capture the choice has overtaken, so it must neither replace the
    // noted failure nor confirm the request.
    source().note_application_result(state, application);

    // The failure stands; its receipts are not written because its capture was overtaken.
    source().flush_receipts();
    EXPECT_FALSE(client_.read_receipt(wanted.nonce, "candidate").has_value());
    EXPECT_EQ(current_menu_skin(), "");
}

TEST_F(NativeSkinReceiptFlushTest, AnInstalledChoiceIsSavedUnderTheMutationLock) {
    const std::string digest = install(kNew);
    NativeSkinCaptureState state = choose(kNew);
    const std::uint64_t revision = source().revision();

    // Watching starts after the setup has written its files, so only later changes are recorded.
    // The descriptor does not block, so reading without any events fails at once instead of
    // hanging.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The skin directory shows the lock coming and going, the other one the rename onto the
    // preferences. Both watches feed one queue, which keeps the order of events across the two
    // directories.
    ASSERT_GE(::inotify_add_watch(watch, skins_.c_str(), IN_CREATE | IN_DELETE), 0);
    ASSERT_GE(::inotify_add_watch(watch, config_.parent_path().c_str(), IN_MOVED_TO), 0);

    // The application names the skin in upper case, yet the lower-case id that was chosen is what
    // must be saved: case does not count as a different skin.
    auto application = complete_application(upper_case_of(kNew), digest);
    source().note_application_result(state, application);
    source().flush_receipts();
    EXPECT_EQ(saved_skin(), kNew);
    EXPECT_EQ(source().revision(), revision);
    EXPECT_EQ(wake_->count.load(), 1);  // only the menu choice woke the owner
    EXPECT_FALSE(take().selection);
    EXPECT_FALSE(fs::exists(skins_ / kSkinMutationLockName));

    // The lock was made before the preferences were replaced and removed after.
    std::vector<std::string> seen;
    // The bytes are read as inotify_event records, which need a stricter alignment than a char
    // array has by itself.
    alignas(inotify_event) char buffer[4096];
    const ssize_t got = ::read(watch, buffer, sizeof buffer);
    // If the read fails, `got` is -1, the loop is skipped and the comparison below fails on an
    // empty list.
    for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        // Events for other names are passed over, so helper files made during the save do not
        // disturb the expected sequence.
        if (name == kSkinMutationLockName || name == config_.filename().string()) {
            seen.push_back((event->mask & IN_CREATE   ? "create "
                            : event->mask & IN_DELETE ? "delete "
                                                      : "replace ") +
                           name);
        }
        // Records vary in size: a fixed header, then `len` bytes of name with its padding, so both
        // are added to reach the next one.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    ::close(watch);
    EXPECT_EQ(seen, (std::vector<std::string>{std::string("create ") + kSkinMutationLockName,
                                              "replace config.ini",
                                              std::string("delete ") + kSkinMutationLockName}));
}

TEST_F(NativeSkinReceiptFlushTest, TheStateOfTheFirstInstalledDirectoryDecidesTheSave) {
    struct Case {
        const char* name;
        bool glass;
        std::function<void(const fs::path& first)> arrange;
        bool saved;
    };
    const auto marker = [](const fs::path& first) {
        fs::create_directories(first);
        ASSERT_TRUE(write_file(first / kSkinImportMarkerName, "{}"));
    };
    // An installed skin is saved only if the first directory is missing, or is a directory without
    // the import marker. The built-in skin has no package there, so the same obstacles do not stop
    // it.
    const Case cases[] = {
        {"a plain directory", false, [](const fs::path& first) { fs::create_directories(first); },
         true},
        {"missing: no lock needed", false, [](const fs::path&) {}, true},
        {"an import in progress", false, marker, false},
        {"the marker a dangling link", false,
         [](const fs::path& first) {
             fs::create_directories(first);
             // The link's target does not exist, so a check that followed the link would find no
             // marker. The link itself must count as one.
             fs::create_symlink("nowhere", first / kSkinImportMarkerName);
         },
         false},
        {"a file instead of a directory", false,
         [](const fs::path& first) { ASSERT_TRUE(write_file(first, "x")); }, false},
        {"glass during an import", true, marker, true},
        {"glass with a file instead", true,
         [](const fs::path& first) { ASSERT_TRUE(write_file(first, "x")); }, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round uses a new name, so nothing arranged earlier remains. The package goes into
        // skins_, the second directory, while the first holds only the obstacle.
        const fs::path first = temp_.path() / ("first-" + std::to_string(++round));
        directories_ = {first, skins_};
        // The directories are handed over when a source is built, so the old source has to go for
        // the new list to take effect.
        source_.reset();
        wake_->count = 0;
        const std::string id = c.glass ? kGlass : kNew;
        const std::string digest = c.glass ? "" : install(kNew);
        c.arrange(first);
        NativeSkinCaptureState state = choose(id);
        const std::uint64_t revision = source().revision();
        const int wakes = wake_->count.load();
        auto application = complete_application(id, digest);
        source().note_application_result(state, application);
        source().flush_receipts();
        if (c.saved) {
            EXPECT_EQ(saved_skin(), id);
            EXPECT_EQ(source().revision(), revision);
            EXPECT_EQ(wake_->count.load(), wakes);
        } else {
            expect_reverted(revision, wakes);
        }
        // Holds for saved and refused choices alike: no round may leave a lock behind.
        EXPECT_FALSE(fs::exists(first / kSkinMutationLockName));
    }
}

TEST_F(NativeSkinReceiptFlushTest, ChoicesThatNoLongerHoldAreReverted) {
    struct Case {
        const char* name;
        // Runs between the capture and the flush. It notes an outcome and may then change files
        // under the source.
        std::function<void(NativeSkinReceiptFlushTest&, NativeSkinCaptureState&)> report;
        const char* in_file = kOld;
    };
    // Notes a matching success, so that in the cases using it only the change made afterwards can
    // cause the refusal.
    const auto succeed = [](NativeSkinReceiptFlushTest& t, NativeSkinCaptureState& state) {
        auto application = complete_application(kNew, state.package_digest);
        t.source().note_application_result(state, application);
    };
    const Case cases[] = {
        {"the application failed",
         [](NativeSkinReceiptFlushTest& t, NativeSkinCaptureState& state) {
             t.source().note_applied_capture(state, kNew, kBroken);
         }},
        {"the package was replaced after the capture",
         [succeed](NativeSkinReceiptFlushTest& t, NativeSkinCaptureState& state) {
             // The id stays the same but the filler differs, so the package on disk no longer has
             // the captured digest.
             succeed(t, state);
             (void)t.install(kNew, 'y');
         }},
        {"the package was touched in place",
         [succeed](NativeSkinReceiptFlushTest& t, NativeSkinCaptureState& state) {
             succeed(t, state);
             // The bytes stay as they were and only the file's times move, to 1000 seconds after
             // the epoch. That alone must be enough to refuse the choice.
             const timeval later[2] = {{1000, 0}, {1000, 0}};
             ASSERT_EQ(::utimes((t.skins_ / (std::string(kNew) + ".velskin")).c_str(), later), 0);
         }},
        {"another program saved a skin",
         [succeed](NativeSkinReceiptFlushTest& t, NativeSkinCaptureState& state) {
             succeed(t, state);
             // The other program's skin must survive the refusal, so this case expects kGlass in
             // the file and not kOld.
             t.save_preferences(preferences_text(kGlass));
         },
         kGlass},
        {"another skin is shown",
         [](NativeSkinReceiptFlushTest& t, NativeSkinCaptureState& state) {
             auto application = complete_application(kOld, state.package_digest);
             t.source().note_application_result(state, application);
         }},
        {"the shown bytes differ",
         [](NativeSkinReceiptFlushTest& t, NativeSkinCaptureState& state) {
             auto application = complete_application(kNew, std::string(64, '0'));
             t.source().note_application_result(state, application);
         }},
        {"the surfaces are not all shown",
         [](NativeSkinReceiptFlushTest& t, NativeSkinCaptureState& state) {
             auto application = complete_application(kNew, state.package_digest);
             application.shown->store(false);
             t.source().note_application_result(state, application);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from a new source and a freshly installed package, since some cases
        // replace or touch the file.
        source_.reset();
        wake_->count = 0;
        (void)install(kNew);
        NativeSkinCaptureState state = choose(kNew);
        const std::uint64_t revision = source().revision();
        const int wakes = wake_->count.load();
        c.report(*this, state);
        source().flush_receipts();
        expect_reverted(revision, wakes, c.in_file);
    }
}

TEST_F(NativeSkinReceiptFlushTest, AChoiceReplacedBeforeTheFlushIsLeftAlone) {
    (void)install(kNew);
    NativeSkinCaptureState state = choose(kNew);
    auto application = complete_application(kNew, state.package_digest);
    source().note_application_result(state, application);
    // The new choice lands between the report and the flush, so the report's capture is overtaken.
    // The flush must not save kNew, and must not treat the newer choice as refused either.
    ASSERT_TRUE(source().select_menu_skin(kGlass));
    const std::uint64_t revision = source().revision();
    const int wakes = wake_->count.load();
    source().flush_receipts();
    EXPECT_EQ(saved_skin(), kOld);
    EXPECT_EQ(source().revision(), revision);
    EXPECT_EQ(wake_->count.load(), wakes);
    EXPECT_EQ(take().skin_id, kGlass);  // the newer choice is still in force
}

TEST_F(NativeSkinReceiptFlushTest, ALiveInstallersLockIsLeftAloneUntilItsHolderDies) {
    const std::string digest = install(kNew);
    const std::string lock_path = (skins_ / kSkinMutationLockName).string();
    // The lock is held by another process, as a running installer would hold it, and can be
    // released by killing that process.
    LockHolder holder(lock_path);
    ASSERT_TRUE(holder.locked);
    // Older than the stale age: only the held flock keeps it.
    const timeval long_ago[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimes(lock_path.c_str(), long_ago), 0);

    NativeSkinCaptureState state = choose(kNew);
    std::uint64_t revision = source().revision();
    int wakes = wake_->count.load();
    auto application = complete_application(kNew, digest);
    // The outcome itself is a full success, so the lock is the only reason left for the choice to
    // be reverted.
    source().note_application_result(state, application);
    source().flush_receipts();
    expect_reverted(revision, wakes);
    EXPECT_TRUE(fs::exists(lock_path));

    // Killing the holder leaves the file in place but frees its flock. With its old time the file
    // now counts as stale, so the next flush can take over and remove it.
    holder.kill();
    // The refusal dropped the first choice, so the skin has to be chosen and captured again before
    // another report can count.
    ASSERT_TRUE(source().select_menu_skin(kNew));
    state = take();
    ASSERT_TRUE(state.selection);
    revision = source().revision();
    wakes = wake_->count.load();
    application = complete_application(kNew, digest);
    source().note_application_result(state, application);
    source().flush_receipts();
    EXPECT_EQ(saved_skin(), kNew);
    EXPECT_EQ(source().revision(), revision);
    EXPECT_EQ(wake_->count.load(), wakes);
    EXPECT_FALSE(fs::exists(lock_path));
}

TEST_F(NativeSkinReceiptFlushTest, FlushingWithoutAReportChangesNothing) {
    save_preferences(preferences_text(kOld));
    (void)take();
    // A capture has been made but no outcome noted, so the flush has nothing to act on.
    const std::uint64_t revision = source().revision();
    source().flush_receipts();
    EXPECT_EQ(source().revision(), revision);
    EXPECT_EQ(wake_->count.load(), 0);
    EXPECT_EQ(saved_skin(), kOld);
}

}  // namespace
}  // namespace Tesselink::Linux
