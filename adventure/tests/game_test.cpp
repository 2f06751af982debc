#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adventure/content.h"
#include "adventure/game.h"
#include "adventure/progress_store.h"
#include "adventure/tests/support/content_generator.h"
#include "common/sha256.h"
#include "motion/progress_files.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Adventure {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A game over the real store and progress files in a fresh directory, with the
// worker and main-loop closures run by hand, and every callback recorded.
struct Rig {
    Testing::TempDir temp{"tesselink-game"};
    fs::path dir = temp.path() / "progress";
    std::deque<Store::Closure> worker;
    std::deque<Store::Closure> main;
    Fixtures::GeneratedContent content = Fixtures::generate_content();
    std::vector<Event> events;
    std::vector<std::string> save_states;  // the state at each SaveState event
    std::vector<bool> animating;
    std::shared_ptr<Game> game;

    std::shared_ptr<ProgressStorage> storage() {
        return Linux::make_progress_storage(
            dir, {[this](Store::Closure c) { worker.push_back(std::move(c)); },
                  [this](Store::Closure c) { main.push_back(std::move(c)); }});
    }
    Game::Callbacks callbacks() {
        Game::Callbacks c;
        c.event = [this](Event e) {
            events.push_back(e);
            if (e == Event::SaveState) save_states.push_back(game->save_state());
        };
        c.animating = [this](bool on) { animating.push_back(on); };
        return c;
    }
    void create(bool with_storage = true) {
        game = Game::create(content.document, content.scene, with_storage ? storage() : nullptr,
                            callbacks(), 7);
    }
    void drain() {
        while (!worker.empty() || !main.empty()) {
            for (auto* queue : {&worker, &main}) {
                while (!queue->empty()) {
                    auto task = std::move(queue->front());
                    queue->pop_front();
                    task();
                }
            }
        }
    }
    void clear_records() {
        events.clear();
        save_states.clear();
        animating.clear();
    }
    fs::path document() const { return dir / "travel-party.json"; }
    json saved() const { return json::parse(get(document())); }
};

std::string valid_document(int scale_index) {
    return json{{"schemaVersion", 1}, {"projectId", kProjectId}, {"scaleIndex", scale_index}}
        .dump();
}

TEST(AdventureGame, WithoutStorageIsLoadedAndNeverSaves) {
    Rig rig;
    rig.create(false);
    ASSERT_TRUE(rig.game->content_ok());
    EXPECT_TRUE(rig.game->loaded());
    EXPECT_FALSE(rig.game->save_allowed());
    EXPECT_FALSE(rig.game->has_storage());
    EXPECT_TRUE(rig.game->set_scale_index(1));
    rig.game->save_now();
    EXPECT_EQ(rig.game->save_state(), kSaveIdle);
    EXPECT_EQ(rig.game->save_serial(), 0u);
    EXPECT_EQ(rig.events, (std::vector<Event>{Event::Changed, Event::Refresh}));
    EXPECT_TRUE(rig.worker.empty());
    EXPECT_FALSE(fs::exists(rig.dir));
}

TEST(AdventureGame, RefusedContentHasNoProgressAndNoLoad) {
    Rig rig;
    rig.content.document.erase("characters");
    rig.create();
    EXPECT_FALSE(rig.game->content_ok());
    EXPECT_TRUE(rig.game->progress().is_null());
    EXPECT_TRUE(rig.game->loaded());
    EXPECT_TRUE(rig.worker.empty());
}

TEST(AdventureGame, CreationDrawsTheThreeCountdownsInOrder) {
    Rig rig;
    std::uint32_t next = 0;
    const std::vector<std::uint32_t> draws = {0, 0xffffffffu, 0x80000000u};
    auto callbacks = rig.callbacks();
    // The scenery is laid out after the countdowns, from the draws that follow.
    callbacks.random = [&] { return next < draws.size() ? draws[next++] : 0u; };
    rig.game = Game::create(rig.content.document, rig.content.scene, nullptr, callbacks, 0);
    EXPECT_FALSE(rig.game->scenery().empty());
    EXPECT_EQ(rig.game->spawn_countdown_ms(), 8000);
    EXPECT_EQ(rig.game->cloud_countdown_ms(), 12000);
    EXPECT_EQ(rig.game->bird_countdown_ms(), 10000 + 110001 / 2);
    EXPECT_EQ(rig.game->workbench(), std::vector<std::string>(4));
}

TEST(AdventureGame, ChangesDuringTheFirstLoadAreSavedByTheFirstPersistAfterIt) {
    Rig rig;
    rig.create();
    EXPECT_FALSE(rig.game->loaded());
    EXPECT_TRUE(rig.game->set_scale_index(1));
    EXPECT_EQ(rig.game->save_state(), kSaveIdle);
    rig.drain();
    EXPECT_TRUE(rig.game->loaded());
    EXPECT_TRUE(rig.game->save_allowed());
    EXPECT_FALSE(fs::exists(rig.document()));

    rig.game->set_window_hidden(true);
    rig.drain();
    EXPECT_EQ(rig.game->save_state(), kSaveSaved);
    const json saved = rig.saved();
    EXPECT_EQ(saved["scaleIndex"], 1);
    EXPECT_EQ(saved["gameWindowHidden"], true);
}

TEST(AdventureGame, ARefusedDocumentIsKeptAsTheRecoveryCopyOfTheFirstSave) {
    std::string padded = valid_document(0);
    padded.insert(padded.size() - 1, ",\"pad\":\"");
    padded.insert(padded.size() - 1, std::string(100000 - padded.size() - 1, 'x'));
    padded.insert(padded.size() - 1, "\"");
    ASSERT_EQ(padded.size(), 100000u);
    // Deep enough to overflow the stack in a recursive copy or dump, and still
    // within the store's 100000 bytes.
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    const std::string not_json = "not a JSON object";
    const std::string foreign = "not a save of this adventure (schemaVersion or projectId)";

    struct Case {
        const char* name;
        std::string text;
        std::string cause;  // empty: applied
    };
    const Case cases[] = {
        {"100000 bytes that restore", padded, ""},
        {"not JSON", "{\"schemaVersion\":1,", not_json},
        {"no project identifier", json{{"schemaVersion", 1}, {"scaleIndex", 0}}.dump(), foreign},
        {"another schema version",
         json{{"schemaVersion", 2}, {"projectId", kProjectId}, {"scaleIndex", 0}}.dump(), foreign},
        {"an array", "[1,2]", not_json},
        {"50000 nested arrays", deep, not_json},
        {"a valid document with a member 40000 deep",
         "{\"projectId\":\"" + std::string(kProjectId) +
             "\",\"scaleIndex\":0,\"schemaVersion\":1,\"x\":" + std::string(40000, '[') +
             std::string(40000, ']') + "}",
         not_json},
        {"100000 unclosed arrays", std::string(100000, '['), not_json},
        {"50000 nested objects",
         [] {
             std::string text;
             for (int i = 0; i < 16666; ++i) text += "{\"a\":";
             text += "1";
             text.append(16666, '}');
             return text;
         }(),
         not_json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool applied = c.cause.empty();
        Rig rig;
        put(rig.document(), c.text);
        std::vector<std::string> refusals;
        auto callbacks = rig.callbacks();
        callbacks.load_refused = [&](std::string_view cause) { refusals.emplace_back(cause); };
        rig.game =
            Game::create(rig.content.document, rig.content.scene, rig.storage(), callbacks, 7);
        rig.drain();
        EXPECT_TRUE(rig.game->loaded());
        EXPECT_EQ(rig.game->progress()["scaleIndex"], applied ? 0 : 2);
        EXPECT_TRUE(rig.game->save_allowed());
        EXPECT_EQ(rig.game->preserve_pending(), !applied);
        EXPECT_EQ(rig.game->storage_message(), applied ? "" : kFormatMessage);
        EXPECT_EQ(rig.events, (std::vector<Event>{Event::Changed, Event::Refresh}));
        EXPECT_EQ(refusals,
                  applied ? std::vector<std::string>{} : std::vector<std::string>{c.cause});
        EXPECT_EQ(get(rig.document()), c.text) << "a load alone writes nothing";
        if (applied) continue;

        // The first change saves, and the refused file survives as the copy.
        EXPECT_TRUE(rig.game->set_scale_index(1));
        rig.drain();
        EXPECT_EQ(rig.game->save_state(), kSaveSaved);
        EXPECT_EQ(rig.game->storage_message(), "");
        EXPECT_FALSE(rig.game->preserve_pending());
        const fs::path copy = rig.dir / ("travel-party.recovery-" +
                                         Linux::sha256_hex(c.text).substr(0, 16) + ".json");
        EXPECT_EQ(get(copy), c.text);
        EXPECT_EQ(rig.saved()["scaleIndex"], 1);
        EXPECT_EQ(refusals.size(), 1u);

        // Later saves replace only the document.
        EXPECT_TRUE(rig.game->set_scale_index(0));
        rig.drain();
        EXPECT_EQ(rig.saved()["scaleIndex"], 0);
        EXPECT_EQ(get(copy), c.text);
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(rig.dir)) files += entry.is_regular_file();
        EXPECT_EQ(files, 3u) << "the document, its lock and one recovery copy";
    }
}

// A store that refuses the load: the game plays on and says why once; what the
// store refuses to replace stays as it was.
TEST(AdventureGame, AStoreRefusalIsReportedOnceAndTheFileIsKept) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> place;
        std::string cause;
    };
    const Case cases[] = {
        {"over 100000 bytes",
         [](const fs::path& document) { put(document, std::string(100001, ' ')); },
         "not a file or over 100000 bytes"},
        {"a symbolic link",
         [](const fs::path& document) {
             put(document.parent_path() / "elsewhere.json", valid_document(0));
             fs::create_symlink("elsewhere.json", document);
         },
         "a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.place(rig.document());
        const std::string before = get(rig.document());
        std::vector<std::string> refusals;
        auto callbacks = rig.callbacks();
        callbacks.load_refused = [&](std::string_view cause) { refusals.emplace_back(cause); };
        rig.game =
            Game::create(rig.content.document, rig.content.scene, rig.storage(), callbacks, 7);
        rig.drain();
        EXPECT_EQ(refusals, std::vector<std::string>{c.cause});
        EXPECT_TRUE(rig.game->save_allowed());
        EXPECT_EQ(rig.game->progress()["scaleIndex"], 2);
        EXPECT_TRUE(rig.game->set_scale_index(1));
        rig.drain();
        EXPECT_EQ(rig.game->save_state(), kSaveError);
        EXPECT_FALSE(rig.game->storage_message().empty());
        EXPECT_EQ(get(rig.document()), before);
        EXPECT_EQ(refusals.size(), 1u);
    }
}

TEST(AdventureGame, ImportRefusesDeepAndForeignDocuments) {
    Rig rig;
    rig.create();
    rig.drain();
    EXPECT_FALSE(rig.game->import_document(std::string(50000, '[') + std::string(50000, ']')));
    EXPECT_FALSE(rig.game->import_document(std::string(100001, ' ')));
    EXPECT_FALSE(rig.game->import_document("{\"schemaVersion\":1}"));
    EXPECT_TRUE(rig.events.size() == 2u);  // only the load's notification

    EXPECT_TRUE(rig.game->import_document(valid_document(0)));
    EXPECT_EQ(rig.game->message(), kRestoredMessage);
    rig.drain();
    EXPECT_EQ(rig.saved()["scaleIndex"], 0);
}

TEST(AdventureGame, TwoQuickChangesGoSavingThenSavedOnce) {
    Rig rig;
    rig.create();
    rig.drain();
    rig.clear_records();
    EXPECT_TRUE(rig.game->set_scale_index(0));
    EXPECT_TRUE(rig.game->set_scale_index(1));
    rig.drain();
    EXPECT_EQ(rig.save_states, (std::vector<std::string>{"saving", "saved"}));
    EXPECT_EQ(rig.game->save_serial(), 2u);
    EXPECT_EQ(rig.saved()["scaleIndex"], 1);
}

TEST(AdventureGame, ASaveBehindAnotherProcesssLockIsAnErrorUntilTheNextGoodSave) {
    Rig rig;
    rig.create();
    rig.drain();
    rig.game->save_now();
    rig.drain();
    ASSERT_EQ(rig.game->save_state(), kSaveSaved);

    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open((rig.dir / "travel-party.lock").c_str(), O_RDWR);
        char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    rig.clear_records();
    EXPECT_TRUE(rig.game->set_scale_index(0));
    rig.drain();
    EXPECT_EQ(rig.game->save_state(), kSaveError);
    EXPECT_EQ(rig.game->storage_message(), "旅行团存档正在被另一个进程使用，本次保存未写入");
    EXPECT_EQ(rig.events, (std::vector<Event>{Event::SaveState, Event::Changed, Event::Refresh,
                                              Event::SaveState, Event::Changed}));

    (void)!::write(release[1], &byte, 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

    rig.clear_records();
    EXPECT_TRUE(rig.game->set_scale_index(1));
    rig.drain();
    EXPECT_EQ(rig.game->save_state(), kSaveSaved);
    EXPECT_EQ(rig.game->storage_message(), "");
    EXPECT_EQ(rig.events, (std::vector<Event>{Event::SaveState, Event::Changed, Event::Refresh,
                                              Event::SaveState, Event::Changed}));
    EXPECT_EQ(rig.saved()["scaleIndex"], 1);
}

TEST(AdventureGame, PresenceOfTwoSurfaces) {
    Rig rig;
    rig.create();
    const int a = 0;
    const int b = 0;
    rig.game->set_surface_presence(&a, true, true);
    EXPECT_FALSE(rig.game->presented()) << "not before the first load";
    EXPECT_TRUE(rig.animating.empty());
    rig.drain();
    EXPECT_EQ(rig.animating, std::vector<bool>{true});
    rig.clear_records();

    rig.game->set_surface_presence(&b, true, true);
    rig.game->set_surface_presence(&a, false, true);
    EXPECT_TRUE(rig.animating.empty());
    EXPECT_TRUE(rig.events.empty());
    EXPECT_EQ(rig.game->active_surfaces(), std::set<const void*>{&b});

    rig.game->set_surface_presence(&b, false, true);
    EXPECT_EQ(rig.animating, std::vector<bool>{false});
    EXPECT_EQ(rig.game->walk_budget_ms(), 0);
    EXPECT_EQ(rig.events, (std::vector<Event>{Event::SaveState, Event::Refresh}));
    EXPECT_EQ(rig.game->save_state(), kSaveSaving);
    EXPECT_TRUE(rig.game->active_surfaces().empty());
    rig.drain();
    EXPECT_TRUE(fs::exists(rig.document()));

    rig.clear_records();
    rig.game->set_surface_presence(&a, true, false);
    EXPECT_TRUE(rig.game->presented());
    EXPECT_TRUE(rig.game->active_surfaces().empty());
    EXPECT_EQ(rig.animating, std::vector<bool>{true});
    rig.game->set_surface_presence(nullptr, false, false);
    EXPECT_TRUE(rig.game->presented());

    rig.game->remove_surface(&a);
    EXPECT_FALSE(rig.game->presented());
    EXPECT_EQ(rig.animating, (std::vector<bool>{true, false}));
    EXPECT_EQ(rig.events, std::vector<Event>{Event::SaveState}) << "no Refresh on removal";
}

TEST(AdventureGame, ScaleIndexOutsideZeroToTwoIsRefused) {
    struct Case {
        std::int32_t index;
        bool accepted;
    };
    const Case cases[] = {{3, false}, {-1, false}, {0, true}, {2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        Rig rig;
        rig.create();
        rig.drain();
        rig.game->set_window_hidden(false);  // the document now holds scale index 2
        rig.drain();
        rig.clear_records();
        EXPECT_TRUE(rig.game->set_scale_index(1));
        rig.drain();
        rig.clear_records();
        EXPECT_EQ(rig.game->set_scale_index(c.index), c.accepted);
        rig.drain();
        EXPECT_EQ(rig.game->progress()["scaleIndex"], c.accepted ? c.index : 1);
        EXPECT_EQ(rig.saved()["scaleIndex"], c.accepted ? c.index : 1);
        if (c.accepted)
            EXPECT_EQ(rig.events, (std::vector<Event>{Event::SaveState, Event::Changed,
                                                      Event::Refresh, Event::SaveState}));
        else
            EXPECT_TRUE(rig.events.empty());
    }
}

TEST(AdventureGame, ShutdownDropsLateResultsAndRaisesTheGenerationEachTime) {
    Rig rig;
    put(rig.document(), valid_document(0));
    rig.create();
    rig.game->shutdown();
    rig.drain();
    EXPECT_TRUE(rig.game->closed());
    EXPECT_FALSE(rig.game->loaded());
    EXPECT_EQ(rig.game->progress()["scaleIndex"], 2);
    EXPECT_TRUE(rig.events.empty());
    rig.game->shutdown();
    EXPECT_EQ(rig.game->generation(), 2u);
    EXPECT_EQ(rig.animating, (std::vector<bool>{false, false}));
    EXPECT_FALSE(rig.game->reload_content(rig.content.document, rig.content.scene));
}

// Completions hold no game: once its last handle goes, a load or save result
// neither revives it nor reaches its callbacks; a save it handed over still
// reaches the disk.
TEST(AdventureGame, ACompletionForAGoneGameDoesNothing) {
    for (const bool saving : {false, true}) {
        SCOPED_TRACE(saving ? "a save" : "the first load");
        Rig rig;
        put(rig.document(), valid_document(0));
        rig.create();
        int surface = 0;
        if (saving) {
            rig.drain();
            EXPECT_TRUE(rig.game->set_scale_index(1));
        }
        // Shown: a load result that was applied would ask for ticks.
        rig.game->set_surface_presence(&surface, true, true);
        rig.clear_records();
        const std::weak_ptr<Game> weak = rig.game;
        rig.game.reset();
        EXPECT_TRUE(weak.expired()) << "a pending completion keeps the game alive";
        ASSERT_FALSE(rig.worker.empty()) << "the job is still to run";
        rig.drain();
        EXPECT_TRUE(rig.events.empty());
        EXPECT_TRUE(rig.save_states.empty());
        EXPECT_TRUE(rig.animating.empty());
        EXPECT_EQ(rig.saved()["scaleIndex"], saving ? 1 : 0);
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(rig.dir)) files += entry.is_regular_file();
        EXPECT_EQ(files, 2u) << "the document and its lock, nothing else";
    }
}

TEST(AdventureGame, ReloadDuringTheFirstLoadRestartsIt) {
    Rig rig;
    put(rig.document(), valid_document(0));
    rig.create();
    EXPECT_TRUE(rig.game->reload_content(rig.content.document, rig.content.scene));
    EXPECT_EQ(rig.game->generation(), 1u);
    rig.drain();
    EXPECT_TRUE(rig.game->loaded());
    EXPECT_EQ(rig.game->progress()["scaleIndex"], 0);
    // reload's notification, then the second load's only: the first was dropped.
    EXPECT_EQ(rig.events,
              (std::vector<Event>{Event::Changed, Event::Refresh, Event::Changed, Event::Refresh}));
}

TEST(AdventureGame, AnInvalidReloadKeepsEverything) {
    Rig rig;
    rig.create();
    rig.drain();
    const json before = rig.game->progress();
    rig.clear_records();
    json broken = rig.content.document;
    broken["cards"] = json::array();
    EXPECT_FALSE(rig.game->reload_content(broken, rig.content.scene));
    EXPECT_EQ(rig.game->content(), rig.content.document);
    EXPECT_EQ(rig.game->progress(), before);
    EXPECT_EQ(rig.game->generation(), 0u);
    EXPECT_TRUE(rig.events.empty());
}

TEST(AdventureGame, ReloadWhileSavingDropsTheSaveResultAndGoesIdle) {
    Rig rig;
    rig.create();
    rig.drain();
    EXPECT_TRUE(rig.game->set_scale_index(0));
    EXPECT_EQ(rig.game->save_state(), kSaveSaving);
    EXPECT_TRUE(rig.game->reload_content(rig.content.document, rig.content.scene));
    EXPECT_EQ(rig.game->save_state(), kSaveIdle);
    rig.drain();
    EXPECT_EQ(rig.game->save_state(), kSaveIdle);
    EXPECT_EQ(rig.saved()["scaleIndex"], 0) << "the save still reached the disk";
}

TEST(AdventureGame, RandomDrawsCoverTheirRanges) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> draws;
        std::int32_t lo, hi, want;
    };
    const Case cases[] = {
        {"lowest", {0}, 8000, 18000, 8000},
        {"highest", {0xffffffffu}, 8000, 18000, 18000},
        {"single value", {0x12345678u}, -5, -5, -5},
        {"whole 32-bit range wraps to one draw of below(0)",
         {0xffffffffu},
         INT32_MIN,
         INT32_MAX,
         INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::size_t next = 0;
        std::vector<std::uint32_t> draws;  // creation draws 0s
        auto callbacks = rig.callbacks();
        callbacks.random = [&] { return next < draws.size() ? draws[next++] : 0u; };
        auto game = Game::create(rig.content.document, rig.content.scene, nullptr, callbacks, 0);
        draws = c.draws;
        EXPECT_EQ(game->random_between(c.lo, c.hi), c.want);
    }

    Rig rig;
    std::vector<std::uint32_t> draws;
    std::size_t next = 0;
    auto callbacks = rig.callbacks();
    callbacks.random = [&] { return next < draws.size() ? draws[next++] : 0xdeadu; };
    auto game = Game::create(rig.content.document, rig.content.scene, nullptr, callbacks, 0);
    draws = {0, 0, 0xffffffffu, 0xffffffffu, 7, 0};
    EXPECT_EQ(game->random_unit(), 0.0);
    EXPECT_EQ(game->random_unit(), 1.0 - 0x1.0p-53);
    EXPECT_EQ(game->random_real(10, 20), 10.0) << "the low draw comes first";
    EXPECT_EQ(next, draws.size());
}

}  // namespace
}  // namespace Tesselink::Adventure
