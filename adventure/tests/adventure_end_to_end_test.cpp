// The built host playing the adventure of a package skin on a private Xvfb, with
// the real X11 backend and the front-end double: the party shows on the toolbar's
// two adventure controls, typed keys walk it, a monster arrives and the lead's
// keys beat it, and the progress file keeps the counts across a restart. What
// the toolbar showed goes to the build tree for people to see.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "adventure/content.h"
#include "adventure/game.h"
#include "adventure/tests/support/content_generator.h"
#include "host/tests/host_window_fixture.h"
#include "motion/tests/support/motion_skin.h"
#include "skin/tests/support/skin_package.h"
#include "skin/tests/support/status_bar_writer.h"
#include "skin/tests/support/theme_builder.h"
#include "tests/peers/forked_holder.h"
#include "tests/support/disk_faults.h"
#include "tests/support/idle_threads.h"

namespace Tesselink::Linux {
namespace {

namespace F = Skin::Fixtures;
using nlohmann::json;
using Testing::MotionSkin;

// The party's lead in every pose, the land's two halves and the slime: solid
// colours that nothing else on the toolbar shows. Every other picture of the
// content is transparent, so that only walking moves what the toolbar shows.
constexpr std::uint32_t kLead = 0xFFE03030;
constexpr std::uint32_t kLandLeft = 0xFF20A040;
constexpr std::uint32_t kLandRight = 0xFF2050C0;
constexpr std::uint32_t kSlime = 0xFFA020A0;
constexpr char kLeadSprites[] = "characters/rabbitTraveler/";
constexpr char kLand[] = "map/middle.png";
constexpr char kSlimeSprite[] = "monsters/slime/idle-0001.png";

constexpr int kTransparentResource = 73;
// The two layers share one rectangle: the land below, the actors above.
constexpr std::int16_t kSceneLeft = 10;
constexpr std::int16_t kSceneTop = 10;
constexpr std::uint16_t kSceneWidth = 600;
constexpr std::uint16_t kSceneHeight = 180;

constexpr std::uint32_t rgb(std::uint32_t argb) {
    return argb & 0xffffff;
}

// The generated content with the probe colours above as its pictures, and the
// party's slots inside the scene.
Adventure::Fixtures::GeneratedContent painted_content() {
    const json assets = Adventure::Fixtures::generate_content().document["assets"];
    std::map<int, std::string> names;
    for (const auto& [name, index] : assets.items()) names[index.get<int>()] = name;
    auto content = Adventure::Fixtures::generate_content([&](int width, int height, int index) {
        const std::string& name = names[index];
        if (name == kLand) {
            std::vector<std::uint32_t> pixels;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x)
                    pixels.push_back(x < width / 2 ? kLandLeft : kLandRight);
            }
            return F::png_from_argb(width, height, pixels);
        }
        if (name.starts_with(kLeadSprites)) return F::solid_png(width, height, kLead);
        if (name == kSlimeSprite) return F::solid_png(width, height, kSlime);
        return F::solid_png(width, height, 0);
    });
    for (std::size_t i = 0; i < content.document["slots"].size(); ++i)
        content.document["slots"][i]["left"] = 120 + 140 * static_cast<int>(i);
    return content;
}

// The minimal package with a 620 × 200 toolbar whose two image widgets are the
// adventure's layers, and the motion resources: the descriptor, the generated
// content and its scene.
std::string adventure_package() {
    F::SkinPackage base = F::minimal_skin_package(false);
    F::StatusBarHeader header;
    header.width = kSceneWidth + 2 * kSceneLeft;
    header.height = kSceneHeight + 2 * kSceneTop;
    base.image(61, F::solid_png(header.width, header.height, 0xFFF0F0F0));
    base.image(kTransparentResource, F::solid_png(kSceneWidth, kSceneHeight, 0));
    std::vector<F::StatusBarWidgetSpec> widgets;
    for (const std::int32_t control : {Adventure::kSceneryLayer, Adventure::kActorLayer}) {
        F::StatusBarWidgetSpec widget;
        widget.code = static_cast<std::uint16_t>(control);
        widget.kind = 14;
        widget.x = kSceneLeft;
        widget.y = kSceneTop;
        widget.width = kSceneWidth;
        widget.height = kSceneHeight;
        widget.images = {kTransparentResource, 0, 0};
        widgets.push_back(widget);
    }
    base.data(6, F::status_bar_record(header, widgets));

    const auto content = painted_content();
    MotionSkin skin;
    skin.resources[Testing::kSceneResource] = {0, content.scene_container};
    skin.resources[Testing::kSceneMediaResource] = {0, content.scene_media};
    skin.resources[Testing::kAdventureResource] = {0, content.document.dump()};
    const auto layer = [](std::int32_t control) {
        return json{{"surface", "toolbar"},
                    {"controlId", control},
                    {"states", {{"idle", {{"cat", "stage"}}}}}};
    };
    skin.set_descriptor(
        {{"schema", "tesselink.skin-motion"},
         {"version", 4},
         {"variants", {"cat"}},
         {"initialState", "idle"},
         {"states", {{{"id", "idle"}, {"holdMs", 0}}}},
         {"clips", {skin.scene_clip("stage", "idle")}},
         {"layers", {layer(Adventure::kSceneryLayer), layer(Adventure::kActorLayer)}},
         {"adventureResourceId", Testing::kAdventureResource},
         {"adventureSha256", skin.digest(Testing::kAdventureResource)}});
    return skin.theme_zip(base);
}

// While it lives, this process's standard error, and so that of every child
// started meanwhile, goes to `path`.
class StderrToFile {
public:
    explicit StderrToFile(const std::filesystem::path& path) : saved_(::dup(STDERR_FILENO)) {
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file >= 0) {
            ::dup2(file, STDERR_FILENO);
            ::close(file);
        }
    }
    ~StderrToFile() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

private:
    int saved_;
};

// The CPU time all threads of process `pid` have used, in seconds; none when
// its stat cannot be read.
std::optional<double> cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(end + 2));
    std::vector<std::string> after_name;
    for (std::string field; fields >> field;) after_name.push_back(field);
    // utime and stime are fields 14 and 15; the name is field 2.
    if (after_name.size() < 13) return std::nullopt;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (std::stod(after_name[11]) + std::stod(after_name[12])) / ticks;
}

std::vector<std::string> lines_naming(const std::string& text, const std::string& name) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(name) != std::string::npos) found.push_back(line);
    return found;
}

class AdventureEndToEnd : public HostWindowProcess {
protected:
    void SetUp() override {
        HostWindowProcess::SetUp();
        ASSERT_NO_FATAL_FAILURE(run_host_from_own_folder());
    }
    void start() {
        host_ = start_host();
        peer_ = attach_peer();
        generation_ = handshake(*peer_);
        ASSERT_FALSE(generation_.empty());
        keep_alive(*peer_);
        ASSERT_TRUE(activate_at_caret(*peer_, kCaretLeft, kCaretBottom));
    }
    void stop() {
        ASSERT_EQ(::kill(host_->pid(), SIGTERM), 0);
        EXPECT_EQ(host_->wait_exit(kPatience), 0);
        peer_.reset();
        host_.reset();
    }

    [[nodiscard]] std::filesystem::path progress_file() const {
        return data_root() / "adventure" / F::kThemeGuid / "travel-party.json";
    }

    // What the toolbar's scene rectangle shows now; none while the toolbar is not shown.
    std::optional<Peers::XwdImage> scene_now() {
        const auto toolbar = shown(Present::kToolbarTitle);
        if (!toolbar) return std::nullopt;
        return window_pixels(*toolbar);
    }
    static int count(const Peers::XwdImage& pixels, std::uint32_t colour) {
        int found = 0;
        for (std::int32_t y = kSceneTop; y < kSceneTop + kSceneHeight; ++y) {
            for (std::int32_t x = kSceneLeft; x < kSceneLeft + kSceneWidth; ++x)
                found += pixels.rgb(x, y) == rgb(colour) ? 1 : 0;
        }
        return found;
    }
    // Which columns of the scene show the land's left half, along the row where
    // the land shows most: the land's position.
    static std::vector<bool> land_columns(const Peers::XwdImage& pixels) {
        std::int32_t row = -1;
        int most = 0;
        for (std::int32_t y = kSceneTop; y < kSceneTop + kSceneHeight; ++y) {
            int land = 0;
            for (std::int32_t x = kSceneLeft; x < kSceneLeft + kSceneWidth; ++x) {
                const auto at = pixels.rgb(x, y);
                land += at == rgb(kLandLeft) || at == rgb(kLandRight) ? 1 : 0;
            }
            if (land > most) std::tie(row, most) = std::pair{y, land};
        }
        std::vector<bool> columns;
        if (row < 0) return columns;
        for (std::int32_t x = kSceneLeft; x < kSceneLeft + kSceneWidth; ++x)
            columns.push_back(pixels.rgb(x, row) == rgb(kLandLeft));
        return columns;
    }
    static void save(const Peers::XwdImage& pixels, const std::string& png) {
        std::vector<std::uint32_t> argb;
        for (std::int32_t y = 0; y < pixels.height; ++y) {
            for (std::int32_t x = 0; x < pixels.width; ++x)
                argb.push_back(0xff000000u | pixels.rgb(x, y).value_or(0));
        }
        save_png(pixels.width, pixels.height, argb, png);
    }

    // Waits until the toolbar's scene satisfies `done`, saving what it showed last.
    bool wait_for_scene(const std::function<bool(const Peers::XwdImage&)>& done,
                        const std::string& png) {
        std::optional<Peers::XwdImage> last;
        const bool seen = ping_until(*peer_, [&] {
            last = scene_now();
            return last && done(*last);
        });
        if (last) save(*last, png);
        return seen;
    }

    // Taps `key` until `done` holds or the patience runs out; every eighth tap is
    // followed by Escape, so that the composition typed meanwhile stays short.
    bool tap_until(int key, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience * 3;
        for (int taps = 1; std::chrono::steady_clock::now() < deadline; ++taps) {
            if (done()) return true;
            (void)tap(*peer_, generation_, key);
            if (taps % 8 == 0) (void)tap(*peer_, generation_, kEscape);
        }
        return done();
    }

    // The saved progress; null while there is none or it does not parse.
    json saved() const {
        const json document = json::parse(file_text(progress_file()), nullptr, false);
        return document.is_discarded() ? json() : document;
    }
    std::int64_t saved_count(const char* name) const {
        const json document = saved();
        const json* value = nullptr;
        for (const json* object : {&document, document.is_object() && document.contains("progress")
                                                  ? &document["progress"]
                                                  : nullptr}) {
            if (object != nullptr && object->is_object() && object->contains(name))
                value = &(*object)[name];
        }
        return value != nullptr && value->is_number_integer() ? value->get<std::int64_t>() : -1;
    }

    std::unique_ptr<FrontEndPeerProcess> host_;
    std::unique_ptr<FrontEndPeerProcess> peer_;
    std::string generation_;
};

TEST_F(AdventureEndToEnd, ThePartyWalksBeatsAMonsterAndKeepsItsCountsAcrossARestart) {
    install_and_choose_skin(F::kThemeGuid, adventure_package());
    ASSERT_NO_FATAL_FAILURE(start());

    // The lead stands on the land: both layers are drawn.
    ASSERT_TRUE(wait_for_scene(
        [](const Peers::XwdImage& pixels) {
            return count(pixels, kLead) >= 100 && count(pixels, kLandLeft) >= 1000 &&
                   count(pixels, kLandRight) >= 1000;
        },
        "adventure-toolbar-standing.png"));
    const auto standing = scene_now();
    ASSERT_TRUE(standing);
    const std::vector<bool> land_before = land_columns(*standing);
    ASSERT_FALSE(land_before.empty());

    // Typed keys walk the party: the land moves under it.
    EXPECT_TRUE(tap_until('q', [&] {
        const auto now = scene_now();
        return now && land_columns(*now) != land_before;
    }));

    // A monster comes in a few seconds of play; walking brings it to the party,
    // and the lead's key ("q" is in its group) beats it.
    EXPECT_TRUE(tap_until('q', [&] {
        const auto now = scene_now();
        return now && count(*now, kSlime) >= 50;
    }));
    if (const auto now = scene_now()) save(*now, "adventure-toolbar-monster.png");
    ASSERT_TRUE(tap_until('q', [&] { return saved_count("defeatedMonsterCount") >= 1; }))
        << file_text(progress_file()).size() << " bytes saved";
    if (const auto now = scene_now()) save(*now, "adventure-toolbar-victory.png");

    struct stat st {};
    ASSERT_EQ(::stat(progress_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    const std::int64_t defeated = saved_count("defeatedMonsterCount");
    ASSERT_NO_FATAL_FAILURE(stop());
    EXPECT_EQ(saved_count("defeatedMonsterCount"), defeated);

    // After a restart the game goes on from the saved counts: the next monster's
    // arrival saves again with the victories kept.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(
        wait_for_scene([](const Peers::XwdImage& pixels) { return count(pixels, kLead) >= 100; },
                       "adventure-toolbar-restarted.png"));
    const std::int64_t spawned = saved_count("spawnCount");
    EXPECT_TRUE(tap_until('q', [&] { return saved_count("spawnCount") > spawned; }));
    EXPECT_EQ(saved_count("defeatedMonsterCount"), defeated);
    stop();
}

TEST_F(AdventureEndToEnd, ADamagedSaveIsKeptAndSavingGoesOn) {
    install_and_choose_skin(F::kThemeGuid, adventure_package());
    const std::string whole = json{
        {"schemaVersion", 1},
        {"projectId", Adventure::kProjectId},
        {"defeatedMonsterCount", 40},
        {"spawnCount", 41}}.dump();
    const std::string truncated = whole.substr(0, whole.size() / 2);
    std::filesystem::create_directories(progress_file().parent_path());
    std::ofstream(progress_file(), std::ios::binary) << truncated;
    const std::filesystem::path recovery =
        progress_file().parent_path() /
        ("travel-party.recovery-" + sha256_hex(truncated).substr(0, 16) + ".json");
    const std::filesystem::path log = data_root().parent_path() / "host-stderr.txt";
    {
        const StderrToFile capture(log);
        ASSERT_NO_FATAL_FAILURE(start());
    }

    // The refusal is said once, naming the file, as soon as the load is over.
    const std::string named = progress_file().lexically_normal().string();
    EXPECT_TRUE(ping_until(*peer_, [&] { return !lines_naming(file_text(log), named).empty(); }))
        << file_text(log);
    ASSERT_TRUE(
        wait_for_scene([](const Peers::XwdImage& pixels) { return count(pixels, kLead) >= 100; },
                       "adventure-toolbar-damaged-save.png"));

    // The party walks, meets a monster and beats it: the game saves from its
    // fresh start, and the damaged file survives as the recovery copy.
    ASSERT_TRUE(tap_until('q', [&] { return saved_count("spawnCount") >= 1; }))
        << file_text(progress_file()).size() << " bytes saved";
    EXPECT_EQ(file_text(recovery), truncated);
    EXPECT_TRUE(tap_until('q', [&] { return saved_count("defeatedMonsterCount") >= 1; }));
    EXPECT_EQ(saved_count("defeatedMonsterCount"), 1) << "counted from a fresh start";
    EXPECT_EQ(file_text(recovery), truncated);
    ASSERT_NO_FATAL_FAILURE(stop());

    const std::vector<std::string> said = lines_naming(file_text(log), named);
    ASSERT_EQ(said.size(), 1u) << file_text(log);
    EXPECT_NE(said[0].find("adventure: "), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("(not a JSON object)"), std::string::npos) << said[0];
    std::size_t recoveries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(progress_file().parent_path()))
        recoveries += entry.path().filename().string().starts_with("travel-party.recovery-");
    EXPECT_EQ(recoveries, 1u);
}

// Another process, a host that is still stopping, holds the progress folder's
// lock while this one starts. The party plays meanwhile without saving; once
// the lock is free the game loads the saved progress and goes on from it, and
// the file never holds less than the player had.
TEST_F(AdventureEndToEnd, ASaveLockedAtStartIsLoadedOnceTheLockIsFree) {
    install_and_choose_skin(F::kThemeGuid, adventure_package());
    const std::string progress = json{
        {"schemaVersion", 1},
        {"projectId", Adventure::kProjectId},
        {"defeatedMonsterCount", 40},
        {"spawnCount", 41}}.dump();
    std::filesystem::create_directories(progress_file().parent_path());
    std::ofstream(progress_file(), std::ios::binary) << progress;
    Peers::ForkedHolder holder([lock = progress_file().parent_path() / "travel-party.lock"] {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_TRUE(holder.ready());
    const std::filesystem::path log = data_root().parent_path() / "host-stderr.txt";
    {
        const StderrToFile capture(log);
        ASSERT_NO_FATAL_FAILURE(start());
    }
    // Every look at the file: it never counts fewer victories than were saved.
    std::int64_t least = 40;
    const auto defeated = [&] {
        const std::int64_t now = saved_count("defeatedMonsterCount");
        least = std::min(least, now);
        return now;
    };

    // The host has met the lock and says so; the party is shown and plays.
    const std::string named = progress_file().lexically_normal().string();
    ASSERT_TRUE(ping_until(*peer_, [&] { return !lines_naming(file_text(log), named).empty(); }))
        << file_text(log);
    ASSERT_TRUE(
        wait_for_scene([](const Peers::XwdImage& pixels) { return count(pixels, kLead) >= 100; },
                       "adventure-toolbar-locked-save.png"));
    // A monster arrives while the lock is held: a change of a fresh start, which
    // must never reach the file.
    EXPECT_TRUE(tap_until('q', [&] {
        const auto now = scene_now();
        return now && count(*now, kSlime) >= 50;
    }));
    EXPECT_EQ(file_text(progress_file()), progress);

    // The other process lets go: the game goes on from the 40 victories saved.
    holder.kill_and_reap();
    EXPECT_TRUE(tap_until('q', [&] { return defeated() >= 41; }))
        << file_text(progress_file()) << "\n"
        << file_text(log);
    EXPECT_GE(saved_count("spawnCount"), 41);
    ASSERT_NO_FATAL_FAILURE(stop());
    EXPECT_GE(defeated(), 41);
    EXPECT_EQ(least, 40) << "the file once held fewer victories than were saved";

    // Said once each: the wait, naming the cause, and the load that ended it.
    const std::vector<std::string> said = lines_naming(file_text(log), named);
    ASSERT_EQ(said.size(), 2u) << file_text(log);
    EXPECT_TRUE(said[0].starts_with("adventure: cannot load saved progress yet")) << said[0];
    EXPECT_TRUE(said[0].ends_with("(locked by another process)")) << said[0];
    EXPECT_TRUE(said[1].starts_with("adventure: loaded saved progress after waiting")) << said[1];
    std::size_t recoveries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(progress_file().parent_path()))
        recoveries += entry.path().filename().string().starts_with("travel-party.recovery-");
    EXPECT_EQ(recoveries, 0u) << "nothing was refused";
}

// A save folder on a read-only disk: the lock file cannot be made there. The
// host says so once, the party goes on from the saved progress (it was saved
// at the smallest scale), nothing is written and the file stays as it was.
TEST_F(AdventureEndToEnd, AReadOnlySaveFolderIsPlayedFromWithoutSaving) {
    if (const std::string why = ::Tesselink::Testing::enter_private_mounts(); !why.empty())
        GTEST_SKIP() << why;
    install_and_choose_skin(F::kThemeGuid, adventure_package());
    const std::string progress = json{
        {"schemaVersion", 1},
        {"projectId", Adventure::kProjectId},
        {"scaleIndex", 0},
        {"defeatedMonsterCount", 40},
        {"spawnCount", 41}}.dump();
    const std::filesystem::path folder = progress_file().parent_path();
    std::filesystem::create_directories(folder);
    std::ofstream(progress_file(), std::ios::binary) << progress;
    ASSERT_NO_FATAL_FAILURE(::Tesselink::Testing::make_read_only(folder));
    const ::Tesselink::Testing::UnmountAtEnd unmount(folder);
    const std::filesystem::path log = data_root().parent_path() / "host-stderr.txt";
    {
        const StderrToFile capture(log);
        ASSERT_NO_FATAL_FAILURE(start());
    }
    const std::string named = folder.lexically_normal().string();
    ASSERT_TRUE(ping_until(*peer_, [&] { return !lines_naming(file_text(log), named).empty(); }))
        << file_text(log);
    // At scale 0.5 the lead covers a quarter of the some 3000 pixels it covers
    // at the full scale of a fresh start.
    int lead = 0;
    EXPECT_TRUE(wait_for_scene(
        [&](const Peers::XwdImage& pixels) {
            lead = count(pixels, kLead);
            return lead >= 100 && lead <= 1200;
        },
        "adventure-toolbar-read-only.png"))
        << lead << " pixels of the lead";
    // Play that would save: a monster arrives.
    EXPECT_TRUE(tap_until('q', [&] {
        const auto now = scene_now();
        return now && count(*now, kSlime) >= 10;
    }));
    ASSERT_NO_FATAL_FAILURE(stop());

    EXPECT_EQ(file_text(progress_file()), progress);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"travel-party.json"});
    const std::vector<std::string> said = lines_naming(file_text(log), named);
    ASSERT_EQ(said.size(), 1u) << file_text(log);
    EXPECT_EQ(said[0], "adventure: cannot write the progress folder, playing on without saving: " +
                           named + " (read-only or not permitted)");
}

// The party standing on the shown toolbar: the host steps the game on, but
// repaints only when a cloud or a sprite moved, so the whole process stays
// near idle. The window is a measuring span, not a wait for an event.
TEST_F(AdventureEndToEnd, AStandingPartyLeavesTheHostNearlyIdle) {
    install_and_choose_skin(F::kThemeGuid, adventure_package());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(
        wait_for_scene([](const Peers::XwdImage& pixels) { return count(pixels, kLead) >= 100; },
                       "adventure-toolbar-idle.png"));
    const auto span = std::chrono::seconds(20);
    const auto began = std::chrono::steady_clock::now();
    const auto before = cpu_seconds(host_->pid());
    ASSERT_TRUE(before);
    (void)ping_until(
        *peer_, [&] { return std::chrono::steady_clock::now() - began >= span; }, span * 2);
    const auto after = cpu_seconds(host_->pid());
    ASSERT_TRUE(after);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    const double share = (*after - *before) / took.count() * 100.0;
    RecordProperty("host_cpu_share_percent", std::to_string(share));
    std::cout << "host CPU while the party stands: " << share << " % of a core over "
              << took.count() << " s\n";
    // Repainting only what the clouds visibly moved took some 7 % here under the
    // sanitizers on a busy machine (every step, over 12 %). The bound leaves room for a
    // machine busier still: which steps repaint is the in-process tests' to pin; this one
    // catches a host that never rests.
    EXPECT_LT(share, 20.0);
    stop();
}

// While the toolbar shows the standing party and nothing is typed, no thread of the
// host wakes but the main loop, which reads the front end's lines and steps the
// game, and the display thread, which draws its frames; the game's own stepping is
// not counted here.
TEST_F(AdventureEndToEnd, AnIdleToolbarWakesNoOtherThread) {
    install_and_choose_skin(F::kThemeGuid, adventure_package());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(
        wait_for_scene([](const Peers::XwdImage& pixels) { return count(pixels, kLead) >= 100; },
                       "adventure-toolbar-idle.png"));
    ASSERT_TRUE(peer_->command("keep-alive 0"));
    ::Tesselink::Testing::IdleRule rule;
    rule.during = [&] {
        int lines = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int half = 1; half <= 10; ++half) {
            std::this_thread::sleep_until(start + half * std::chrono::milliseconds(500));
            EXPECT_TRUE(peer_->command("send NATIVE_PING"));
            ++lines;
        }
        for (int i = 0; i < lines; ++i)
            EXPECT_EQ(last_of(read_until(*peer_, "NATIVE_PONG")), "NATIVE_PONG");
        return lines;
    };
    rule.unchecked = {"TesselinkHost", "tl-x11"};
    EXPECT_TRUE(::Tesselink::Testing::stays_idle(host_->pid(), rule, "adventure_toolbar"));
    ASSERT_TRUE(peer_->command("keep-alive 400"));
    stop();
}

}  // namespace
}  // namespace Tesselink::Linux
