/*
 * Exercises the watching side of the skin source, from raw inotify bytes up to published
 * revisions. The first tests feed the event classifier, the target builder and the menu merge
 * directly. The others use a fixture that owns a temporary tree, a wake counter and one lazily
 * built source: a test changes files or the desktop colour scheme, waits for the watch thread's
 * wakes, then compares the revision and menu with running totals. Directories, hooks and the
 * private bus have to be set up before watching starts.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "skin/native_host_skin_source.h"
#include "skin/native_skin_wake.h"
#include "skin/resource_admission.h"
#include "skin/skin_package_capture.h"
#include "skin/skin_watch_targets.h"
#include "skin/tests/support/container_writer.h"
#include "skin/tests/support/native_host_skin_source_testing.h"
#include "tests/peers/child_process.h"
#include "tests/peers/portal_settings_double.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using Testing::write_file;
using namespace std::chrono_literals;

constexpr char kSkinA[] = "0123456789abcdef0123456789abcdef";
constexpr char kSkinB[] = "fedcba9876543210fedcba9876543210";

// The counter is atomic because the watch thread raises it while the test thread polls it.
struct CountingWake : NativeSkinWake {
    bool wake() noexcept override {
        ++count;
        return true;
    }
    std::atomic<int> count{0};
};

std::string upper_case(std::string text) {
    // The cast to unsigned char matters: std::toupper is undefined for negative values other than
    // EOF, which a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Builds the bytes of a small skin container. The GUID inside is upper case even when the caller
// names the file in lower case, so the tests can tell which of the two spellings the menu shows.
std::string package(const std::string& guid, const std::string& name) {
    Skin::Fixtures::ContainerSpec fields;
    fields.guid = upper_case(guid);
    fields.name = name;
    fields.resources.push_back({1, 1, std::string(256, 'x')});
    return Skin::Fixtures::write_container(fields);
}

// One inotify event as the kernel lays it out, its name padded with NULs.
std::string event_bytes(int wd, std::uint32_t mask, std::string name, std::size_t padded = 0) {
    inotify_event event{};
    event.wd = wd;
    event.mask = mask;
    // An empty name stays at length 0, as for an event on the watched object itself. Otherwise
    // there is room for at least one NUL: "skin" takes 5 bytes, and "config.ini" takes 11, or 16
    // when padded to 16.
    name.resize(std::max(padded, name.empty() ? 0 : name.size() + 1), '\0');
    // The length counts the padding too, since a reader finds the next event by skipping the
    // header plus this many bytes.
    event.len = static_cast<std::uint32_t>(name.size());
    std::string bytes(reinterpret_cast<const char*>(&event), sizeof event);
    return bytes + name;
}

WatchEventFlags classify(const std::string& bytes, const ArmedWatches& armed) {
    WatchEventFlags flags;
    classify_watch_events(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), armed,
                          flags);
    return flags;
}

TEST(SkinWatchEventsTest, EventsAreClassifiedByWhatTheirWatchStandsFor) {
    ArmedWatches armed;
    armed[1].self = true;                 // a watched file
    armed[2].names = {"config.ini"};      // its directory
    armed[3].package_directory = true;    // an installed-skin directory
    armed[4].directory_names = {"skin"};  // leads to a missing skin directory
    armed[4].names = {"skin"};
    const WatchEventFlags none{};
    // The third flag asks for a rescan of the installed packages. A changed preference file leaves
    // it off; package and skin directory events turn it on.
    const WatchEventFlags changed{true, true, false};
    const WatchEventFlags all{true, true, true};
    const WatchEventFlags rescan_only{false, false, true};
    struct Case {
        const char* name;
        std::string bytes;
        WatchEventFlags expected;
    };
    // Lost events carry descriptor -1, which matches no watch, and still set all flags because the
    // lost ones could have been anything. The cut inputs must end the reading quietly: the name
    // case keeps 20 bytes, a 16-byte header and 4 of the 11 name bytes it announces. In the last
    // case the second header starts at byte 22, so it is not aligned to four bytes.
    const Case cases[] = {
        {"the file itself", event_bytes(1, IN_CLOSE_WRITE, ""), changed},
        {"a named child", event_bytes(2, IN_MOVED_TO, "config.ini", 16), changed},
        {"another child", event_bytes(2, IN_CREATE, "other.ini"), none},
        {"a package", event_bytes(3, IN_CREATE, "x.velskin"), all},
        {"another file beside packages", event_bytes(3, IN_CREATE, "x.txt"), none},
        {"the skin directory gone", event_bytes(3, IN_DELETE_SELF, ""), all},
        {"the skin directory created", event_bytes(4, IN_CREATE, "skin"), all},
        {"an unknown descriptor", event_bytes(9, IN_CREATE, "config.ini"), none},
        {"lost events", event_bytes(-1, IN_Q_OVERFLOW, ""), all},
        {"a watch removed", event_bytes(2, IN_IGNORED, ""), changed},
        {"a name running past the end",
         event_bytes(2, IN_MOVED_TO, "config.ini").substr(0, sizeof(inotify_event) + 4), none},
        {"a header cut short", event_bytes(1, IN_CLOSE_WRITE, "").substr(0, 7), none},
        {"events after a cut one are not read",
         event_bytes(4, IN_CREATE, "x") + event_bytes(1, IN_ATTRIB, "").substr(0, 9), none},
        {"two events in one read",
         event_bytes(3, IN_CREATE, "x.txt") + event_bytes(4, IN_DELETE, "skin"), all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify(c.bytes, armed), c.expected);
    }
    (void)rescan_only;
}

TEST(SkinWatchTargetsTest, MissingTargetsAreWatchedThroughTheirNearestDirectory) {
    Testing::TempDir temp("watch-targets");
    const fs::path root = temp.path();
    fs::create_directories(root / "data");
    ASSERT_TRUE(write_file(root / "data" / "config.ini", "[Skin]\n"));
    WatchTargets targets;
    add_file_target(targets, root / "data" / "config.ini");
    add_file_target(targets, root / "data" / "settings_theme.ini");
    // Neither "gone" nor "deeper" exists, so the nearest directory that can be watched is the
    // root, and the name to wait for there is "gone", not the file's own.
    add_file_target(targets, root / "gone" / "deeper" / "file.ini");
    // The directory is missing, so "user" appears nowhere in the result; the root waits for
    // "share" instead. The final true also puts "share" among directory_names, the set whose
    // events ask for a rescan.
    add_name_target(targets, root / "share" / "skins", "user", true);
    add_file_target(targets, {});

    WatchTargets expected;
    expected[(root / "data" / "config.ini").string()].self = true;
    expected[(root / "data").string()].names = {"config.ini", "settings_theme.ini"};
    expected[root.string()].names = {"gone", "share"};
    expected[root.string()].directory_names = {"share"};
    // Comparing the whole map also shows that the empty path added nothing and that no entry was
    // made for a missing directory.
    EXPECT_EQ(targets, expected);
}

TEST(SkinMenuMergeTest, FoundEntriesReplaceTheirIdsInPlace) {
    const std::vector<MenuSkinEntry> base{{"", L"默认皮肤", false},
                                          {"builtin.glass.portable", L"通透玻璃", false},
                                          {"BUILTIN.glass.portable", L"dup", false}};
    // Ids match without regard to ASCII case. "AAAA" is new and takes the third place, "bbbb" the
    // fourth, then "aaaa" overwrites the third with its own spelling and name. The glass entry
    // replaces the first base entry of that id, and the base's duplicate disappears.
    const std::vector<MenuSkinEntry> found{{"AAAA", L"first", false},
                                           {"Builtin.Glass.Portable", L"glass", false},
                                           {"bbbb", L"second", false},
                                           {"aaaa", L"last", false}};
    const std::vector<MenuSkinEntry> expected{{"", L"默认皮肤", false},
                                              {"Builtin.Glass.Portable", L"glass", false},
                                              {"aaaa", L"last", false},
                                              {"bbbb", L"second", false}};
    EXPECT_EQ(merge_menu_entries(base, found), expected);
}

// Keeps the expected totals of wakes and revisions beside the source under test. The skins
// directory is deliberately not created here, so tests that need it at the start have to make it
// themselves.
class NativeSkinSourceWatchTest : public ::testing::Test {
protected:
    NativeSkinSourceWatchTest() {
        fs::create_directories(config_.parent_path());
        fs::create_directories(scratch_);
        EXPECT_TRUE(write_file(config_, "[Skin]\nSkinGUID=\n"));
        // The address is copied because setenv may invalidate the pointer from getenv. The
        // optional keeps an unset variable apart from an empty one, so the destructor can restore
        // either state.
        if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus_ = address;
        // No desktop portal unless a test starts one: the session's own must
        // not add reports to the counts.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
    ~NativeSkinSourceWatchTest() override {
        // The source goes first: destroying it joins the watch thread, so that thread is gone
        // before the portal, the bus and the environment change beneath it.
        source_.reset();
        portal_.reset();
        if (saved_bus_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }
    // A private session bus with the portal's settings service on it.
    void start_portal(std::uint32_t colour_scheme) {
        // With --nofork the child is the daemon itself, so the ChildProcess member holds the
        // process that really serves the bus. Call this before start(), so the environment already
        // names the private bus when watching begins.
        const auto address = Peers::start_and_read(
            bus_, {"dbus-daemon", "--session", "--nofork", "--print-address={fd}",
                   "--address=unix:path=" + (temp_.path() / "bus").string()});
        ASSERT_TRUE(address) << "dbus-daemon did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        portal_ = std::make_unique<Peers::PortalSettingsDouble>(*address);
        ASSERT_TRUE(portal_->ok());
        portal_->set_table({Peers::PortalSettingsDouble::appearance(colour_scheme)});
    }

    // Builds the source on the first call and returns the same one until source_ is reset. The
    // skin_file argument and directories_ therefore count on that first call alone; later changes
    // to them have no effect on an existing source.
    NativeHostSkinSource& source(fs::path skin_file = {}) {
        if (!source_) {
            NativeHostSkinSource::Options made;
            made.preferences_path = config_.string();
            made.locations = {std::move(skin_file), directories_};
            made.package_byte_bound = 1u << 20;
            made.admission = std::make_shared<Skin::ResourceAdmission>(1u << 30);
            source_ = std::make_unique<NativeHostSkinSource>(std::move(made), wake_);
        }
        return *source_;
    }
    // Starts watching and waits for the first menu scan.
    void start() {
        ASSERT_TRUE(source().start_watching());
        ASSERT_TRUE(wait_for_wakes(1));
    }
    // The count is a total since the wake object was made, not a number of further wakes. More
    // wakes than asked for also satisfy it, so exact counts need a second check, such as the
    // revision.
    bool wait_for_wakes(int count) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (wake_->count.load() < count) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    // Puts `bytes` at `path` in one step, as a single event.
    void place(const fs::path& path, std::string_view bytes) {
        // The file is written in a directory that is not watched and then renamed into place, so
        // the watch never sees it half written. Both directories lie in one temporary tree, as
        // rename cannot cross file systems.
        const fs::path next = scratch_ / "next";
        ASSERT_TRUE(write_file(next, bytes));
        fs::rename(next, path);
    }
    // Waits for `wakes` more wakes, then checks the revision rose by `revisions`.
    void expect_published(int wakes, std::uint64_t revisions) {
        // The revision is read as soon as the wakes are counted, so this relies on the source
        // raising it no later than it wakes. A rescan wakes without raising the revision, which is
        // why the two numbers are given separately.
        ASSERT_TRUE(wait_for_wakes(wakes_seen_ + wakes));
        wakes_seen_ += wakes;
        revision_seen_ += revisions;
        EXPECT_EQ(source().revision(), revision_seen_);
    }
    std::vector<std::string> menu_ids() {
        std::vector<std::string> ids;
        for (const auto& entry : source().menu_skin_entries()) ids.push_back(entry.id);
        return ids;
    }

    // Declared first because the paths below are built from it, and so destroyed last, after
    // everything that uses the directory.
    Testing::TempDir temp_{"skin-watch"};
    fs::path config_ = temp_.path() / "data" / "config.ini";
    fs::path scratch_ = temp_.path() / "scratch";
    fs::path skins_ = temp_.path() / "share" / "skins";
    std::vector<fs::path> directories_{skins_};
    std::shared_ptr<CountingWake> wake_ = std::make_shared<CountingWake>();
    std::unique_ptr<NativeHostSkinSource> source_;
    int wakes_seen_ = 1;  // the first menu scan
    // The source starts at revision 1, and the first menu scan does not raise it.
    std::uint64_t revision_seen_ = 1;
    std::optional<std::string> saved_bus_;
    Peers::ChildProcess bus_;
    std::unique_ptr<Peers::PortalSettingsDouble> portal_;
};

TEST_F(NativeSkinSourceWatchTest, StartingTwiceRunsOneThread) {
    const auto threads = [] {
        // The kernel lists one directory entry per thread here, so the distance is the thread
        // count of the process.
        return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{});
    };
    // A sanitizer's own helper thread starts with the process's first thread.
    std::thread([] {}).join();
    const auto before = threads();
    start();
    EXPECT_TRUE(source().start_watching());
    EXPECT_EQ(threads(), before + 1);
    source_.reset();
    // The count falls back as soon as reset returns, because the destructor joins the thread.
    EXPECT_EQ(threads(), before);
}

TEST_F(NativeSkinSourceWatchTest, FilesCreatedBesideThePreferencesArePublishedAroundTheRebuild) {
    start();
    for (const char* name :
         {"settings_theme.ini", "Tesselink-custom-shuangpin.ini", "config.ini"}) {
        SCOPED_TRACE(name);
        place(config_.parent_path() / name, "[Appearance]\nThemeMode=2\n");
        expect_published(2, 2);
    }
    // Unrelated files beside them change nothing: the next relevant change
    // still counts exactly two.
    place(config_.parent_path() / "unrelated.ini", "x");
    // After three rounds both totals stand at 7. This change alone takes them to 9; a publication
    // for unrelated.ini would carry the revision past that.
    place(config_.parent_path() / "settings_theme.ini", "[Appearance]\nThemeMode=1\n");
    expect_published(2, 2);
}

TEST_F(NativeSkinSourceWatchTest, AFileRewrittenInALoopIsPublishedOncePerSpacingAtMost) {
    start();
    const fs::path theme = config_.parent_path() / "settings_theme.ini";
    const auto begin = std::chrono::steady_clock::now();
    place(theme, "[Appearance]\nThemeMode=0\n");
    ASSERT_TRUE(wait_for_wakes(wakes_seen_ + 2));  // the first change goes out at once
    // What the loop changed last goes out after that change, at once or a spacing
    // later; counted from before it, since a loaded machine may publish it before
    // this thread looks again.
    int before_last = 0;
    for (int i = 0; i < 300; ++i) {
        // Sampled before the last write, so the two wakes awaited below must include a publication
        // that came after this point, however quickly the watch thread reacts.
        if (i == 299) before_last = wake_->count.load();
        place(theme, "[Appearance]\nThemeMode=" + std::to_string(i % 3) + "\n");
        std::this_thread::yield();
    }
    const auto flood = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(wait_for_wakes(before_last + 2));
    // Quiet again: nothing is left over once six spacings passed without a wake.
    const std::chrono::milliseconds spacing(kSkinChangeSpacingMs);
    // Starting from -1 forces at least one pass. The loop ends when the count has stayed the same
    // across a full sleep of six spacings.
    for (int seen = -1; seen != wake_->count.load();) {
        seen = wake_->count.load();
        std::this_thread::sleep_for(6 * spacing);
    }
    // Two wakes per publication: a burst at once, then one publication per spacing
    // of the loop at most, and the one after it.
    const int publications = (wake_->count.load() - wakes_seen_) / 2;
    // Dividing two durations truncates to an integer, so a loop lasting 10.5 spacings allows 10
    // publications plus the burst, plus one for the change left over at the end.
    EXPECT_LE(publications, static_cast<int>(flood / spacing + kSkinChangeBurst) + 1);
    EXPECT_EQ(source().revision(), revision_seen_ + 2 * static_cast<std::uint64_t>(publications));
}

// Once the burst is spent a change waits for the spacing. A capture begun after
// the watch read the change has seen it: publishing it then would overtake that
// capture, whose result and receipts would be dropped for nothing. A capture
// begun before it is overtaken.
TEST_F(NativeSkinSourceWatchTest, AHeldChangeIsPublishedUnlessACaptureBegunSinceSawIt) {
    using Step = NativeHostSkinSourceTesting::WatchStep;
    struct Case {
        const char* name;
        bool capture_after_change;
        bool published;
    };
    const Case cases[] = {
        {"a capture begun after the change was read", true, false},
        {"a capture begun before it", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh source with an unspent burst. The old one is stopped before its
        // wake object is replaced, and start() then counts from zero again.
        source_.reset();
        wake_ = std::make_shared<CountingWake>();
        // The appearance is the file's, so that captures never wait for a portal.
        ASSERT_TRUE(write_file(config_.parent_path() / "settings_theme.ini",
                               "[Appearance]\nThemeMode=1\n"));
        // Shared with the watch thread, which may outlive a failed case's locals.
        struct Steps {
            std::mutex mutex;
            std::condition_variable stepped;
            std::vector<Step> taken;
        };
        const auto steps = std::make_shared<Steps>();
        // The hook is installed before start(), so no step of the watch thread can go unrecorded.
        NativeHostSkinSourceTesting::after_watch_step(source(), [steps](Step step) {
            {
                std::lock_guard lock(steps->mutex);
                steps->taken.push_back(step);
            }
            steps->stepped.notify_all();
        });
        // Waits for the step at index seen, not for a notification, so a step recorded before the
        // wait began is returned at once. Gives nullopt after 20 seconds.
        const auto next_step = [&](std::size_t seen) -> std::optional<Step> {
            std::unique_lock lock(steps->mutex);
            if (!steps->stepped.wait_for(lock, 20s, [&] { return steps->taken.size() > seen; })) {
                return std::nullopt;
            }
            return steps->taken[seen];
        };
        start();

        NativeSkinCaptureRequest request;
        request.token = 1;
        request.candidate = {"output-1", 1.0, 1, 1, 32};
        std::optional<NativeSkinCaptureState> captured;
        // Takes a new token each time and looks the capture up by it, so captured describes the
        // latest capture and not an earlier one.
        const auto capture = [&] {
            ++request.token;
            (void)source().capture(request);
            captured = source().last_capture(request.token);
        };
        // Changes of the preferences, written in place (one batch of events
        // each), until one is held.
        std::size_t seen = 0;
        std::optional<Step> step;
        // Changes that arrive without a pause are held once the burst is used up. The limit of
        // twice the burst plus two leaves room for spacings that pass on a slow machine while the
        // loop runs.
        for (int i = 0; i < 2 * static_cast<int>(kSkinChangeBurst) + 2; ++i) {
            // It is not known in advance which write will be held, so this case captures before
            // each of them; the last capture then predates the held change.
            if (!c.capture_after_change) capture();
            ASSERT_TRUE(write_file(config_, "[Skin]\nSkinGUID=\n; " + std::to_string(i) + "\n"));
            // Waiting for the step before writing again keeps two writes from being read as one
            // batch.
            step = next_step(seen++);
            ASSERT_TRUE(step);
            if (*step == Step::held) break;
        }
        ASSERT_EQ(step, Step::held) << "the burst never ran out";
        if (c.capture_after_change) capture();
        ASSERT_TRUE(captured);
        const std::uint64_t revision = source().revision();
        // The hold ends with this step in both cases; whether the revision moved is what tells
        // them apart.
        EXPECT_EQ(next_step(seen), Step::released);
        EXPECT_EQ(source().revision() != revision, c.published);
        const auto state = source().last_capture(request.token);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->revision == source().revision(), !c.published)
            << "whether the capture is still current";
        // The shared flag stays true while the capture is current and is cleared once a
        // publication overtakes it, so it must agree with the revision comparison above.
        EXPECT_EQ(state->capture_token->load(), !c.published);
    }
}

TEST_F(NativeSkinSourceWatchTest, AFileReplacedBesideThePreferencesIsPublished) {
    place(config_.parent_path() / "Tesselink-custom-shuangpin.ini", "[a]\n");
    start();
    place(config_.parent_path() / "Tesselink-custom-shuangpin.ini", "[b]\n");
    ASSERT_TRUE(wait_for_wakes(wakes_seen_ + 2));
    // The file existed before watching began, so this is a replacement and not a creation. Two
    // publications take the revision from 1 to 3; the check is a lower bound.
    EXPECT_GE(source().revision(), 3u);
}

TEST_F(NativeSkinSourceWatchTest, AnInstalledSkinDirectoryCreatedLaterIsWatchedAndScanned) {
    start();
    fs::create_directories(skins_.parent_path());  // seen through the temporary directory
    expect_published(3, 2);                        // two publications and a rescan
    fs::create_directory(skins_);
    expect_published(3, 2);
    EXPECT_EQ(menu_ids(), (std::vector<std::string>{"", "builtin.glass.portable"}));

    place(skins_ / "notes.txt", "x");  // no package, no target
    place(skins_ / (std::string(kSkinA) + ".velskin"), package(kSkinA, "A"));
    // Of the three wakes, two belong to publications and one to the rescan, so the totals are now
    // 10 wakes and revision 7. The text file placed just before adds to neither.
    expect_published(3, 2);
    EXPECT_EQ(menu_ids(), (std::vector<std::string>{"", "builtin.glass.portable",
                                                    "0123456789ABCDEF0123456789ABCDEF"}));
}

TEST_F(NativeSkinSourceWatchTest, TheMenuListsAnIdOnceWithTheTextOfTheLastDirectory) {
    const fs::path second = temp_.path() / "second";
    // Has to be set before anything calls source(), which takes the directory list when it builds
    // the source.
    directories_ = {skins_, second};
    fs::create_directories(skins_);
    fs::create_directories(second);
    const std::string later = package(upper_case(kSkinA), "Later");
    ASSERT_TRUE(write_file(skins_ / (std::string(kSkinA) + ".velskin"), package(kSkinA, "Early")));
    ASSERT_TRUE(write_file(skins_ / (std::string(kSkinB) + ".velskin"), package(kSkinB, "")));
    ASSERT_TRUE(write_file(second / (std::string(kSkinA) + ".velskin"), later));
    start();
    const auto entries = source().menu_skin_entries();
    // Two built-in entries come first, then one for each distinct id: three packages give two
    // more, because skin A is installed in both directories.
    ASSERT_EQ(entries.size(), 4u);
    const SkinPackageIdentity last =
        read_package_identity(second / (std::string(kSkinA) + ".velskin"), 1u << 20, nullptr);
    EXPECT_EQ(entries[2].id, last.id);
    EXPECT_EQ(entries[2].name, last.name);
    EXPECT_EQ(entries[3].id, "FEDCBA9876543210FEDCBA9876543210");
    EXPECT_EQ(entries[3].name, L"FEDCBA9876543210FEDCBA9876543210");  // no display name
}

TEST_F(NativeSkinSourceWatchTest, ColourSchemeReportsCountOnlyOnceACaptureTookTheAnswer) {
    start();
    using T = NativeHostSkinSourceTesting;
    // A report that no capture has used cannot make one stale, so it is stored without a
    // publication. The capture below picks it up as dark, and from then on a differing report
    // counts.
    T::report_colour_scheme(source(), true);  // nobody consumed an answer yet
    EXPECT_EQ(source().revision(), 1u);
    NativeSkinCaptureRequest request;
    request.token = 1;
    EXPECT_TRUE(source().capture(request).dark);
    const int wakes = wake_->count.load();
    struct Step {
        std::optional<bool> dark;
        std::uint64_t revision;
    };
    // Repeating the known answer changes nothing. From dark, the reports light, unknown and dark
    // again each raise the revision by one, from 1 to 4, while the second unknown does not; hence
    // three wakes in total.
    for (const Step step : {Step{true, 1}, Step{false, 2}, Step{std::nullopt, 3},
                            Step{std::nullopt, 3}, Step{true, 4}}) {
        T::report_colour_scheme(source(), step.dark);
        EXPECT_EQ(source().revision(), step.revision);
    }
    EXPECT_EQ(wake_->count.load(), wakes + 3);
}

TEST_F(NativeSkinSourceWatchTest, WithAFixedSkinFileTheInstalledSkinsAreNeverScanned) {
    fs::create_directories(skins_);
    ASSERT_TRUE(write_file(skins_ / (std::string(kSkinA) + ".velskin"), package(kSkinA, "A")));
    const fs::path fixed = temp_.path() / "fixed.velskin";
    ASSERT_TRUE(write_file(fixed, package(kSkinB, "B")));
    std::atomic<int> packages_read{0};
    NativeHostSkinSourceTesting::before_menu_package(
        source(fixed), [&](const std::atomic<bool>&) { ++packages_read; });
    // start() is not used here, because it waits for the wake of a menu scan that never happens
    // with a fixed file.
    ASSERT_TRUE(source().start_watching());
    wakes_seen_ = 0;  // no menu scan at the start

    // A package event still publishes, and the fixed file itself is watched.
    place(skins_ / (std::string(kSkinB) + ".velskin"), package(kSkinB, "B"));
    // Two wakes instead of the three seen with installed skins: the package event is published,
    // but no rescan follows.
    expect_published(2, 2);
    place(fixed, package(kSkinA, "A"));
    expect_published(2, 2);
    EXPECT_EQ(packages_read.load(), 0);
    EXPECT_TRUE(source().menu_skin_entries().empty());
}

TEST_F(NativeSkinSourceWatchTest, TheDesktopColourSchemeIsFollowedThroughThePortal) {
    start_portal(1);
    start();
    // Makes sure the source has asked the portal before the captures begin to wait for its answer.
    ASSERT_TRUE(portal_->wait_for_calls(1, 20s));
    NativeSkinCaptureRequest request;
    request.token = 1;
    // A capture waits a bounded time for the first answer; a loaded machine
    // may need another.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!source().capture(request).dark && std::chrono::steady_clock::now() < until) {
        ++request.token;
    }
    ASSERT_TRUE(source().capture(request).dark);
    const std::uint64_t revision = source().revision();
    // The baseline is taken once the dark answer has been captured, so wakes from the start and
    // from earlier reports are not mistaken for the change below.
    wakes_seen_ = wake_->count.load();

    // The desktop turns light: one publication, and captures follow it.
    portal_->emit_setting_changed("org.freedesktop.appearance", "color-scheme", {'u', 2, {}});
    ASSERT_TRUE(wait_for_wakes(wakes_seen_ + 1));
    // A colour scheme change is one publication, unlike a file change, which is published twice.
    EXPECT_EQ(source().revision(), revision + 1);
    ++request.token;
    EXPECT_FALSE(source().capture(request).dark);
    EXPECT_EQ(wake_->count.load(), wakes_seen_ + 1);
}

TEST_F(NativeSkinSourceWatchTest, DestroyingDuringARescanEndsItBeforeTheNextPackage) {
    fs::create_directories(skins_);
    for (const char* id : {kSkinA, kSkinB}) {
        ASSERT_TRUE(write_file(skins_ / (std::string(id) + ".velskin"), package(id, "S")));
    }
    std::atomic<int> packages{0};
    std::atomic<bool> scanning{false};
    // Holds the scan inside the first package until the source's stop flag is set, which happens
    // on destruction. The hook refers to local variables, so the source has to be reset before
    // they go out of scope.
    NativeHostSkinSourceTesting::before_menu_package(source(), [&](const std::atomic<bool>& stop) {
        ++packages;
        scanning = true;
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!stop.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
    });
    // Called directly because start() would wait for the first scan to finish, and the hook keeps
    // it from finishing.
    ASSERT_TRUE(source().start_watching());
    while (!scanning.load()) std::this_thread::sleep_for(1ms);
    source_.reset();  // stops while the first package is being read, and joins
    // The second package was on disk too, so a count of 1 shows that the stop flag is honoured
    // between packages.
    EXPECT_EQ(packages.load(), 1);
    EXPECT_EQ(wake_->count.load(), 0);  // the scan ended without publishing a menu
}

}  // namespace
}  // namespace Tesselink::Linux
