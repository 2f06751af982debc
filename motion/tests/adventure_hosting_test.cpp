/*
 * Tests how NativeHostMotion starts an adventure game, feeds it time and input, and delivers the
 * results of its storage work. A prepared skin generation is built in memory and activated on a
 * temporary directory. Storage work runs on a serial worker, which signals a CountingWake; the
 * test then calls run_pending with a time of its own choosing, and that call hands the result to
 * the game. Time is therefore a plain number, and real waiting happens only for the worker.
 * Teardown destroys the motion before draining the worker, so that nothing still writes when the
 * directory is removed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "adventure/content.h"
#include "adventure/game.h"
#include "adventure/tests/support/content_generator.h"
#include "adventure/tests/support/game_access.h"
#include "common/native_serial_worker.h"
#include "motion/native_host_motion.h"
#include "motion/prepared_motion_resources.h"
#include "skin/native_skin_motion_frame.h"
#include "skin/native_skin_wake.h"
#include "skin/prepared_native_skin_generation.h"
#include "tests/peers/forked_holder.h"
#include "tests/support/disk_faults.h"

namespace Tesselink::Linux {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Two different ids of 32 hexadecimal digits, the form that is accepted as the name of a progress
// folder.
constexpr char kGuidA[] = "0123456789abcdef0123456789abcdef";
constexpr char kGuidB[] = "fedcba9876543210fedcba9876543210";
// Upper bound for one wait on the worker. A passing wait ends as soon as its event comes, so the
// full 20 s are spent only when something hangs.
constexpr auto kLongWait = 20s;

// Counts the wake-ups and lets a test wait for the next one.
class CountingWake final : public NativeSkinWake {
public:
    bool wake() noexcept override {
        const std::lock_guard lock(mutex_);
        // The count changes under the same mutex that wait_for holds while it tests its condition,
        // so a wake from the worker's thread cannot slip between that test and the sleep.
        ++count_;
        changed_.notify_all();
        return true;
    }
    int count() {
        const std::lock_guard lock(mutex_);
        return count_;
    }
    // The argument is a total since construction, not a number of further wakes: wait_for(2)
    // returns at once when two have already come. The result is false when the total is not
    // reached within kLongWait.
    bool wait_for(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kLongWait, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Runs each storage result as it is delivered until `done` holds.
template <typename Done>
bool deliver_until(CountingWake& wake, const std::vector<NativeHostMotion*>& motions,
                   std::uint64_t now, Done done) {
    for (int turn = 0; turn < 50 && !done(); ++turn) {
        // Read before the pending results run: a wake that arrives during run_pending then already
        // satisfies seen + 1, and the next turn starts without sleeping through it.
        const int seen = wake.count();
        for (NativeHostMotion* motion : motions) motion->run_pending(now);
        if (done()) break;
        if (!wake.wait_for(seen + 1)) return false;
    }
    return done();
}

// Runs every task the worker had before it, then returns.
void drain(Ohos::NativeSerialWorker& worker) {
    std::promise<void> done;
    auto future = done.get_future();
    ASSERT_TRUE(worker.post([&] { done.set_value(); }));
    ASSERT_EQ(future.wait_for(kLongWait), std::future_status::ready);
}

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp writes the generated name over the X characters, so the pattern has to be a
        // modifiable string of its own.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tesselink-hosting-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The overload with an error code does not throw for a file system error, which matters in
        // a destructor: a leftover file must not end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// Switches for leaving out or spoiling one ingredient of a skin at a time. The defaults give a
// skin whose game starts. The guid comes first so that {kGuidA} alone selects a skin by its id.
struct SkinOptions {
    std::string guid = kGuidA;
    bool content = true;
    bool scene = true;
    bool refuse_content = false;
    std::string content_sha256{};  // the descriptor's digest of the content; empty: none
};

// A prepared generation whose toolbar carries the adventure's two controls.
PreparedNativeSkinGeneration adventure_generation(const SkinOptions& options = {}) {
    auto definition = std::make_shared<Motion::Definition>();
    definition->initial_state = "idle";
    definition->states = {{"idle", 0}};
    // One toolbar layer for each of the two control ids. The frame tests later look the layers up
    // by this same pair of surface name and control id.
    for (const std::int32_t control : {Adventure::kActorLayer, Adventure::kSceneryLayer}) {
        Motion::Layer layer;
        layer.surface = "toolbar";
        layer.control_id = control;
        definition->layers.push_back(layer);
    }
    auto generated = Adventure::Fixtures::generate_content();
    // Puts a text in place of the characters, so the document is present but the game does not
    // accept it. That differs from `content` being false, where no document is set at all.
    if (options.refuse_content) generated.document["characters"] = "none";
    if (!options.content_sha256.empty())
        definition->adventure = Adventure::ContentReference{1, options.content_sha256};
    auto resources = std::make_shared<PreparedMotionResources>();
    resources->compiled = definition;
    if (options.content) resources->adventure_content = generated.document;
    if (options.scene) resources->adventure_scene = generated.scene;
    auto skin = std::make_shared<PreparedNativeSkin>();
    skin->source.guid = options.guid;
    // The definition, the resources and the skin are held through shared pointers, so the returned
    // generation keeps them alive after this function ends.
    PreparedNativeSkinGeneration prepared;
    prepared.skin = skin;
    prepared.configuration.window_kind = 0;
    prepared.motion = resources;
    return prepared;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A host motion running an adventure whose first load has been delivered and
// which the toolbar shows.
struct Hosted {
    // Declared first and therefore destroyed last: the directory goes after the motion and the
    // worker have been released.
    TempDir data;
    // Starts out null and is passed to activate_adventure by reference, which fills it in when a
    // game starts. It stays null when the caller's skin gives no game.
    std::shared_ptr<Ohos::NativeSerialWorker> worker;
    std::shared_ptr<CountingWake> wake = std::make_shared<CountingWake>();
    std::uint64_t now = 1000;
    std::unique_ptr<NativeHostMotion> motion;

    explicit Hosted(const SkinOptions& options = {}, bool show = true) {
        motion = std::make_unique<NativeHostMotion>(adventure_generation(options), 1, now);
        motion->activate_adventure(data.path, worker, wake);
        // Without a game no load is queued and no wake would come, so waiting here would last the
        // whole 20 s.
        if (!motion->adventure_game()) return;
        EXPECT_TRUE(wake->wait_for(1));
        // The wake only announces the first load's result; the game counts as loaded after this
        // call has run it on the test's thread. `now` stays 1000, so no playing time passes.
        motion->run_pending(now);
        if (show) motion->set_surface_visibility(false, true);
    }
    ~Hosted() {
        // The motion goes first so that it can queue nothing more, then the worker runs dry. In
        // the other order work could still reach the directory while it is being removed.
        motion.reset();
        if (worker) drain(*worker);
    }
    // A reference into the live game, not a copy: tests set countdowns through it and read play_ms
    // again after later steps. It needs a started game.
    auto& state() { return Adventure::GameAccess::of(*motion->adventure_game()); }
    // Waits for the next storage result and runs it.
    void deliver() {
        ASSERT_TRUE(wake->wait_for(wake->count() + 1));
        motion->run_pending(now);
    }
};

TEST(AdventureHosting, ActivationStartsTheGameOnceWithAWorkerOfItsOwn) {
    Hosted hosted;
    const auto game = hosted.motion->adventure_game();
    ASSERT_TRUE(game);
    ASSERT_TRUE(hosted.worker);
    EXPECT_TRUE(game->loaded());
    EXPECT_TRUE(game->presented());

    // A second activation keeps the game, the worker and the directory.
    const auto worker = hosted.worker;
    // The second activation names another directory, and that one staying empty shows that the
    // running game did not move to it. With a null worker the pointer also stays null, so no
    // second worker is made for a game that already runs.
    TempDir other;
    hosted.motion->activate_adventure(other.path, hosted.worker, hosted.wake);
    EXPECT_EQ(hosted.motion->adventure_game(), game);
    EXPECT_EQ(hosted.worker, worker);
    std::shared_ptr<Ohos::NativeSerialWorker> empty;
    hosted.motion->activate_adventure(other.path, empty, hosted.wake);
    EXPECT_FALSE(empty);
    EXPECT_TRUE(std::filesystem::is_empty(other.path));
}

// Motion of another kind that offers a game through the seam.
class OfferedAdventure final : public NativeSkinMotionResources, public NativeSkinAdventureSource {
public:
    // Takes over the ingredients of an ordinary prepared motion. The content is dereferenced
    // without a test, so `from` must have been built with it, as adventure_generation does by
    // default.
    explicit OfferedAdventure(const PreparedMotionResources& from)
        : definition_(from.compiled),
          document_(*from.adventure_content),
          scene_(from.adventure_scene) {}
    std::uint64_t retained_bytes() const override { return 0; }
    std::map<const void*, std::uint64_t> referenced_resources() const override { return {}; }
    std::shared_ptr<const Motion::Definition> definition() const override { return definition_; }
    bool carries_adventure_content() const override { return true; }
    // This is how the host finds the game's document and scene without knowing the concrete class.
    // The object is its own source, so the returned pointer is valid as long as the resources are.
    const NativeSkinAdventureSource* adventure_source() const override { return this; }
    const nlohmann::json& adventure_document() const override { return document_; }
    std::shared_ptr<const Scene::Definition> adventure_definition() const override {
        return scene_;
    }

private:
    std::shared_ptr<const Motion::Definition> definition_;
    nlohmann::json document_;
    std::shared_ptr<const Scene::Definition> scene_;
};

TEST(AdventureHosting, AnyMotionOfferingAGameThroughTheSeamStartsIt) {
    PreparedNativeSkinGeneration prepared = adventure_generation();
    // The cast holds because adventure_generation stored exactly this type. The reference points
    // into the object that prepared.motion owns, so the next statement reads it for the last time:
    // the new object is complete before the assignment lets the old one go.
    const auto& made = static_cast<const PreparedMotionResources&>(*prepared.motion);
    prepared.motion = std::make_shared<OfferedAdventure>(made);
    TempDir data;
    std::shared_ptr<Ohos::NativeSerialWorker> worker;
    const auto wake = std::make_shared<CountingWake>();
    auto motion = std::make_unique<NativeHostMotion>(std::move(prepared), 1, 1000);
    motion->activate_adventure(data.path, worker, wake);
    ASSERT_TRUE(motion->adventure_game());
    EXPECT_TRUE(wake->wait_for(1));
    motion->run_pending(1000);
    EXPECT_TRUE(motion->adventure_game()->loaded());
    motion.reset();
    drain(*worker);
}

// Each case takes away or spoils one requirement and leaves the rest in order, so a game that
// starts points at the requirement in its trace. No game also means no deadline and no file in the
// temporary directory.
TEST(AdventureHosting, WithoutWhatItNeedsNoGameStarts) {
    struct Case {
        const char* name;
        SkinOptions skin;
        bool wake;
        std::filesystem::path directory;  // empty: the temporary directory
    };
    SkinOptions no_content;
    no_content.content = false;
    SkinOptions no_scene;
    no_scene.scene = false;
    SkinOptions refused;
    refused.refuse_content = true;
    SkinOptions no_id;
    no_id.guid = "";
    SkinOptions bad_id;
    // Six characters of path and 26 hexadecimal digits make 32, the length of a real id. Only a
    // check of the characters can refuse it, and used as a folder name it would lead out of the
    // data directory.
    bad_id.guid = "../../0123456789abcdef0123456789";
    const Case cases[] = {
        {"no wake", {}, false, {}},
        {"a relative directory", {}, true, "relative/data"},
        {"no adventure content", no_content, true, {}},
        {"no adventure scene", no_scene, true, {}},
        {"content the game refuses", refused, true, {}},
        {"no skin id nor content digest", no_id, true, {}},
        {"a skin id that is no GUID", bad_id, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        std::shared_ptr<Ohos::NativeSerialWorker> worker;
        const auto wake = c.wake ? std::make_shared<CountingWake>() : nullptr;
        NativeHostMotion motion(adventure_generation(c.skin), 1, 0);
        motion.activate_adventure(c.directory.empty() ? data.path : c.directory, worker, wake);
        EXPECT_FALSE(motion.adventure_game());
        EXPECT_FALSE(motion.next_deadline());
        // A refused activation may or may not have made a worker. If it did, its tasks finish
        // first, so that a file they wrote would show up in the check below.
        if (worker) drain(*worker);
        EXPECT_TRUE(std::filesystem::is_empty(data.path));
    }
}

TEST(AdventureHosting, ToolbarControlsDrawTheTwoLayersOfTheGame) {
    Hosted hosted;
    const auto frame = hosted.motion->frame();
    // A missing layer or a layer without a scene counts as not having the actor, so the lambda can
    // be called before anything is known about the frame.
    const auto has_actor = [](const Motion::LayerFrame* layer, const char* actor) {
        if (layer == nullptr || !layer->scene) return false;
        for (const auto& node : layer->scene->nodes) {
            if (node.actor == actor) return true;
        }
        return false;
    };
    const Motion::LayerFrame* actors = frame->layer("toolbar", Adventure::kActorLayer);
    const Motion::LayerFrame* land = frame->layer("toolbar", Adventure::kSceneryLayer);
    ASSERT_NE(actors, nullptr);
    ASSERT_NE(land, nullptr);
    EXPECT_TRUE(actors->shown);
    EXPECT_TRUE(land->shown);
    EXPECT_TRUE(has_actor(actors, "rabbitTraveler"));
    // The two controls must divide the scene between them: the ground belongs to the scenery layer
    // and would be drawn twice if the actor layer carried it too.
    EXPECT_FALSE(has_actor(actors, "ground0"));
    EXPECT_TRUE(has_actor(land, "ground0"));
    EXPECT_DOUBLE_EQ(actors->scene->width, 1200);

    // Without the toolbar the game is no longer shown and stops asking for steps.
    hosted.motion->set_surface_visibility(false, false);
    EXPECT_FALSE(hosted.motion->adventure_game()->presented());
    EXPECT_FALSE(hosted.motion->next_deadline());
}

TEST(AdventureHosting, StepsEvery33MillisecondsAndHandsAStallOverAsOneSecond) {
    Hosted hosted;
    ASSERT_TRUE(hosted.motion->adventure_game());
    // Showing the game at 1000 makes its first step due at 1033. The host only reports this time;
    // nothing happens until run_pending is called at or after it.
    EXPECT_EQ(hosted.motion->next_deadline(), hosted.now + 33);
    const std::int64_t start = hosted.state().journey.play_ms;

    struct Step {
        std::uint64_t at;
        std::int64_t played;  // play_ms since the start
        std::uint64_t next;
    };
    // A step takes all the time since the previous one, up to 1000 ms, and the next is due 33 ms
    // after the call rather than after the old deadline. At 1100 the step is 1100 - 1033 = 67 ms,
    // which makes 100 in all, and the next is due at 1133. At 6100 the elapsed 5000 ms count as
    // 1000, which makes 1100.
    const Step steps[] = {
        {1010, 0, 1033},                         // before the deadline nothing steps
        {1033, 33, 1066},                        // on it: 33 ms
        {1100, 100, 1133},  {6100, 1100, 6133},  // a 5 s stall: 1000 ms once
        {6120, 1100, 6133},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at);
        hosted.motion->run_pending(s.at);
        EXPECT_EQ(hosted.state().journey.play_ms - start, s.played);
        EXPECT_EQ(hosted.motion->next_deadline(), s.next);
    }
}

// The idle toolbar: the party standing still steps on but asks for no new
// frame; hidden, the game takes no steps at all.
TEST(AdventureHosting, AStandingPartyAsksForNoFrameAndAHiddenGameForNoSteps) {
    Hosted hosted;
    ASSERT_TRUE(hosted.motion->adventure_game());
    auto& s = hosted.state();
    // Moves the timed events out of reach, since a new spawn, cloud or bird would change the
    // picture of a party that stands still. The frame taken next is the one that frame_changed()
    // is later measured against.
    s.journey.spawn_countdown_ms = s.journey.cloud_countdown_ms = s.journey.bird_countdown_ms =
        1000000000;
    (void)hosted.motion->frame();
    const std::int64_t start = s.journey.play_ms;
    // The calls fall exactly on the deadlines: 90 of them, from 1033 to 3970, of 33 ms each. That
    // gives 2970 ms of play, hence the limit of 2900 below.
    for (std::uint64_t at = 1033; at <= 4000; at += 33) hosted.motion->run_pending(at);
    EXPECT_GT(s.journey.play_ms - start, 2900) << "the game still steps";
    EXPECT_FALSE(hosted.motion->frame_changed());

    hosted.motion->post_input("key", "a");
    hosted.motion->flush_input();
    // The last step was at 3970 and the next is due at 4003, so this call does step and the key
    // typed before it takes effect in the land.
    hosted.motion->run_pending(4033);
    EXPECT_TRUE(hosted.motion->frame_changed()) << "walking moves the land";

    const auto game = hosted.motion->adventure_game();
    game->set_window_hidden(true);
    EXPECT_FALSE(hosted.motion->next_deadline());
    const std::int64_t hidden_at = s.journey.play_ms;
    // A time far past the old deadline: a hidden game must not step even when the host calls it
    // for some other reason.
    hosted.motion->run_pending(9000);
    EXPECT_EQ(s.journey.play_ms, hidden_at);
    game->set_window_hidden(false);
    // The deadline counts from the host's last call at 9000. The time spent hidden is not owed to
    // the game, so no catch-up step follows.
    EXPECT_EQ(hosted.motion->next_deadline(), 9000u + 33u);
}

TEST(AdventureHosting, TypedKeysWalkThePartyAndMoveTheGround) {
    Hosted hosted;
    // Keeps a spawn out of the single step that is measured.
    hosted.state().journey.spawn_countdown_ms = 1000000000;
    // Takes a fresh frame at each call, because the ground's left edge is read from the evaluated
    // node and not from the game's state. A frame without the ground fails the test and yields 0.
    const auto ground_x = [&] {
        const auto frame = hosted.motion->frame();
        for (const auto& node : frame->layer("toolbar", Adventure::kSceneryLayer)->scene->nodes) {
            if (node.actor == "ground0") return node.values[Scene::kX0];
        }
        ADD_FAILURE() << "no ground";
        return 0.0;
    };
    const double before = ground_x();
    hosted.motion->post_input("key", "a");
    hosted.motion->flush_input();
    // Flushing alone brings the key to the game; the ground moves only with the step that follows.
    EXPECT_TRUE(hosted.motion->adventure_game()->is_playing());
    hosted.motion->run_pending(1033);
    // The ground covers the scene's 1200 units in 14000 ms, so one 33 ms step moves it 33 / 14000
    // * 1200, about 2.83 units, to the right.
    EXPECT_NEAR(ground_x() - before, 33.0 / 14000 * 1200, 1e-9);
}

TEST(AdventureHosting, AnimatingOffClearsTheStepWhileDeliveredResultsStillRun) {
    Hosted hosted;
    const auto game = hosted.motion->adventure_game();
    game->set_panel_position("journey", 5, 6);  // queues a save
    hosted.motion->set_surface_visibility(false, false);
    EXPECT_FALSE(hosted.motion->next_deadline());
    const std::int64_t played = hosted.state().journey.play_ms;
    // Results are run at 9000, eight seconds after the last step. The save must complete although
    // the game is hidden, and those seconds must not appear as playing time.
    ASSERT_TRUE(deliver_until(*hosted.wake, {hosted.motion.get()}, 9000,
                              [&] { return game->save_state() == Adventure::kSaveSaved; }));
    EXPECT_EQ(hosted.state().journey.play_ms, played);
    EXPECT_FALSE(hosted.motion->next_deadline());
}

TEST(AdventureHosting, ResultsPostedAfterTheHostWentAreDropped) {
    TempDir data;
    std::shared_ptr<Ohos::NativeSerialWorker> worker = std::make_shared<Ohos::NativeSerialWorker>();
    const auto wake = std::make_shared<CountingWake>();
    // Hold the worker so that the first load is still queued when the host goes.
    std::promise<void> release;
    auto released = release.get_future().share();
    // The task waits on a copy of the shared future and occupies the serial worker, so the load
    // that activation queues stays behind it until the release.
    ASSERT_TRUE(worker->post([released] { released.wait(); }));
    std::weak_ptr<Adventure::Game> weak;
    {
        NativeHostMotion motion(adventure_generation(), 1, 0);
        motion.activate_adventure(data.path, worker, wake);
        // Held weakly so that the test does not itself keep the game alive past the motion.
        weak = motion.adventure_game();
        ASSERT_FALSE(weak.expired());
        EXPECT_FALSE(weak.lock()->loaded());
    }
    // Released only after the motion is gone. The queued load then meets a host that no longer
    // exists and must neither wake it nor mark the game as loaded.
    release.set_value();
    drain(*worker);
    EXPECT_EQ(wake->count(), 0);
    // Whether the game object is already gone is left open; if something still holds it, it has to
    // be closed.
    if (const auto game = weak.lock()) {
        EXPECT_TRUE(game->closed());
        EXPECT_FALSE(game->loaded());
    }
}

TEST(AdventureHosting, HooksReachTheGameOnlyWhileItLives) {
    auto generated = Adventure::Fixtures::generate_content();
    auto game = Adventure::Game::create(generated.document, generated.scene, nullptr, {}, 1);
    ASSERT_TRUE(game->content_ok());
    int owner = 0;
    // The address of `owner` serves only as the identity of a surface; its value is not used.
    const auto hooks = adventure_hooks(game, &owner);
    // The first flag makes the game presented, the second decides whether this owner is among its
    // active surfaces. A surface can thus show the game without counting as active.
    hooks.presence(true, false);
    EXPECT_TRUE(game->presented());
    EXPECT_EQ(game->active_surfaces().count(&owner), 0u);
    hooks.presence(true, true);
    EXPECT_EQ(game->active_surfaces().count(&owner), 1u);
    hooks.input("key", "a", 0);
    EXPECT_TRUE(game->is_playing());
    for (const std::int32_t control : {Adventure::kActorLayer, Adventure::kSceneryLayer}) {
        SCOPED_TRACE(control);
        const Motion::LayerFrame frame = hooks.frame(control, true);
        EXPECT_TRUE(frame.shown);
        ASSERT_TRUE(frame.scene);
        EXPECT_FALSE(frame.scene->nodes.empty());
    }
    // Another control of the toolbar is none of the game's.
    EXPECT_FALSE(hooks.frame(12, true).shown);

    // Drops the test's only strong reference. The hooks must not keep the game alive: from here
    // they return empty frames, and the last two calls pass simply by returning.
    game.reset();
    for (const std::int32_t control : {Adventure::kActorLayer, Adventure::kSceneryLayer}) {
        SCOPED_TRACE(control);
        const Motion::LayerFrame frame = hooks.frame(control, true);
        EXPECT_FALSE(frame.shown);
        EXPECT_FALSE(frame.scene);
        EXPECT_TRUE(frame.media_key.empty());
    }
    hooks.presence(false, false);
    hooks.input("key", "a", 0);
}

// The lock held elsewhere at activation: the host keeps the game's retry on its
// own clock and asks the store again when it is due, until the lock is free;
// the wait and its end are written on stderr once each.
TEST(AdventureHosting, ALoadThatMeetsTheLockIsTriedAgainOnTheHostsClock) {
    TempDir data;
    const auto folder = data.path / "adventure" / kGuidA;
    std::filesystem::create_directories(folder);
    // The count of 40 marks this file: seeing it in the game's progress later proves that the load
    // read the disk and not a new start.
    std::ofstream(folder / "travel-party.json", std::ios::binary) << json{
        {"schemaVersion", 1},
        {"projectId", Adventure::kProjectId},
        {"defeatedMonsterCount", 40}}.dump();
    // The lock is taken without blocking, so a lock that cannot be had is reported through ready()
    // instead of hanging the test. The holder is set up before the game's worker exists, and its
    // lock is in place before the first load.
    Peers::ForkedHolder holder([lock = folder / "travel-party.lock"] {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_TRUE(holder.ready());
    std::shared_ptr<Ohos::NativeSerialWorker> worker;
    const auto wake = std::make_shared<CountingWake>();
    // Capturing starts before activation, because the first message is written when the first load
    // meets the lock.
    Testing::StderrCapture captured;
    std::uint64_t now = 1000;
    auto motion = std::make_unique<NativeHostMotion>(adventure_generation(), 1, now);
    motion->activate_adventure(data.path, worker, wake);
    const auto game = motion->adventure_game();
    ASSERT_TRUE(game);
    ASSERT_TRUE(wake->wait_for(1));
    motion->run_pending(now);
    ASSERT_TRUE(game->load_due());
    // Not shown, the game takes no steps: the retry is the only deadline.
    EXPECT_EQ(motion->next_deadline(), now + Adventure::kLoadRetryMs);
    // One millisecond early the retry must not be sent, nor may the call push it back: it stays
    // due at the time first set.
    motion->run_pending(now + Adventure::kLoadRetryMs - 1);
    EXPECT_EQ(motion->next_deadline(), now + Adventure::kLoadRetryMs);

    now += Adventure::kLoadRetryMs;
    motion->run_pending(now);
    EXPECT_FALSE(motion->next_deadline()) << "the next retry waits for this load's result";
    // Wakes are counted from the start: the first load gave one, this retry gives the second, and
    // the load after the lock is free the third.
    ASSERT_TRUE(wake->wait_for(2));
    motion->run_pending(now);
    EXPECT_TRUE(game->load_due());
    EXPECT_EQ(motion->next_deadline(), now + Adventure::kLoadRetryMs);

    // When the holding process ends, the system closes its file and with that frees the lock. The
    // retry that was already planned finds it free; nothing tells the game earlier.
    holder.kill_and_reap();
    now += Adventure::kLoadRetryMs;
    motion->run_pending(now);
    ASSERT_TRUE(wake->wait_for(3));
    motion->run_pending(now);
    EXPECT_FALSE(game->load_due());
    EXPECT_EQ(game->progress()["defeatedMonsterCount"], 40);
    EXPECT_FALSE(motion->next_deadline());
    motion.reset();
    drain(*worker);

    const std::string file = (folder / "travel-party.json").string();
    // Two loads met the lock, yet the waiting is reported once; the third load adds the line that
    // ends it. Other output on stderr is filtered out by the prefix.
    EXPECT_EQ(
        Testing::starting_with(captured.lines(), "adventure: "),
        (std::vector<std::string>{"adventure: cannot load saved progress yet, playing on "
                                  "unsaved and trying again every 3 s: " +
                                      file + " (locked by another process)",
                                  "adventure: loaded saved progress after waiting: " + file}));
}

TEST(AdventureHosting, EverySkinKeepsItsProgressInItsOwnFolder) {
    TempDir data;
    std::shared_ptr<Ohos::NativeSerialWorker> worker;
    const auto wake = std::make_shared<CountingWake>();
    // Both motions share one directory, one worker and one wake. The first activation makes the
    // worker and the second receives it, so only the skins' ids can keep the files apart.
    NativeHostMotion a(adventure_generation({kGuidA}), 1, 0);
    NativeHostMotion b(adventure_generation({kGuidB}), 2, 0);
    a.activate_adventure(data.path, worker, wake);
    b.activate_adventure(data.path, worker, wake);
    ASSERT_TRUE(a.adventure_game());
    ASSERT_TRUE(b.adventure_game());
    // One load result for each motion. The shared wake does not tell whose result came, so both
    // motions are run after two wakes.
    ASSERT_TRUE(wake->wait_for(2));
    a.run_pending(0);
    b.run_pending(0);
    a.adventure_game()->set_panel_position("journey", 11, 12);
    b.adventure_game()->set_panel_position("journey", 21, 22);
    ASSERT_TRUE(deliver_until(*wake, {&a, &b}, 0, [&] {
        return a.adventure_game()->save_state() == Adventure::kSaveSaved &&
               b.adventure_game()->save_state() == Adventure::kSaveSaved;
    }));

    const auto file_a = data.path / "adventure" / kGuidA / "travel-party.json";
    const auto file_b = data.path / "adventure" / kGuidB / "travel-party.json";
    EXPECT_FALSE(std::filesystem::exists(data.path / "travel-party.json"));
    for (const auto& [file, x] : {std::pair{file_a, 11}, std::pair{file_b, 21}}) {
        SCOPED_TRACE(file.string());
        // The word struct is needed because a function of the same name exists. The mode is masked
        // to its permission bits, and the progress must be readable and writable by its owner
        // alone.
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600);
        const json saved = json::parse(read_file(file));
        // A missing path gives a null value here instead of an exception, so a file without the
        // layout fails the comparison and the trace names it.
        EXPECT_EQ(saved.value("/layout/journey/x"_json_pointer, json()), x);
    }
    drain(*worker);
}

// A skin without a GUID of 32 hexadecimal digits keeps its progress under its
// content's digest; with neither it has no home of its own and no game starts.
TEST(AdventureHosting, ASkinWithoutAGuidKeepsItsProgressUnderItsContentsDigest) {
    const std::string digest(64, 'c');
    struct Case {
        const char* name;
        std::string guid;
        std::string content_sha256;
        std::string folder;  // empty: no game
    };
    // The z case has the right length but the wrong characters, the a case the right characters
    // but only 31 of them; both fall back to the digest. The digest must be complete as well: with
    // 63 digits it is no name either, and no game starts.
    const Case cases[] = {
        {"no GUID", "", digest, digest},
        {"a GUID that is not hexadecimal", std::string(32, 'z'), digest, digest},
        {"a GUID one digit short", std::string(31, 'a'), digest, digest},
        {"neither", "", "", ""},
        {"a digest one digit short", "", std::string(63, 'c'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        std::shared_ptr<Ohos::NativeSerialWorker> worker;
        const auto wake = std::make_shared<CountingWake>();
        SkinOptions options;
        options.guid = c.guid;
        options.content_sha256 = c.content_sha256;
        NativeHostMotion motion(adventure_generation(options), 1, 0);
        motion.activate_adventure(data.path, worker, wake);
        // These cases stop here, since the worker may still be null and there is no save to wait
        // for.
        if (c.folder.empty()) {
            EXPECT_FALSE(motion.adventure_game());
            EXPECT_FALSE(std::filesystem::exists(data.path / "adventure"));
            continue;
        }
        ASSERT_TRUE(motion.adventure_game());
        ASSERT_TRUE(wake->wait_for(1));
        motion.run_pending(0);
        motion.adventure_game()->set_panel_position("journey", 31, 32);
        ASSERT_TRUE(deliver_until(*wake, {&motion}, 0, [&] {
            return motion.adventure_game()->save_state() == Adventure::kSaveSaved;
        }));
        // Collects all that lies in the folder rather than looking for the expected name, so a
        // second folder made from the refused id would fail the test too.
        std::vector<std::string> folders;
        for (const auto& entry : std::filesystem::directory_iterator(data.path / "adventure"))
            folders.push_back(entry.path().filename().string());
        EXPECT_EQ(folders, std::vector<std::string>{c.folder});
        const json saved =
            json::parse(read_file(data.path / "adventure" / c.folder / "travel-party.json"));
        EXPECT_EQ(saved.value("/layout/journey/x"_json_pointer, json()), 31);
        drain(*worker);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
