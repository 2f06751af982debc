/*
 * Drives an adventure game through its public calls and checks the progress it holds, the events
 * it raises and the bytes left on disk. Most tests build a `Rig`, optionally place a document or
 * an obstacle in its folder, call `create` and then `drain`. Loads and saves wait in two queues
 * until `drain` runs them on the test's own thread, so a test can also look at the game between a
 * request and its result. Locks, links, read errors and read-only folders are set up on real
 * files, and a failed load is repeated by calling `run_retry`, without any waiting.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "adventure/content.h"
#include "adventure/game.h"
#include "adventure/progress_store.h"
#include "adventure/tests/support/content_generator.h"
#include "common/sha256.h"
#include "motion/progress_files.h"
#include "tests/peers/forked_holder.h"
#include "tests/support/disk_faults.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Adventure {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Makes the missing parent folders first and replaces what was there. The stream is a temporary
// that closes at the end of its statement, so the bytes can be read back as soon as this returns.
void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that is absent or cannot be opened gives an empty string rather than an error, so
// comparing the result with a non-empty text also checks that the file exists.
std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A game over the real store and progress files in a fresh directory, with the
// worker and main-loop closures run by hand, and every callback recorded.
struct Rig {
    // Declared before `dir`, which is initialised from it, and destroyed after the members below
    // it.
    Testing::TempDir temp{"tesselink-game"};
    // A subfolder that the rig itself does not make. Tests that need it before the game runs get
    // it through `put` or `create_directories`, and the test without storage checks that it never
    // appears.
    fs::path dir = temp.path() / "progress";
    // Closures the storage posts for its worker; they stay here unrun until `drain`, which is what
    // keeps a load or a save pending while a test acts.
    std::deque<Store::Closure> worker;
    std::deque<Store::Closure> main;
    Fixtures::GeneratedContent content = Fixtures::generate_content();
    std::vector<Event> events;
    std::vector<std::string> save_states;  // the state at each SaveState event
    std::vector<bool> animating;
    std::vector<std::pair<LoadReport, std::string>> reports;
    std::vector<std::uint32_t> retry_delays;  // each load_later request's delay
    std::function<void()> retry;              // the latest one's
    std::shared_ptr<Game> game;

    std::shared_ptr<StoreFiles> files;  // null: the real files of `dir`, unwrapped

    // The first of the two functions passed posts to the worker queue and the second to the
    // main-loop queue. `files` is looked at only here, so a test that wraps the files has to set
    // it before `create`.
    std::shared_ptr<ProgressStorage> storage() {
        return Linux::make_progress_storage(
            files ? files : Linux::make_progress_files(dir),
            {[this](Store::Closure c) { worker.push_back(std::move(c)); },
             [this](Store::Closure c) { main.push_back(std::move(c)); }});
    }
    // The closures capture this rig by address, so the rig must stay where it is and outlive every
    // use of the callbacks.
    Game::Callbacks callbacks() {
        Game::Callbacks c;
        c.event = [this](Event e) {
            events.push_back(e);
            // The state is copied during the event because a later transition overwrites it: a
            // save that works leaves "saving" and then "saved" here. This reads `game`, so a
            // SaveState event needs `game` to be assigned already.
            if (e == Event::SaveState) save_states.push_back(game->save_state());
        };
        c.animating = [this](bool on) { animating.push_back(on); };
        c.load_report = [this](LoadReport report, std::string_view cause) {
            reports.emplace_back(report, cause);
        };
        // Only records the request: no time passes in these tests. A newer request replaces the
        // closure held in `retry`, while the delays add up in `retry_delays`.
        c.load_later = [this](std::uint32_t delay_ms, std::function<void()> then) {
            retry_delays.push_back(delay_ms);
            retry = std::move(then);
        };
        return c;
    }
    // Returns with the first load at most queued, so `loaded()` is still false when storage is
    // given and the content is accepted. Without storage the game gets a null pointer and there is
    // nothing to wait for.
    void create(bool with_storage = true) {
        game = Game::create(content.document, content.scene, with_storage ? storage() : nullptr,
                            callbacks(), 7);
    }
    // Runs both queues until neither holds anything. One pass is not enough, because a worker job
    // posts its result to the main queue and a result handled there may post another worker job.
    void drain() {
        while (!worker.empty() || !main.empty()) {
            for (auto* queue : {&worker, &main}) {
                while (!queue->empty()) {
                    // The task leaves the queue before it runs, so whatever it posts lands behind
                    // the tasks still waiting and the running one is not met again.
                    auto task = std::move(queue->front());
                    queue->pop_front();
                    task();
                }
            }
        }
    }
    // Leaves `retry` and both queues alone: tests clear the records just before `run_retry` and
    // still need the closure the game handed over earlier.
    void clear_records() {
        events.clear();
        save_states.clear();
        animating.clear();
        reports.clear();
        retry_delays.clear();
    }
    // Runs the retry the game asked for last, as the host does once its time came.
    void run_retry() {
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(retry) << "no retry asked for";
        // `retry` is emptied before the call, so a request the game makes during the call or the
        // drain is kept for the next `run_retry` and not wiped afterwards.
        std::exchange(retry, nullptr)();
        drain();
    }
    fs::path document() const { return dir / "travel-party.json"; }
    // Parsing throws when the document is absent or not JSON, so a test that reads a save that did
    // not happen fails here instead of comparing empty values.
    json saved() const { return json::parse(get(document())); }
};

using Reports = std::vector<std::pair<LoadReport, std::string>>;

// The real files of a progress folder whose reads of the document fail, as
// on a disk error, while `failing` is set.
class FailingReads final : public StoreFiles {
public:
    explicit FailingReads(const fs::path& dir) : real_(Linux::make_progress_files(dir)) {}
    // A plain flag is enough, because the test that flips it also runs the worker closures on its
    // own thread.
    bool failing = true;

    bool ensure_directory() override { return real_->ensure_directory(); }
    LockAttempt try_lock() override { return real_->try_lock(); }
    bool is_link(const std::string& name) override { return real_->is_link(name); }
    ReadResult read(const std::string& name, std::size_t limit) override {
        // Only the document is affected; other names still reach the real files. The game is
        // expected to report this result as "cannot be read" and to try again, not to take it for
        // a folder without a document.
        if (failing && name == kProgressFile) return {true, false, {}};
        return real_->read(name, limit);
    }
    bool write_atomically(const std::string& name, std::string_view bytes) override {
        return real_->write_atomically(name, bytes);
    }
    std::string sha256(std::string_view bytes) override { return real_->sha256(bytes); }

private:
    std::shared_ptr<StoreFiles> real_;
};

// Another process holding the progress folder's lock until `release` is called.
std::function<void()> hold_lock(const fs::path& dir) {
    // The folder must exist already, since the child creates only the lock file in it; callers
    // `put` a document first.
    auto holder = std::make_shared<Peers::ForkedHolder>([lock = dir / "travel-party.lock"] {
        // LOCK_NB makes the child report failure at once, through `ready`, if the lock is taken. A
        // successful child keeps the descriptor open, and with it the lock, until it is killed and
        // the kernel closes it.
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    EXPECT_TRUE(holder->ready());
    // The closure shares ownership of the holder, so the caller has to keep it for as long as the
    // lock is meant to be held.
    return [holder] { holder->kill_and_reap(); };
}

// Saved progress that differs from a fresh start: the smallest scale and 40
// victories.
std::string progress_of_40() {
    // The scale shows where a game's progress came from: 0 is this file, 2 is a fresh start, and 1
    // is what the tests set by hand in between.
    return json{{"schemaVersion", 1},
                {"projectId", kProjectId},
                {"scaleIndex", 0},
                {"defeatedMonsterCount", 40}}
        .dump();
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Has no victory count and no window state, and the tests expect it to be restored all the same:
// members left out do not make a document a refused one.
std::string valid_document(int scale_index) {
    return json{{"schemaVersion", 1}, {"projectId", kProjectId}, {"scaleIndex", scale_index}}
        .dump();
}

// Without storage, a change still notifies with Changed and Refresh but brings no SaveState event,
// and even an explicit `save_now` leaves the serial at 0.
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

// The rig has storage here, yet no job is queued: content is checked before any load is asked for.
// `loaded()` is true although nothing was read, so it must not be taken to mean that progress
// exists; `progress()` is null.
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
    // Lowest, highest and middle draw, one for each countdown. Because they differ, drawing the
    // countdowns in another order would give other values.
    const std::vector<std::uint32_t> draws = {0, 0xffffffffu, 0x80000000u};
    auto callbacks = rig.callbacks();
    // The scenery is laid out after the countdowns, from the draws that follow.
    callbacks.random = [&] { return next < draws.size() ? draws[next++] : 0u; };
    rig.game = Game::create(rig.content.document, rig.content.scene, nullptr, callbacks, 0);
    EXPECT_FALSE(rig.game->scenery().empty());
    EXPECT_EQ(rig.game->spawn_countdown_ms(), 8000);
    EXPECT_EQ(rig.game->cloud_countdown_ms(), 12000);
    // The middle draw is scaled to the range, not reduced modulo it: 0x80000000 is half of 2^32,
    // so it gives half of the 110001 possible values, 55000 in integer division, and 10000 + 55000
    // = 65000.
    EXPECT_EQ(rig.game->bird_countdown_ms(), 10000 + 110001 / 2);
    EXPECT_EQ(rig.game->workbench(), std::vector<std::string>(4));
}

// A change made before the load has finished is accepted but starts no save, and the end of the
// load starts none either. The value stays in memory until the next change that persists, here the
// window state, and is then written together with it.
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
    // Grows a valid document to exactly 100000 bytes by inserting just before its closing brace.
    // The run of x leaves one byte free, so it ends at 99999 bytes and the closing quote brings
    // the size to the limit, which must still be accepted.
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
    // None of these texts is over 100000 bytes, so the refused ones are refused for their content
    // and not for their size. Well-formed JSON that is not an object, or is nested too deeply, is
    // expected to give the same cause as broken JSON.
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
             // Each level takes five bytes to open and one to close, so 16666 levels and the
             // single 1 come to 99997 bytes, just inside the limit.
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
        rig.create();
        rig.drain();
        EXPECT_TRUE(rig.game->loaded());
        // 0 comes from the document and 2 from the fresh start that a refusal leaves in place.
        EXPECT_EQ(rig.game->progress()["scaleIndex"], applied ? 0 : 2);
        EXPECT_TRUE(rig.game->save_allowed());
        // After a refusal saving stays allowed, and this flag carries the duty to keep the old
        // bytes over to the next save. It is cleared once that save has worked.
        EXPECT_EQ(rig.game->preserve_pending(), !applied);
        EXPECT_EQ(rig.game->storage_message(), applied ? "" : kFormatMessage);
        EXPECT_EQ(rig.events, (std::vector<Event>{Event::Changed, Event::Refresh}));
        const Reports refused{{LoadReport::Refused, c.cause}};
        EXPECT_EQ(rig.reports, applied ? Reports{} : refused);
        EXPECT_TRUE(rig.retry_delays.empty());
        EXPECT_EQ(get(rig.document()), c.text) << "a load alone writes nothing";
        if (applied) continue;

        // The first change saves, and the refused file survives as the copy.
        EXPECT_TRUE(rig.game->set_scale_index(1));
        rig.drain();
        EXPECT_EQ(rig.game->save_state(), kSaveSaved);
        EXPECT_EQ(rig.game->storage_message(), "");
        EXPECT_FALSE(rig.game->preserve_pending());
        // The copy is named after the first 16 hex digits of the SHA-256 of its own bytes, so the
        // name can be worked out from the refused text alone.
        const fs::path copy = rig.dir / ("travel-party.recovery-" +
                                         Linux::sha256_hex(c.text).substr(0, 16) + ".json");
        EXPECT_EQ(get(copy), c.text);
        EXPECT_EQ(rig.saved()["scaleIndex"], 1);
        EXPECT_EQ(rig.reports, refused);

        // Later saves replace only the document.
        EXPECT_TRUE(rig.game->set_scale_index(0));
        rig.drain();
        EXPECT_EQ(rig.saved()["scaleIndex"], 0);
        EXPECT_EQ(get(copy), c.text);
        // Counting the files also shows that the second save made no second copy and that no
        // temporary file of the atomic writes was left behind.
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
    // These two are refused by the store before their content matters. Unlike a document with a
    // bad format, they get no recovery copy: the save ends in an error and the obstacle stays.
    const Case cases[] = {
        {"over 100000 bytes",
         [](const fs::path& document) { put(document, std::string(100001, ' ')); },
         "not a file or over 100000 bytes"},
        {"a symbolic link",
         [](const fs::path& document) {
             // `put` makes the folder that the link is then created in. The link's target is
             // relative, so it is resolved within that same folder.
             put(document.parent_path() / "elsewhere.json", valid_document(0));
             fs::create_symlink("elsewhere.json", document);
         },
         "a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.place(rig.document());
        // Reading follows the link, so for that case the later comparison shows that the file it
        // points to was not changed either.
        const std::string before = get(rig.document());
        rig.create();
        rig.drain();
        const Reports refused{{LoadReport::Refused, c.cause}};
        EXPECT_EQ(rig.reports, refused);
        EXPECT_TRUE(rig.retry_delays.empty()) << "a refusal is not tried again";
        EXPECT_TRUE(rig.game->save_allowed());
        // The linked file holds scale 0, so 2 shows that the link was not followed when loading.
        EXPECT_EQ(rig.game->progress()["scaleIndex"], 2);
        EXPECT_TRUE(rig.game->set_scale_index(1));
        rig.drain();
        EXPECT_EQ(rig.game->save_state(), kSaveError);
        EXPECT_FALSE(rig.game->storage_message().empty());
        EXPECT_EQ(get(rig.document()), before);
        EXPECT_EQ(rig.reports, refused);
    }
}

// The file was not read: the game plays on without saving, says so once and
// loads again each time the host calls it back, until the file can be read;
// then it goes on from the file and saves.
TEST(AdventureGame, AnErrorThatMayPassIsLoadedAgainAndNothingIsWrittenMeanwhile) {
    struct Case {
        const char* name;
        StoreError error;
        std::string cause;
        // Puts the obstacle in place; returns what takes it away.
        std::function<std::function<void()>(Rig& rig)> block;
    };
    const Case cases[] = {
        {"the lock held by another process", StoreError::Locked, "locked by another process",
         [](Rig& rig) { return hold_lock(rig.dir); }},
        {"a read error", StoreError::ReadFailed, "cannot be read",
         [](Rig& rig) -> std::function<void()> {
             auto files = std::make_shared<FailingReads>(rig.dir);
             // `create` will build the storage on these files. The returned closure shares them,
             // so it can end the read errors while the game is using them.
             rig.files = files;
             return [files] { files->failing = false; };
         }},
        {"a folder that cannot be opened", StoreError::Directory,
         "the progress folder cannot be made or is not a folder",
         [](Rig& rig) -> std::function<void()> {
             const fs::path dir = rig.dir;
             const fs::path aside = dir.parent_path() / "aside";
             fs::rename(dir, aside);
             // A regular file now has the folder's name, so the folder can be neither opened nor
             // made, while the real one waits beside it with its document untouched.
             put(dir, "not a folder");
             return [dir, aside] {
                 // The file has to go first, because a directory cannot be renamed onto something
                 // that is not a directory.
                 fs::remove(dir);
                 fs::rename(aside, dir);
             };
         }},
    };
    const std::string saved = progress_of_40();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        put(rig.document(), saved);
        // The document is placed before the obstacle, since the lock needs the folder to exist and
        // the rename needs something to move. The game is created afterwards, so its first load
        // already meets the obstacle.
        const auto unblock = c.block(rig);
        rig.create();
        int surface = 0;
        // Only the address of `surface` is passed, as the key that identifies it.
        rig.game->set_surface_presence(&surface, true, true);
        rig.drain();
        // Shown and played from its fresh start, with saving off.
        EXPECT_TRUE(rig.game->loaded());
        EXPECT_TRUE(rig.game->presented());
        // `loaded()` being true means here that the game may be played, not that the file was
        // read; `load_due()` says that a read is still owed, and saving stays off until it is
        // done.
        EXPECT_TRUE(rig.game->load_due());
        EXPECT_FALSE(rig.game->save_allowed());
        EXPECT_FALSE(rig.game->preserve_pending());
        EXPECT_EQ(rig.game->storage_message(), store_error_message(c.error));
        EXPECT_EQ(rig.game->progress()["scaleIndex"], 2);
        EXPECT_EQ(rig.reports, (Reports{{LoadReport::Waiting, c.cause}}));
        EXPECT_EQ(rig.retry_delays, std::vector<std::uint32_t>{kLoadRetryMs});
        EXPECT_EQ(rig.animating, std::vector<bool>{true});
        EXPECT_EQ(rig.events, (std::vector<Event>{Event::Changed, Event::Refresh}));

        // What the party does meanwhile reaches no file.
        EXPECT_TRUE(rig.game->set_scale_index(1));
        // Hiding the last surface normally starts a save, so this checks that path too while
        // saving is off: the serial stays at 0.
        rig.game->set_surface_presence(&surface, false, false);
        rig.game->set_surface_presence(&surface, true, true);
        rig.drain();
        EXPECT_EQ(rig.game->save_serial(), 0u);
        EXPECT_EQ(rig.game->save_state(), kSaveIdle);

        // Still in the way at the retry: not said again, and tried again.
        rig.clear_records();
        // A failed repeat is silent: no report and no event, only another request with the same
        // delay. The scale chosen meanwhile is kept.
        rig.run_retry();
        EXPECT_TRUE(rig.game->load_due());
        EXPECT_TRUE(rig.reports.empty());
        EXPECT_EQ(rig.retry_delays, std::vector<std::uint32_t>{kLoadRetryMs});
        EXPECT_TRUE(rig.events.empty()) << "nothing changed";
        EXPECT_EQ(rig.game->progress()["scaleIndex"], 1);

        unblock();
        // The checks below compare against this file, so the test stops here if the obstacle or
        // its removal changed it.
        ASSERT_EQ(get(rig.document()), saved);
        rig.clear_records();
        rig.run_retry();
        EXPECT_FALSE(rig.game->load_due());
        EXPECT_TRUE(rig.game->save_allowed());
        EXPECT_FALSE(rig.game->preserve_pending());
        EXPECT_EQ(rig.game->storage_message(), "");
        // The file wins over what was done while waiting: the scale set to 1 gives way to the
        // stored 0, and the 40 victories come back.
        EXPECT_EQ(rig.game->progress()["scaleIndex"], 0);
        EXPECT_EQ(rig.game->progress()["defeatedMonsterCount"], 40);
        EXPECT_EQ(rig.reports, (Reports{{LoadReport::Resumed, ""}}));
        EXPECT_TRUE(rig.retry_delays.empty());
        EXPECT_EQ(rig.events, (std::vector<Event>{Event::Changed, Event::Refresh}));
        EXPECT_EQ(get(rig.document()), saved) << "a load alone writes nothing";

        // From here the party saves, going on from the file.
        EXPECT_TRUE(rig.game->set_scale_index(1));
        rig.drain();
        EXPECT_EQ(rig.game->save_state(), kSaveSaved);
        EXPECT_EQ(rig.saved()["scaleIndex"], 1);
        EXPECT_EQ(rig.saved()["defeatedMonsterCount"], 40);
        // No recovery copy: the file was applied, so the first save replaces nothing that had not
        // been read.
        EXPECT_EQ(names_in(rig.dir),
                  (std::vector<std::string>{"travel-party.json", "travel-party.lock"}));
    }
}

// Once the lock is free, what the load finds is taken as a first load takes it:
// the progress saved meanwhile, no document (the party keeps what it did), or
// a document it refuses (kept as the recovery copy of the first save).
TEST(AdventureGame, WhatALoadAfterTheLockFindsIsTakenLikeAFirstLoad) {
    struct Case {
        const char* name;
        std::optional<std::string> found;  // none: no document
        std::int64_t scale;                // the scale the party goes on with
        Reports said;
        bool recovery;
    };
    // The object's keys are written in sorted order, so the first 20 characters end inside the
    // name `defeatedMonsterCount`, the first key. What is left is not valid JSON.
    const std::string damaged = progress_of_40().substr(0, 20);
    const Case cases[] = {
        {"the saved progress", progress_of_40(), 0, {{LoadReport::Resumed, ""}}, false},
        {"no document", std::nullopt, 1, {{LoadReport::Resumed, "no saved progress yet"}}, false},
        {"a damaged document", damaged, 1, {{LoadReport::Refused, "not a JSON object"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Makes the folder that the lock file needs. This content is replaced or removed before
        // the lock is released, so the game never gets to apply it.
        put(rig.document(), valid_document(2));
        const auto release = hold_lock(rig.dir);
        rig.create();
        rig.drain();
        ASSERT_TRUE(rig.game->load_due());
        // The 1 set here is what the party goes on with if the load finds nothing usable; a good
        // document replaces it with 0.
        EXPECT_TRUE(rig.game->set_scale_index(1));
        // The holder's last save.
        if (c.found)
            put(rig.document(), *c.found);
        else
            fs::remove(rig.document());
        release();
        rig.clear_records();
        rig.run_retry();
        EXPECT_FALSE(rig.game->load_due());
        EXPECT_TRUE(rig.game->save_allowed());
        EXPECT_EQ(rig.game->progress()["scaleIndex"], c.scale);
        EXPECT_EQ(rig.reports, c.said);
        EXPECT_EQ(rig.game->storage_message(), c.recovery ? kFormatMessage : "");

        // A change that does not touch the scale, so the scale found on disk afterwards is the one
        // the load settled on.
        rig.game->set_window_hidden(true);
        rig.drain();
        EXPECT_EQ(rig.game->save_state(), kSaveSaved);
        EXPECT_EQ(rig.saved()["scaleIndex"], c.scale);
        EXPECT_EQ(rig.saved()["gameWindowHidden"], true);
        // Worked out from the damaged text in every case, so in the other two it checks that no
        // such copy was made.
        const fs::path copy = rig.dir / ("travel-party.recovery-" +
                                         Linux::sha256_hex(damaged).substr(0, 16) + ".json");
        EXPECT_EQ(fs::exists(copy), c.recovery);
        if (c.recovery) {
            EXPECT_EQ(get(copy), damaged);
        }
    }
}

// A folder on a read-only disk: the lock file cannot be made there. The game
// says so, goes on from the file as read, never saves and tries nothing again.
TEST(AdventureGame, AReadOnlyFolderIsPlayedFromWithoutSaving) {
    // An empty string means the mounts can be used; otherwise it holds the reason, and the test is
    // skipped on systems that do not permit them.
    if (const std::string why = Testing::enter_private_mounts(); !why.empty()) GTEST_SKIP() << why;
    const std::string damaged = progress_of_40().substr(0, 20);
    const std::string read_only = "read-only or not permitted";
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::int64_t scale;
        Reports said;
    };
    const Case cases[] = {
        {"the saved progress", progress_of_40(), 0, {{LoadReport::ReadOnly, read_only}}},
        {"a damaged document",
         damaged,
         2,
         {{LoadReport::ReadOnly, read_only}, {LoadReport::Refused, "not a JSON object"}}},
        {"no document", std::nullopt, 2, {{LoadReport::ReadOnly, read_only}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Needed for the case without a document, where no `put` makes the folder. Everything has
        // to be in place before the next step, as nothing can be written here afterwards.
        fs::create_directories(rig.dir);
        if (c.stored) put(rig.document(), *c.stored);
        // An ASSERT inside the helper leaves only the helper. This wrapper also stops the test,
        // which would mean nothing on a folder that is still writable.
        ASSERT_NO_FATAL_FAILURE(Testing::make_read_only(rig.dir));
        // Declared after `rig` and so destroyed before it, at the end of each round, ahead of the
        // rig's temporary folder.
        const Testing::UnmountAtEnd unmount(rig.dir);
        const std::vector<std::string> before = names_in(rig.dir);

        rig.create();
        rig.drain();
        EXPECT_TRUE(rig.game->loaded());
        // Unlike a held lock, this is not expected to pass: no load stays due and no retry is
        // asked for, although the file could be read.
        EXPECT_FALSE(rig.game->load_due());
        EXPECT_FALSE(rig.game->save_allowed());
        // The read-only message also stands in the damaged case, where the format problem appears
        // only as the second report.
        EXPECT_EQ(rig.game->storage_message(), store_error_message(StoreError::ReadOnly));
        EXPECT_EQ(rig.game->progress()["scaleIndex"], c.scale);
        EXPECT_EQ(rig.reports, c.said);
        EXPECT_TRUE(rig.retry_delays.empty());

        EXPECT_TRUE(rig.game->set_scale_index(1));
        rig.drain();
        EXPECT_EQ(rig.game->save_serial(), 0u);
        // Asked to save all the same, it is told the folder cannot be written.
        rig.game->save_now();
        rig.drain();
        EXPECT_EQ(rig.game->save_state(), kSaveError);
        EXPECT_EQ(rig.game->storage_message(), store_error_message(StoreError::ReadOnly));
        // The same names as before: the attempt left no lock file, no temporary file and no
        // recovery copy.
        EXPECT_EQ(names_in(rig.dir), before);
        if (c.stored) {
            EXPECT_EQ(get(rig.document()), *c.stored);
        }
    }
}

// A content replacement drops the retry the host holds; the game asks for the
// load at once instead. After shutdown a retry does nothing.
TEST(AdventureGame, AReloadWhileWaitingLoadsAgainAtOnce) {
    Rig rig;
    put(rig.document(), progress_of_40());
    const auto release = hold_lock(rig.dir);
    rig.create();
    rig.drain();
    ASSERT_TRUE(rig.game->load_due());
    // Taken out of the rig so that it can be called later, as a host might do with a timer it had
    // already started.
    const auto stale = std::exchange(rig.retry, nullptr);
    EXPECT_TRUE(rig.game->reload_content(rig.content.document, rig.content.scene));
    EXPECT_EQ(rig.worker.size(), 1u) << "the load is asked for at once";
    stale();
    EXPECT_EQ(rig.worker.size(), 1u) << "the dropped retry asked for nothing";
    // The load queued by the reload has not run yet. Releasing the lock before `drain` lets that
    // load succeed, without another retry.
    release();
    rig.clear_records();
    rig.drain();
    EXPECT_FALSE(rig.game->load_due());
    EXPECT_EQ(rig.game->progress()["defeatedMonsterCount"], 40);
    EXPECT_EQ(rig.reports, (Reports{{LoadReport::Resumed, ""}}));

    Rig closed;
    put(closed.document(), progress_of_40());
    const auto release_closed = hold_lock(closed.dir);
    closed.create();
    closed.drain();
    ASSERT_TRUE(closed.game->load_due());
    closed.game->shutdown();
    // The rig still holds the closure after `shutdown`, and `run_retry` insists on that before
    // calling it.
    closed.run_retry();
    EXPECT_TRUE(closed.worker.empty());
    release_closed();
}

// Saving now or importing a document while the stored one is still to be read:
// the user's choice wins, no load comes any more, and the unread file is kept
// as the recovery copy of the first save that reaches the disk.
TEST(AdventureGame, SavingOrImportingWhileWaitingKeepsTheUnreadFile) {
    // `scale` is what the chosen action should leave on disk: 2 for saving the fresh start as it
    // is, 1 for the imported document. The unread file holds 0, so it cannot be mistaken for
    // either.
    struct Case {
        const char* name;
        std::function<void(Game&)> act;
        std::int64_t scale;
    };
    const Case cases[] = {
        {"save now", [](Game& game) { game.save_now(); }, 2},
        {"an import", [](Game& game) { EXPECT_TRUE(game.import_document(valid_document(1))); }, 1},
    };
    const std::string saved = progress_of_40();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        put(rig.document(), saved);
        const auto release = hold_lock(rig.dir);
        rig.create();
        rig.drain();
        ASSERT_TRUE(rig.game->load_due());
        c.act(*rig.game);
        rig.drain();
        EXPECT_FALSE(rig.game->load_due());
        EXPECT_TRUE(rig.game->save_allowed());
        // The action ends the wait even though its own save fails on the lock. The duty to keep
        // the stored file survives that failure and is met by the first save that gets through.
        EXPECT_TRUE(rig.game->preserve_pending());
        EXPECT_EQ(rig.game->save_state(), kSaveError) << "still locked";
        release();
        rig.clear_records();
        // The retry from the first load is still in the rig. Calling it now must not load, or the
        // file would replace the user's choice.
        rig.run_retry();
        EXPECT_TRUE(rig.reports.empty()) << "no load came";

        rig.game->set_window_hidden(true);
        rig.drain();
        EXPECT_EQ(rig.game->save_state(), kSaveSaved);
        EXPECT_EQ(rig.saved()["scaleIndex"], c.scale);
        const fs::path copy =
            rig.dir / ("travel-party.recovery-" + Linux::sha256_hex(saved).substr(0, 16) + ".json");
        EXPECT_EQ(get(copy), saved);
    }
}

// The three refusals cover nesting, one byte over the size limit and a missing project identifier.
// None of them raises an event, whereas an accepted import is saved without a separate call.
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
    // Both changes are made before the worker runs. The serial counts two saves, but the state
    // goes to "saving" once and to "saved" once, and the later value is the one left on disk.
    EXPECT_EQ(rig.save_states, (std::vector<std::string>{"saving", "saved"}));
    EXPECT_EQ(rig.game->save_serial(), 2u);
    EXPECT_EQ(rig.saved()["scaleIndex"], 1);
}

TEST(AdventureGame, ASaveBehindAnotherProcesssLockIsAnErrorUntilTheNextGoodSave) {
    Rig rig;
    rig.create();
    rig.drain();
    // A save that works gives a known starting state, and afterwards the lock file exists, which
    // the child below opens without creating it.
    rig.game->save_now();
    rig.drain();
    ASSERT_EQ(rig.game->save_state(), kSaveSaved);

    // Two pipes, one for each direction: the child reports on `ready` whether it has the lock,
    // then keeps the lock until the parent writes to `release`.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens the file itself. A flock belongs to the open file description, and a
        // descriptor inherited through fork would share the parent's.
        const int fd = ::open((rig.dir / "travel-party.lock").c_str(), O_RDWR);
        char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has answered, so the lock is certainly held before the next change is
    // made.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    rig.clear_records();
    EXPECT_TRUE(rig.game->set_scale_index(0));
    rig.drain();
    EXPECT_EQ(rig.game->save_state(), kSaveError);
    EXPECT_EQ(rig.game->storage_message(), "旅行团存档正在被另一个进程使用，本次保存未写入");
    // The first SaveState is the start of the save and the second its error. The last Changed
    // comes with the storage message, which the failure sets; the good save below ends in the same
    // way because it clears that message.
    EXPECT_EQ(rig.events, (std::vector<Event>{Event::SaveState, Event::Changed, Event::Refresh,
                                              Event::SaveState, Event::Changed}));

    (void)!::write(release[1], &byte, 1);
    // The child has exited once it is reaped, so its descriptor is closed and the lock free before
    // the next save.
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
    // Both hold the same value; surfaces are told apart by address only.
    const int a = 0;
    const int b = 0;
    rig.game->set_surface_presence(&a, true, true);
    EXPECT_FALSE(rig.game->presented()) << "not before the first load";
    EXPECT_TRUE(rig.animating.empty());
    rig.drain();
    EXPECT_EQ(rig.animating, std::vector<bool>{true});
    rig.clear_records();

    rig.game->set_surface_presence(&b, true, true);
    // The second surface arrives before the first one goes, so the party stays presented
    // throughout and neither an event nor an animation change is due.
    rig.game->set_surface_presence(&a, false, true);
    EXPECT_TRUE(rig.animating.empty());
    EXPECT_TRUE(rig.events.empty());
    EXPECT_EQ(rig.game->active_surfaces(), std::set<const void*>{&b});

    // The last surface to go stops the animation, empties the walk budget and starts a save. Its
    // second flag is still true, but a surface that is not presented does not count as active.
    rig.game->set_surface_presence(&b, false, true);
    EXPECT_EQ(rig.animating, std::vector<bool>{false});
    EXPECT_EQ(rig.game->walk_budget_ms(), 0);
    EXPECT_EQ(rig.events, (std::vector<Event>{Event::SaveState, Event::Refresh}));
    EXPECT_EQ(rig.game->save_state(), kSaveSaving);
    EXPECT_TRUE(rig.game->active_surfaces().empty());
    rig.drain();
    EXPECT_TRUE(fs::exists(rig.document()));

    rig.clear_records();
    // Presented but not active: the animation runs, yet the surface is missing from
    // `active_surfaces`.
    rig.game->set_surface_presence(&a, true, false);
    EXPECT_TRUE(rig.game->presented());
    EXPECT_TRUE(rig.game->active_surfaces().empty());
    EXPECT_EQ(rig.animating, std::vector<bool>{true});
    // A null key changes nothing; the first surface stays presented.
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
    // Both ends of the accepted range and the nearest value outside each.
    const Case cases[] = {{3, false}, {-1, false}, {0, true}, {2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        Rig rig;
        rig.create();
        rig.drain();
        rig.game->set_window_hidden(false);  // the document now holds scale index 2
        rig.drain();
        rig.clear_records();
        // Starting from 1 makes 0 and 2 real changes, and lets a refusal be recognised by the 1
        // that remains in memory and on disk.
        EXPECT_TRUE(rig.game->set_scale_index(1));
        rig.drain();
        rig.clear_records();
        EXPECT_EQ(rig.game->set_scale_index(c.index), c.accepted);
        rig.drain();
        EXPECT_EQ(rig.game->progress()["scaleIndex"], c.accepted ? c.index : 1);
        EXPECT_EQ(rig.saved()["scaleIndex"], c.accepted ? c.index : 1);
        // An accepted change ends with SaveState and no further Changed, as the storage message
        // was empty and stays so. A refused one raises nothing at all.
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
    // The load is queued but has not run. Its result arrives after the shutdown and is dropped, so
    // the stored 0 does not replace the fresh start's 2.
    rig.game->shutdown();
    rig.drain();
    EXPECT_TRUE(rig.game->closed());
    EXPECT_FALSE(rig.game->loaded());
    EXPECT_EQ(rig.game->progress()["scaleIndex"], 2);
    EXPECT_TRUE(rig.events.empty());
    rig.game->shutdown();
    EXPECT_EQ(rig.game->generation(), 2u);
    // Each shutdown says that animation is off, even a repeated one and even though it was never
    // on.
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
        // Watches the game without owning it. If it has expired after the reset, neither the
        // queued job nor a callback was holding it.
        const std::weak_ptr<Game> weak = rig.game;
        rig.game.reset();
        EXPECT_TRUE(weak.expired()) << "a pending completion keeps the game alive";
        ASSERT_FALSE(rig.worker.empty()) << "the job is still to run";
        rig.drain();
        EXPECT_TRUE(rig.events.empty());
        EXPECT_TRUE(rig.save_states.empty());
        EXPECT_TRUE(rig.animating.empty());
        // The save had been handed over with its data, so 1 reaches the disk without the game; the
        // load changes nothing and leaves 0.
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
    // The reload raises the generation while the first load is still queued. Both loads then run,
    // but only the one asked for by the reload is applied, which is why there are four events and
    // not six.
    EXPECT_EQ(rig.game->generation(), 1u);
    rig.drain();
    EXPECT_TRUE(rig.game->loaded());
    EXPECT_EQ(rig.game->progress()["scaleIndex"], 0);
    // reload's notification, then the second load's only: the first was dropped.
    EXPECT_EQ(rig.events,
              (std::vector<Event>{Event::Changed, Event::Refresh, Event::Changed, Event::Refresh}));
}

// Content is checked before anything is replaced, so after a refusal the old content, the progress
// and the generation are all as they were.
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
    // Idle at once, without waiting for the save. The late result must not turn the state to saved
    // afterwards, although the job itself still writes.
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
    // A draw is scaled to the number of values in the range: the highest draw over 10001 values
    // gives 10000, and 8000 + 10000 = 18000. With equal bounds there is one value, whatever the
    // draw. For all 32-bit values the count wraps to 0 and the offset is 0, which leaves the low
    // bound.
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
        // Filled only after creation. While the list was empty the source gave 0 without advancing
        // `next`, so the call below starts with the first of these draws.
        draws = c.draws;
        EXPECT_EQ(game->random_between(c.lo, c.hi), c.want);
    }

    Rig rig;
    std::vector<std::uint32_t> draws;
    std::size_t next = 0;
    auto callbacks = rig.callbacks();
    callbacks.random = [&] { return next < draws.size() ? draws[next++] : 0xdeadu; };
    auto game = Game::create(rig.content.document, rig.content.scene, nullptr, callbacks, 0);
    // Each call takes two draws. The first pair gives the lowest value and the second the highest,
    // the last double below 1. In the third pair the 7 is the low half and too small to show, so
    // the result is exactly 10.0; as the high half it would add 10 * 7 / 2^32, about 1.6e-8.
    draws = {0, 0, 0xffffffffu, 0xffffffffu, 7, 0};
    EXPECT_EQ(game->random_unit(), 0.0);
    EXPECT_EQ(game->random_unit(), 1.0 - 0x1.0p-53);
    EXPECT_EQ(game->random_real(10, 20), 10.0) << "the low draw comes first";
    // Three calls used exactly six draws, so none of the results came from the fallback value.
    EXPECT_EQ(next, draws.size());
}

}  // namespace
}  // namespace Tesselink::Adventure
