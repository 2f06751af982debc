// The built host animating a package skin on a private Xvfb, with the real X11
// backend and the front-end double: typing changes the toolbar's atlas cell as the
// skin's rules say, and a click on a scene actor in the candidate window enters the
// actor's state. What the windows showed goes to the build tree for people to see.

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "display/x11/tests/task_threads.h"
#include "host/tests/host_window_fixture.h"
#include "motion/core/motion_compile.h"
#include "motion/scene/tests/support/scene_writer.h"
#include "motion/tests/support/motion_skin.h"
#include "skin/tests/support/candidate_record_writer.h"
#include "skin/tests/support/skin_package.h"
#include "skin/tests/support/status_bar_writer.h"
#include "skin/tests/support/theme_builder.h"
#include "tests/peers/child_process.h"
#include "tests/support/idle_threads.h"

namespace Tesselink::Linux {
namespace {

namespace F = Skin::Fixtures;
namespace SF = Scene::Fixtures;
using nlohmann::json;
using Testing::MotionSkin;

constexpr std::int32_t kSceneControl = 30;  // an image element of both candidate layouts
constexpr std::int32_t kAtlasControl = 31;  // an image-only widget of the toolbar
constexpr int kCellsResource = 130;
constexpr int kCellSide = 32;
// The atlas cells (ARGB) the toolbar shows in the states "idle", "typed" and "wave".
constexpr std::uint32_t kCells[] = {0xFFD03030, 0xFF30B040, 0xFF3050E0};
// The scene actor "hero" in the states "idle" and "wave", and the other nodes.
constexpr char kHeroIdle[] = "#e0a000";
constexpr char kHeroWave[] = "#00b0b0";
constexpr std::uint32_t kHeroIdleRgb = 0xe0a000;
constexpr std::uint32_t kHeroWaveRgb = 0x00b0b0;
constexpr char kDecoration[] = "#80c080";

constexpr std::uint32_t rgb(std::uint32_t argb) {
    return argb & 0xffffff;
}

// A rect node of the scene at (x, y), w × h scene units, clipped to itself (the
// clip is in scene units); "actor" names it.
json rect_node(const std::string& actor, double x, double y, double w, double h, const char* fill) {
    json node = SF::node(
        "rect", json::array({json::array({0, -1, 0, w, h, 1, 0, 0, 1, x, y, 1, x, y, w, h})}));
    if (!actor.empty()) node["sourceNodeId"] = actor;
    node["fill"] = fill;
    return node;
}

// Fifty nodes on a 200 × 100 scene: the media image under everything, 47 small
// squares and the actor "pet" on the left, and the actor "hero" filling the right
// third, painted last. A `moving` hero crosses from the right third to the left
// edge in 900 ms of each second.
json scene_nodes(const char* hero_fill, bool moving = false) {
    json nodes = json::array();
    nodes.push_back(SF::node(
        "image",
        json::array({json::array({0, 0, 0, 200, 100, 1, 0, 0, 1, 0, 0, 1, 0, 0, 200, 100})})));
    for (int i = 0; i < 47; ++i) {
        nodes.push_back(rect_node("", 4 + 12 * (i % 9), 4 + 12 * (i / 9), 8, 8, kDecoration));
    }
    nodes.push_back(rect_node("pet", 112, 60, 16, 36, kDecoration));
    json hero = rect_node("hero", 134, 0, 66, 100, hero_fill);
    if (moving)
        hero["track"].push_back(
            json::array({900, -1, 0, 66, 100, 1, 0, 0, 1, 0, 0, 1, 0, 0, 66, 100}));
    nodes.push_back(std::move(hero));
    return nodes;
}

// The atlas clip showing `cells` in turn, each for `frame_ms`, `loops` times (0:
// for good).
json cell_clip(const MotionSkin& skin, const std::string& id, const std::vector<int>& cells,
               int frame_ms = 100, int loops = 0) {
    return {{"id", id},
            {"format", "png-atlas"},
            {"resourceId", kCellsResource},
            {"frameWidth", kCellSide},
            {"frameHeight", kCellSide},
            {"columns", 3},
            {"loops", loops},
            {"durationsMs", std::vector<int>(cells.size(), frame_ms)},
            {"atlasFrameCount", 3},
            {"frameIndices", cells},
            {"sha256", skin.image_digest(kCellsResource)}};
}

// The skin package: the minimal package whose candidate layouts place an image
// element for the scene and whose toolbar carries an image-only widget for the
// atlas, with the motion resources. The key "a" enters "typed"; clicking "hero"
// enters "wave". One-frame clips and no holds: nothing moves by itself, unless
// `animated`, when the idle cell turns between two colours every `frame_ms`
// (`loops` times, 0: for good).
std::string motion_package(bool animated = false, int frame_ms = 50, bool moving = false,
                           int loops = 0) {
    F::SkinPackage base = F::minimal_skin_package(false);
    for (const std::uint16_t layout : {0, 1}) {
        base.data(layout,
                  F::candidate_layout(
                      9u + layout, {F::DirectoryElement(kSceneControl, 14,
                                                        F::item_element({0, 4, 4, 60, 30}, 9))}));
    }
    std::vector<F::StatusBarWidgetSpec> widgets;
    for (std::uint16_t i = 0; i < 10; ++i) {
        F::StatusBarWidgetSpec widget;
        widget.code = static_cast<std::uint16_t>(38 + i);
        widget.x = static_cast<std::int16_t>(6 + 27 * i);
        widget.y = 6;
        widget.images = {62u + i, 0, 0};
        widgets.push_back(widget);
    }
    F::StatusBarWidgetSpec atlas;
    atlas.code = kAtlasControl;
    atlas.kind = 14;
    atlas.x = 276;
    atlas.y = 6;
    atlas.images = {72, 0, 0};
    widgets.push_back(atlas);
    base.data(6, F::status_bar_record(F::StatusBarHeader{}, widgets));

    MotionSkin skin;
    std::vector<std::uint32_t> cells;
    for (int y = 0; y < kCellSide; ++y) {
        for (int x = 0; x < 3 * kCellSide; ++x) cells.push_back(kCells[x / kCellSide]);
    }
    cells[0] = 0x80402010;  // one translucent pixel: an atlas is RGBA
    skin.resources[kCellsResource] = {
        0, Motion::atlas_header() + F::png_from_argb(3 * kCellSide, kCellSide, cells)};
    json document = SF::scene_document(scene_nodes(kHeroIdle, moving));
    document["states"]["wave"] = scene_nodes(kHeroWave);
    skin.resources[Testing::kSceneResource] = {0, SF::scene_container(document.dump())};
    skin.resources[Testing::kSceneMediaResource] = {
        0, SF::media_container({SF::MediaImage{F::solid_png(8, 8, 0xFFF4F4F4), 8, 8, 0, {100}}})};

    const auto atlas_states = [](const char* idle, const char* typed, const char* wave) {
        return json{
            {"idle", {{"cat", idle}}}, {"typed", {{"cat", typed}}}, {"wave", {{"cat", wave}}}};
    };
    skin.set_descriptor(
        {{"schema", "tesselink.skin-motion"},
         {"version", 4},
         {"variants", {"cat"}},
         {"initialState", "idle"},
         {"states",
          {{{"id", "idle"}, {"holdMs", 0}},
           {{"id", "typed"}, {"holdMs", 0}},
           {{"id", "wave"}, {"holdMs", 0}}}},
         {"clips",
          {animated ? cell_clip(skin, "cell_idle", {0, 2}, frame_ms, loops)
                    : cell_clip(skin, "cell_idle", {0}),
           cell_clip(skin, "cell_typed", {1}), cell_clip(skin, "cell_wave", {2}),
           skin.scene_clip("stage", "idle"), skin.scene_clip("stage_wave", "wave")}},
         {"layers",
          {{{"surface", "toolbar"},
            {"controlId", kAtlasControl},
            {"states", atlas_states("cell_idle", "cell_typed", "cell_wave")}},
           {{"surface", "candidate"},
            {"controlId", kSceneControl},
            {"states", atlas_states("stage", "stage", "stage_wave")},
            {"actorStates", {{"hero", "wave"}}}}}},
         {"rules", {{{"event", "key"}, {"key", "a"}, {"states", {"typed"}}}}}});
    return skin.theme_zip(base);
}

constexpr char kMainThread[] = "TesselinkHost";

// Where a colour shows in a window: how many pixels, and the middle of them.
struct Found {
    int count = 0;
    std::int32_t x = 0;  // root pixels
    std::int32_t y = 0;
};

// `pixels` is what `window` shows, at its own origin.
Found find(const Peers::XwdImage& pixels, const Present::ShownWindow& window,
           std::uint32_t colour) {
    Found found;
    std::int64_t sum_x = 0;
    std::int64_t sum_y = 0;
    for (std::int32_t y = 0; y < pixels.height; ++y) {
        for (std::int32_t x = 0; x < pixels.width; ++x) {
            if (pixels.rgb(x, y) != colour) continue;
            ++found.count;
            sum_x += x;
            sum_y += y;
        }
    }
    if (found.count > 0) {
        found.x = window.x + static_cast<std::int32_t>(sum_x / found.count);
        found.y = window.y + static_cast<std::int32_t>(sum_y / found.count);
    }
    return found;
}

class MotionEndToEnd : public HostWindowProcess {
protected:
    void SetUp() override {
        HostWindowProcess::SetUp();
        ASSERT_NO_FATAL_FAILURE(run_host_from_own_folder());
    }
    // The host with the front end attached, the input method active and the
    // caret anchored, over the motion package. The front end keeps the
    // connection alive.
    void start(bool animated = false, bool moving = false, int loops = 0) {
        install_and_choose_skin(F::kThemeGuid, motion_package(animated, 50, moving, loops));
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
    }

    // Waits until the window titled `title` shows at least `least` pixels of
    // `colour` (XCB GetImage probes); where they are. What it showed last is
    // saved as `png`.
    Found wait_for_colour(const char* title, std::uint32_t colour, int least,
                          const std::string& png) {
        Found found;
        std::optional<Peers::XwdImage> pixels;
        const bool seen = ping_until(*peer_, [&] {
            const auto window = shown(title);
            if (!window) return false;
            pixels = window_pixels(*window);
            if (!pixels) return false;
            found = find(*pixels, *window, colour);
            return found.count >= least;
        });
        EXPECT_TRUE(seen) << title << std::hex << ": colour 0x" << colour << std::dec << " on "
                          << found.count << " pixels";
        if (pixels) save_pixels(*pixels, png);
        return seen ? found : Found{};
    }
    // How many pixels of `colour` the window titled `title` shows now.
    int colour_now(const char* title, std::uint32_t colour) {
        const auto window = shown(title);
        const auto pixels = window ? window_pixels(*window) : std::nullopt;
        return pixels ? find(*pixels, *window, colour).count : -1;
    }
    static void save_pixels(const Peers::XwdImage& pixels, const std::string& png) {
        std::vector<std::uint32_t> argb;
        for (std::int32_t y = 0; y < pixels.height; ++y) {
            for (std::int32_t x = 0; x < pixels.width; ++x)
                argb.push_back(0xff000000u | pixels.rgb(x, y).value_or(0));
        }
        save_png(pixels.width, pixels.height, argb, png);
    }

    // The host's main thread's wake-ups (voluntary context switches) in 5 s
    // without input while the toolbar shows, the lines the front end spoke
    // meanwhile (one every 900 ms, as it must to stay bound), and what every
    // thread of the host did. A loaded machine adds stray wake-ups now and then:
    // the quietest of up to `attempts` windows counts, sooner once the main
    // thread had no more than `enough` and the rule holds for every other thread
    // and `beyond` (how far a window is from a further bound) is 0.
    struct IdleWindow {
        std::int64_t wakes = -1;
        int lines = 0;
        ::Tesselink::Testing::IdleWindow threads;
    };
    using Beyond = std::function<std::uint64_t(const ::Tesselink::Testing::IdleWindow&)>;
    IdleWindow idle_window(int attempts, std::int64_t enough,
                           const ::Tesselink::Testing::IdleRule& others,
                           const Beyond& beyond = {}) {
        using Clock = std::chrono::steady_clock;
        const pid_t pid = host_->pid();
        EXPECT_TRUE(peer_->command("keep-alive 0"));
        IdleWindow best;
        std::uint64_t best_excess = 0;
        for (int attempt = 1;
             attempt <= attempts && (best.wakes < 0 || best.wakes > enough || best_excess > 0);
             ++attempt) {
            EXPECT_TRUE(peer_->command("send NATIVE_PING"));
            EXPECT_EQ(last_of(read_until(*peer_, "NATIVE_PONG")), "NATIVE_PONG");
            const auto began = Clock::now();
            std::this_thread::sleep_until(began + 200ms);
            const auto window = ::Tesselink::Testing::measure_idle_window(pid, [&] {
                int lines = 0;
                for (int i = 1; i <= 5; ++i) {
                    std::this_thread::sleep_until(began + i * 900ms);
                    EXPECT_TRUE(peer_->command("send NATIVE_PING"));
                    ++lines;
                }
                std::this_thread::sleep_until(began + 5200ms);
                return lines;
            });
            for (int i = 0; i < window.lines; ++i) {
                EXPECT_EQ(last_of(read_until(*peer_, "NATIVE_PONG")), "NATIVE_PONG");
            }
            if (window.threads.empty() || window.threads.front().tid != pid ||
                window.threads.front().ended) {
                ADD_FAILURE() << "the host's main thread is gone";
                break;
            }
            const auto wakes = static_cast<std::int64_t>(window.threads.front().voluntary);
            const std::uint64_t excess =
                ::Tesselink::Testing::idle_excess(window, others) + (beyond ? beyond(window) : 0);
            std::cout << "window " << attempt << ": " << wakes << " wake-ups of the main thread, "
                      << window.lines << " lines, in 5 s; every thread:\n"
                      << window.table();
            // A window that meets both bounds ends the search; of the others, the one
            // nearest to them is kept for the failure's message.
            const bool meets = wakes <= enough && excess == 0;
            if (best.wakes < 0 || meets ||
                wakes + std::int64_t(excess) < best.wakes + std::int64_t(best_excess)) {
                best = {wakes, window.lines, window};
                best_excess = excess;
            }
        }
        EXPECT_TRUE(peer_->command("keep-alive 400"));
        return best;
    }

    // The display thread's wake-ups in `threads`; -1 when it was not there.
    static std::int64_t x_thread_wakes(const ::Tesselink::Testing::IdleWindow& threads) {
        for (const auto& thread : threads.threads)
            if (thread.name == "tl-x11") return static_cast<std::int64_t>(thread.voluntary);
        return -1;
    }
    static std::int64_t x_thread_wakes(const IdleWindow& idle) {
        return x_thread_wakes(idle.threads);
    }
    // How far the display thread of a window is beyond `most` wake-ups and beyond
    // the main thread's: a preempted lock holder makes it wait now and then on a
    // loaded machine, so the bound chooses among the windows too.
    static Beyond x_thread_beyond(std::int64_t most, std::int64_t stray) {
        return [most, stray](const ::Tesselink::Testing::IdleWindow& window) -> std::uint64_t {
            const std::int64_t wakes = x_thread_wakes(window);
            const std::int64_t main =
                window.threads.empty()
                    ? 0
                    : static_cast<std::int64_t>(window.threads.front().voluntary);
            const std::int64_t over =
                std::max<std::int64_t>({0, wakes - most, wakes - (main + stray)});
            return static_cast<std::uint64_t>(over);
        };
    }
    // Once nothing moves any more, no thread but the main one, which reads the
    // front end's lines, wakes at all.
    void expect_everything_sleeps(const char* what) {
        SCOPED_TRACE(what);
        ::Tesselink::Testing::IdleRule others;
        others.unchecked = {kMainThread};
        const IdleWindow idle = idle_window(3, 6, others);
        ASSERT_GE(idle.wakes, 0);
        // One wake-up per line, and one for a reply the backend flushed late.
        EXPECT_LE(idle.wakes, idle.lines + 1) << "nothing asks for a timer";
        EXPECT_EQ(::Tesselink::Testing::idle_excess(idle.threads, others), 0u)
            << idle.threads.table();
    }

    std::unique_ptr<FrontEndPeerProcess> host_;
    std::unique_ptr<FrontEndPeerProcess> peer_;
    std::string generation_;
};

// Most of the 20 × 20 widget shows the cell; its edges may blend.
constexpr int kCellPixels = 200;

TEST_F(MotionEndToEnd, TypingChangesTheToolbarCellAsTheRulesSay) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_GT(wait_for_colour(Present::kToolbarTitle, rgb(kCells[0]), kCellPixels,
                              "motion-toolbar-idle.png")
                  .count,
              0)
        << "the idle cell before any key";
    // Keys no rule names leave the cell as it was.
    (void)type(*peer_, generation_, "nih");
    ASSERT_GT(
        wait_for_colour(Present::kCandidateTitle, kHeroIdleRgb, 20, "motion-candidate-nih.png")
            .count,
        0);
    EXPECT_GE(colour_now(Present::kToolbarTitle, rgb(kCells[0])), kCellPixels);
    EXPECT_EQ(colour_now(Present::kToolbarTitle, rgb(kCells[1])), 0);
    // The rule's key enters "typed", whose cell replaces the idle one.
    (void)tap(*peer_, generation_, 'a');
    EXPECT_GT(wait_for_colour(Present::kToolbarTitle, rgb(kCells[1]), kCellPixels,
                              "motion-toolbar-typed.png")
                  .count,
              0);
    EXPECT_EQ(colour_now(Present::kToolbarTitle, rgb(kCells[0])), 0);
    stop();
}

TEST_F(MotionEndToEnd, AClickOnASceneActorEntersItsState) {
    ASSERT_NO_FATAL_FAILURE(start());
    (void)type(*peer_, generation_, "ni");
    const Found hero = wait_for_colour(Present::kCandidateTitle, kHeroIdleRgb, 20,
                                       "motion-candidate-before-click.png");
    ASSERT_GT(hero.count, 0) << "the scene's actor shows in the candidate window";
    EXPECT_EQ(colour_now(Present::kCandidateTitle, kHeroWaveRgb), 0);
    // A click lands on the frame on screen, and one the host has replaced meanwhile is
    // refused, as a click on candidates that changed under the pointer must be. Frames
    // may still follow the keys (candidate refills), so the click is made again until
    // the state it enters shows; entering "wave" twice is entering it once.
    bool entered = false;
    for (int attempt = 0; attempt < 5 && !entered; ++attempt) {
        ASSERT_EQ(Peers::run_program({"xdotool", "mousemove", "--sync", std::to_string(hero.x),
                                      std::to_string(hero.y), "click", "1"}),
                  0);
        entered = ping_until(
            *peer_, [&] { return colour_now(Present::kCandidateTitle, kHeroWaveRgb) >= 20; },
            ::Tesselink::Testing::scaled_deadline(std::chrono::seconds(4)));
    }
    EXPECT_TRUE(entered) << "no click entered the actor's state";
    // "wave" shows on both surfaces: the actor's own look and the toolbar's cell.
    EXPECT_GT(wait_for_colour(Present::kCandidateTitle, kHeroWaveRgb, 20,
                              "motion-candidate-after-click.png")
                  .count,
              0);
    EXPECT_GT(wait_for_colour(Present::kToolbarTitle, rgb(kCells[2]), kCellPixels,
                              "motion-toolbar-wave.png")
                  .count,
              0);
    EXPECT_TRUE(shown(Present::kCandidateTitle)) << "the click chose no candidate";
    stop();
}

// A scene whose actor moves: the candidate window shows it in new places, and the
// loop and the display thread wake for the scene's frames (one each 16 ms at most
// while a node moves), once each; no other thread wakes for them. A loaded machine
// draws fewer of them, as it should: from below only new frames are asked for, the
// rate is the moving-scene benchmark's. Once the window hides, nothing wakes.
TEST_F(MotionEndToEnd, AMovingSceneShowsNewFramesAndWakesOnlyForThem) {
    ASSERT_NO_FATAL_FAILURE(start(false, true));
    (void)type(*peer_, generation_, "ni");
    const Found first = wait_for_colour(Present::kCandidateTitle, kHeroIdleRgb, 20,
                                        "motion-candidate-moving-first.png");
    ASSERT_GT(first.count, 0) << "the moving actor shows in the candidate window";
    // The actor shown at least 5 pixels away from `from`; where.
    const auto moved_from = [&](const Found& from) {
        Found seen;
        EXPECT_TRUE(ping_until(*peer_,
                               [&] {
                                   const auto window = shown(Present::kCandidateTitle);
                                   const auto pixels =
                                       window ? window_pixels(*window) : std::nullopt;
                                   if (!pixels) return false;
                                   seen = find(*pixels, *window, kHeroIdleRgb);
                                   return seen.count > 0 && std::abs(seen.x - from.x) >= 5;
                               }))
            << "the actor stayed at x " << from.x;
        return seen;
    };
    const Found later = moved_from(first);

    constexpr int kFrames = 5000 / 16;
    constexpr int kStray = 2;
    ::Tesselink::Testing::IdleRule others;
    others.unchecked = {kMainThread, "tl-x11"};
    const IdleWindow idle =
        idle_window(3, 5 + kFrames + kStray, others, x_thread_beyond(kFrames + kStray, kStray));
    ASSERT_GE(idle.wakes, 0);
    RecordProperty("moving_scene_wakes_in_5s", static_cast<int>(idle.wakes));
    EXPECT_GT(idle.wakes, idle.lines) << "the loop wakes for the scene's frames";
    EXPECT_LE(idle.wakes, idle.lines + kFrames + kStray) << "one wake-up per frame at most";
    EXPECT_EQ(::Tesselink::Testing::idle_excess(idle.threads, others), 0u) << idle.threads.table();
    // The display thread draws each frame the loop made on the wake that brought it:
    // neither a round trip per picture nor a full socket puts it to sleep again.
    const std::int64_t x_wakes = x_thread_wakes(idle);
    RecordProperty("moving_scene_x_thread_wakes_in_5s", static_cast<int>(x_wakes));
    EXPECT_GE(x_wakes, 1) << "the display thread draws the frames";
    EXPECT_LE(x_wakes, kFrames + kStray) << idle.threads.table();
    EXPECT_LE(x_wakes, idle.wakes + kStray) << "never more often than the loop";
    // And they reach the screen: the actor moves on from where it was.
    (void)moved_from(later);

    (void)tap(*peer_, generation_, kEscape);
    ASSERT_TRUE(ping_until(*peer_, [&] { return !shown(Present::kCandidateTitle).has_value(); }));
    expect_everything_sleeps("the candidate window hidden");
    stop();
}

TEST_F(MotionEndToEnd, AStillSkinWakesTheIdleLoopOnlyForTheFrontEndsLines) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_GT(wait_for_colour(Present::kToolbarTitle, rgb(kCells[0]), kCellPixels,
                              "motion-toolbar-still.png")
                  .count,
              0);
    // No thread but the main one, which reads the lines, wakes at all.
    ::Tesselink::Testing::IdleRule others;
    others.unchecked = {kMainThread};
    const IdleWindow idle = idle_window(3, 6, others);
    ASSERT_GE(idle.wakes, 0);
    RecordProperty("still_skin_wakes_in_5s", static_cast<int>(idle.wakes));
    // One wake-up per line, and one for a reply the backend flushed late.
    EXPECT_LE(idle.wakes, idle.lines + 1) << "a still skin asks for no timer";
    EXPECT_EQ(::Tesselink::Testing::idle_excess(idle.threads, others), 0u) << idle.threads.table();
    stop();
}

// The figure of an animating skin's idle loop: its wake-ups in 5 s over the
// lines', printed and recorded beside the frames the animation asked for, and
// bounded by them.
TEST_F(MotionEndToEnd, AnAnimatedSkinTurnsItsCellOnTheLoopsOwnTimer) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    // The idle cell turns between its two colours every 50 ms.
    ASSERT_GT(wait_for_colour(Present::kToolbarTitle, rgb(kCells[0]), kCellPixels,
                              "motion-toolbar-animated-first.png")
                  .count,
              0);
    ASSERT_GT(wait_for_colour(Present::kToolbarTitle, rgb(kCells[2]), kCellPixels,
                              "motion-toolbar-animated-second.png")
                  .count,
              0);
    constexpr int kFrames = 5000 / 50;
    // Beside the lines and the frames: one for a reply the backend flushed late,
    // one for the display watchdog's check after the drawing that came before.
    constexpr int kStray = 2;
    // Beside the main loop, only the display thread draws the frames; no other
    // thread wakes for them.
    ::Tesselink::Testing::IdleRule others;
    others.unchecked = {kMainThread, "tl-x11"};
    const IdleWindow idle =
        idle_window(3, 5 + kFrames + kStray, others, x_thread_beyond(kFrames + kStray, kStray));
    ASSERT_GE(idle.wakes, 0);
    RecordProperty("animated_skin_wakes_in_5s", static_cast<int>(idle.wakes));
    RecordProperty("animated_skin_frames_in_5s", kFrames);
    // From below only new frames: a loaded machine may draw fewer than the animation asks.
    EXPECT_GT(idle.wakes, idle.lines) << "the loop wakes for the animation's frames";
    // A frame wakes the loop once, on its own timer: the new picture's reports
    // and the drawing's guards bring it round no more.
    EXPECT_LE(idle.wakes, idle.lines + kFrames + kStray) << "one wake-up per frame at most";
    EXPECT_EQ(::Tesselink::Testing::idle_excess(idle.threads, others), 0u) << idle.threads.table();
    // The display thread draws each frame on the wake that brought it.
    const std::int64_t x_wakes = x_thread_wakes(idle);
    RecordProperty("animated_skin_x_thread_wakes_in_5s", static_cast<int>(x_wakes));
    EXPECT_GE(x_wakes, 1) << "the display thread draws the frames";
    EXPECT_LE(x_wakes, kFrames + kStray) << idle.threads.table();
    EXPECT_LE(x_wakes, idle.wakes + kStray) << "never more often than the loop";
    stop();
}

// An animation that plays a few times and ends: once it has, no thread wakes for it.
TEST_F(MotionEndToEnd, AnAnimationThatHasEndedWakesNoThread) {
    ASSERT_NO_FATAL_FAILURE(start(true, false, 3));
    ASSERT_TRUE(ping_until(*peer_, [&] { return shown(Present::kToolbarTitle).has_value(); }));
    expect_everything_sleeps("the animation ended");
    stop();
}

}  // namespace
}  // namespace Tesselink::Linux
