/*
 * Switches a running session's system dictionaries, user dictionaries and personal phrases and
 * checks the status each attempt returns. For user dictionaries the order is to save, wait until
 * the files are written, copy them to a staging directory, and apply the copy together with the
 * snapshot it was made from. The session compares that snapshot with its present state: an
 * outdated one is stale, while words learned since the latest one are carried over. A switch needs
 * an idle session, and a failed one leaves the previous files in use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/dictionary_catalogue.h"
#include "engine/native_dictionary_records.h"
#include "engine/tests/session_fixture.h"
#include "engine/zy_native_session.h"
#include "platform/zyengine/learned_words.h"

namespace Tesselink::input_engine {
namespace {

namespace fs = std::filesystem;
using Linux::EngineSystemDictionaryApplyStatus;
using Linux::NativeDictionaryPrepared;
using Linux::NativeUserDictionaryApplyStatus;
using Linux::NativeUserDictionaryPrepared;
using Linux::UserDictionaryMappingEntry;
using testing::SessionTest;

// Gives each test a staging directory of its own and helpers that build dictionary sets in it. The
// files the session is already using are copied and not handed over directly, so a test can damage
// a copy without touching the originals.
class DictionaryChangeTest : public SessionTest {
protected:
    void TearDown() override { fs::remove_all(staging_); }

    // Copies of the built system dictionaries in a directory of their own.
    NativeDictionaryPrepared system_set(const std::string& id, bool damaged_core = false) {
        const fs::path dir = staging_ / id;
        fs::create_directories(dir);
        fs::copy_file(dictionaries.built("pycom.lexon"), dir / "pycom.lexon");
        if (damaged_core)
            std::ofstream(dir / "pycore.lexon") << "not a dictionary";
        else
            fs::copy_file(dictionaries.built("pycore.lexon"), dir / "pycore.lexon");
        return system_files(id, (dir / "pycore.lexon").string(), (dir / "pycom.lexon").string());
    }

    static NativeDictionaryPrepared system_files(const std::string& id, const std::string& core,
                                                 const std::string& common) {
        NativeDictionaryPrepared set;
        set.generation = id;
        set.primary.file = core;
        set.companion.file = common;
        return set;
    }

    // The session's user dictionaries copied to a staging directory.
    std::shared_ptr<NativeUserDictionaryPrepared> staged_user_set(const std::string& name) {
        auto set = std::make_shared<NativeUserDictionaryPrepared>();
        // A set without resources is rejected, so this gives it an object to hold; the value is
        // not used by the tests.
        set->resources = std::make_shared<int>(0);
        const fs::path dir = staging_ / name;
        fs::create_directories(dir);
        for (const auto& e : session->user_dictionary_snapshot().entries) {
            const fs::path to = dir / fs::path(e.path).filename();
            // copy_file throws when the target exists, so each set staged within one test needs a
            // name of its own. The content is taken from disk as it is now, which is why callers
            // first wait for a save to be written.
            fs::copy_file(e.path, to);
            set->dictionaries.push_back({to.string(), e.type});
        }
        return set;
    }

    fs::path staging_ = [] {
        // mkdtemp replaces the X characters in place, so the name must be a writable array and not
        // a string literal. The result points into that array and is copied into the path before
        // the array goes.
        char name[] = "/tmp/e3-dict-XXXXXX";
        return fs::path(::mkdtemp(name));
    }();
};

TEST_F(DictionaryChangeTest, SystemSetsApplyOnceAndFailuresKeepThePrevious) {
    // These are the files the session already runs on, so applying them under this id answers
    // already_applied. The three sets below each change one thing: both roles on the same file, a
    // relative path, and a wrong file name.
    const auto baseline = system_files("baseline", dictionaries.file("pycore.lexon"),
                                       dictionaries.file("pycom.lexon"));
    auto same_file = baseline;
    same_file.generation = "same";
    same_file.companion.file = same_file.primary.file;
    auto relative = baseline;
    relative.generation = "relative";
    relative.primary.file = "dict/pycore.lexon";
    auto wrong_name = baseline;
    wrong_name.generation = "name";
    wrong_name.primary.file = dictionaries.file("pycom2.lexon");
    const NativeDictionaryPrepared gen1 = system_set("gen1");
    const NativeDictionaryPrepared broken = system_set("gen2", true);

    struct Step {
        const char* name;
        NativeDictionaryPrepared set;
        std::string keys;  // typed before the call
        EngineSystemDictionaryApplyStatus status;
        std::string active;
    };
    // The steps run in order on one session, and the last column is what stays active after each.
    // The busy step leaves the baseline, the same set is then applied when idle, and the damaged
    // set must fall back to gen1 and not to the baseline.
    const Step steps[] = {
        {"same file twice", same_file, "", EngineSystemDictionaryApplyStatus::invalid, "baseline"},
        {"relative path", relative, "", EngineSystemDictionaryApplyStatus::invalid, "baseline"},
        {"wrong file name", wrong_name, "", EngineSystemDictionaryApplyStatus::invalid, "baseline"},
        {"the baseline again", baseline, "", EngineSystemDictionaryApplyStatus::already_applied,
         "baseline"},
        {"busy", gen1, "ni", EngineSystemDictionaryApplyStatus::busy, "baseline"},
        {"a new set", gen1, "", EngineSystemDictionaryApplyStatus::applied, "gen1"},
        {"the same set", gen1, "", EngineSystemDictionaryApplyStatus::already_applied, "gen1"},
        {"a damaged set", broken, "", EngineSystemDictionaryApplyStatus::failed_previous_kept,
         "gen1"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Most steps type nothing. The busy step types "ni", and an open composition is enough to
        // hold off the switch.
        type(step.keys);
        const auto result = session->apply_system_dictionaries(step.set);
        EXPECT_EQ(result.status, step.status);
        // The answer names the requested set even when it is refused, so a caller can match an
        // answer to its request.
        EXPECT_EQ(result.requested_id, step.set.generation);
        EXPECT_EQ(result.active_id, step.active);
        // Ends the composition left by the busy step; otherwise the step after it would be busy
        // too.
        session->reset();
    }
    // A failed switch must leave a working engine, not only the right id, so the session is asked
    // for real candidates.
    EXPECT_TRUE(session->is_ready());
    type("nihao");
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "你好");

    session->shutdown();
    const auto result = session->apply_system_dictionaries(gen1);
    EXPECT_EQ(result.status, EngineSystemDictionaryApplyStatus::engine_unavailable);
    EXPECT_EQ(result.active_id, "");
}

TEST_F(DictionaryChangeTest, UserSetAppliesOnlyOverAnUnchangedSnapshot) {
    const auto snapshot = session->save_user_dictionary();
    ASSERT_TRUE(snapshot.valid);
    ASSERT_EQ(snapshot.entries.size(), 5u);  // no wubi user dictionary
    EXPECT_TRUE(session->user_dictionary_unchanged(snapshot));
    // The function is tested for presence before it is called. Copying has to wait for it, because
    // staged_user_set reads the files from disk and an unfinished save would be staged with old
    // content.
    ASSERT_TRUE(snapshot.written && snapshot.written());
    const auto staged = staged_user_set("user1");

    type("ni");
    EXPECT_EQ(session->apply_user_dictionary(snapshot, staged).status,
              NativeUserDictionaryApplyStatus::busy);
    // Saving is held off by an open composition as well; it then returns a snapshot marked
    // invalid.
    EXPECT_FALSE(session->save_user_dictionary().valid);
    session->reset();
    EXPECT_TRUE(session->user_dictionary_unchanged(snapshot))
        << "an abandoned input learns nothing";
    type("ni");
    (void)session->candidates(0, 9);
    EXPECT_FALSE(session->select_candidate(0).empty());
    session->reset();
    EXPECT_FALSE(session->user_dictionary_unchanged(snapshot));  // the chosen word was learned
    // What the user does is carried into the staged set at the switch; a dictionary
    // switched since is not.
    type("ni");
    // The page is built first because deleting works on a position in the shown list, and position
    // 1 needs at least two candidates.
    ASSERT_GE(session->candidates(0, 9).size(), 2u);
    ASSERT_TRUE(session->delete_candidate(1));
    session->reset();
    ASSERT_EQ(session->apply_system_dictionaries(system_set("gen1")).status,
              EngineSystemDictionaryApplyStatus::applied);
    EXPECT_EQ(session->apply_user_dictionary(snapshot, staged).status,
              NativeUserDictionaryApplyStatus::stale);

    // The staged files themselves were not at fault: the same set goes through once it is paired
    // with a snapshot taken after the system switch.
    const auto fresh = session->user_dictionary_snapshot();
    const auto result = session->apply_user_dictionary(fresh, staged);
    EXPECT_EQ(result.status, NativeUserDictionaryApplyStatus::applied);
    EXPECT_EQ(result.snapshot.entries, staged->dictionaries);
    // The switch moves the generation on by one, and the answer's snapshot names the staged files
    // as those now in use.
    EXPECT_EQ(result.snapshot.generation, fresh.generation + 1);
    EXPECT_TRUE(result.snapshot.valid);
    type("nihao");
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "你好");
}

// Words chosen after the snapshot join the staged set at the switch, in the engine and
// in the files it switches to; they are noted from the last snapshot only.
TEST_F(DictionaryChangeTest, WordsChosenSinceTheSnapshotAreCarriedIntoTheStagedSet) {
    // Chooses position 2 for "ni" and returns its text, or an empty string when the list is too
    // short. The text is read before choosing, and the reset leaves the session idle for the save
    // or apply that follows. A second call finds another word there, because the first choice has
    // changed the ranking.
    const auto choose_third_of_ni = [this] {
        type("ni");
        const auto list = session->candidates(0, 9);
        EXPECT_GE(list.size(), 3u);
        const std::string text = list.size() >= 3 ? list[2].text : "";
        EXPECT_FALSE(session->select_candidate(2).empty());
        session->reset();
        return text;
    };
    // Staged, as the owner stages, once the files hold what the snapshot names.
    const auto first = session->save_user_dictionary();
    ASSERT_TRUE(first.valid);
    ASSERT_TRUE(first.written && first.written());
    const auto first_set = staged_user_set("user1");
    // This word falls between the two snapshots, so it is saved with the second one and reaches
    // the new files through the copy. The word chosen later comes after both, so only the switch
    // can carry it over.
    const std::string a = choose_third_of_ni();
    const auto second = session->save_user_dictionary();
    ASSERT_TRUE(second.written && second.written());
    const auto second_set = staged_user_set("user2");
    EXPECT_EQ(session->apply_user_dictionary(first, first_set).status,
              NativeUserDictionaryApplyStatus::stale)
        << "a snapshot taken since";

    const std::string b = choose_third_of_ni();
    ASSERT_NE(a, b);
    const auto result = session->apply_user_dictionary(second, second_set);
    ASSERT_EQ(result.status, NativeUserDictionaryApplyStatus::applied);
    EXPECT_EQ(result.snapshot.entries, second_set->dictionaries);
    // The new files hold the carried words once the answer's save is written.
    ASSERT_TRUE(result.snapshot.written && result.snapshot.written());
    type("ni");
    // The word chosen last leads the list, which shows that the engine itself took over the
    // carried word, not only the file.
    EXPECT_EQ(session->candidates(0, 9).at(0).text, b);
    session->reset();

    std::vector<std::string> saved;
    for (const auto& e : second_set->dictionaries) {
        // Only the pinyin user file is opened as learned words; the set's files of other kinds are
        // passed over.
        if (static_cast<std::uint32_t>(e.type) !=
            Dictionaries::kind_value(Dictionaries::DictionaryKind::pinyin_user))
            continue;
        ZY_W::Pinyin::LearnedWords words;
        ASSERT_TRUE(words.load(e.path));
        for (const auto& entry : words.entries()) saved.push_back(entry.text);
    }
    for (const std::string& word : {a, b}) {
        SCOPED_TRACE(word);
        EXPECT_NE(std::find(saved.begin(), saved.end(), word), saved.end()) << "in the new file";
    }
}

// A user typing moves the snapshot's revision only where the engine may have
// changed its user dictionaries, so an apply staged meanwhile still lands.
TEST_F(DictionaryChangeTest, OnlyWhatTheEngineLearnsMovesTheUserDictionaryRevision) {
    // Each case acts on a fresh composition and states whether the user dictionary revision must
    // move. Pinning and deleting count as learning just as choosing does, while paging or giving a
    // caret context does not.
    struct Case {
        const char* name;
        std::function<void(ZyNativeSession&)> act;
        bool moves;
    };
    const Case cases[] = {
        {"composing and abandoning", [](ZyNativeSession& s) { type(s, "nihao"); }, false},
        {"a caret context",
         [](ZyNativeSession& s) {
             CaretContext context;
             context.valid = true;
             context.has_text = true;
             context.text_before_caret = "你好";
             EXPECT_TRUE(s.set_context_before_caret(context));
         },
         false},
        {"paging the candidates",
         [](ZyNativeSession& s) {
             type(s, "shi");
             (void)s.candidates(0, 9);
             (void)s.candidates(9, 9);
         },
         false},
        {"choosing a word",
         [](ZyNativeSession& s) {
             type(s, "nihao");
             (void)s.candidates(0, 9);
             EXPECT_FALSE(s.select_candidate(0).empty());
         },
         true},
        {"deleting a candidate",
         [](ZyNativeSession& s) {
             type(s, "nihao");
             (void)s.candidates(0, 9);
             EXPECT_TRUE(s.delete_candidate(0));
         },
         true},
        {"pinning a candidate",
         [](ZyNativeSession& s) {
             type(s, "nihao");
             (void)s.candidates(0, 9);
             EXPECT_TRUE(s.pin_candidate(1));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Saving needs an idle session, so the composition is ended here before the first snapshot
        // and again after the action, before the second.
        session->reset();
        const auto snapshot = session->save_user_dictionary();
        ASSERT_TRUE(snapshot.valid);
        c.act(*session);
        session->reset();
        EXPECT_EQ(!session->user_dictionary_unchanged(snapshot), c.moves);
        // Saving again must not move the revision by itself: when nothing was learned, both saves
        // report the same one.
        EXPECT_EQ(session->save_user_dictionary().revision != snapshot.revision, c.moves);
    }
}

TEST_F(DictionaryChangeTest, UnusableUserSetsAreRejected) {
    const auto base = staged_user_set("user1");
    // Builds a new set with the files and resources of the base and then applies one change, so
    // each case differs from a usable set in a single respect. The base is left alone, and
    // cancelling one variant does not cancel the others.
    const auto variant = [&](auto change) {
        auto set = std::make_shared<NativeUserDictionaryPrepared>();
        set->dictionaries = base->dictionaries;
        set->resources = base->resources;
        change(*set);
        return set;
    };
    struct Case {
        const char* name;
        std::shared_ptr<const NativeUserDictionaryPrepared> set;
    };
    const Case cases[] = {
        {"none", nullptr},
        {"no resources", variant([](auto& s) { s.resources.reset(); })},
        {"cancelled", variant([](auto& s) { s.cancel(); })},
        {"no files", variant([](auto& s) { s.dictionaries.clear(); })},
        {"seven entries", variant([](auto& s) {
             // The base holds five entries, one for each mapped kind, so two more make seven.
             s.dictionaries.push_back(s.dictionaries[0]);
             s.dictionaries.push_back(s.dictionaries[1]);
         })},
        {"a repeated kind",
         variant([](auto& s) { s.dictionaries[1].type = s.dictionaries[0].type; })},
        {"an unknown kind", variant([](auto& s) {
             // pinyin_core is a system dictionary kind, which has no place among the user
             // dictionaries.
             s.dictionaries.push_back(
                 {"/tmp/x", Dictionaries::kind_value(Dictionaries::DictionaryKind::pinyin_core)});
         })},
        {"a relative path", variant([](auto& s) { s.dictionaries[0].path = "pyuser.lexon"; })},
        {"a mapped kind missing", variant([](auto& s) { s.dictionaries.pop_back(); })},
    };
    // One snapshot serves all the cases. Each rejection has to return it unchanged, which also
    // shows that no earlier case altered the session.
    const auto before = session->user_dictionary_snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = session->apply_user_dictionary(before, c.set);
        EXPECT_EQ(result.status, NativeUserDictionaryApplyStatus::rejected);
        EXPECT_EQ(result.snapshot, before);
    }

    // A damaged file is refused by the engine and the previous set comes back.
    auto damaged = variant([](auto&) {});
    // The variant shares its paths with the base, so this overwrites the staged file for every set
    // above and has to come after the table of cases. The paths and kinds are still valid, so the
    // status is failed_previous_kept and not rejected: the fault shows only when the file is
    // loaded.
    for (const auto& e : damaged->dictionaries)
        if (e.type == Dictionaries::kind_value(Dictionaries::DictionaryKind::pinyin_user))
            std::ofstream(e.path) << "damaged";
    const auto result = session->apply_user_dictionary(before, damaged);
    EXPECT_EQ(result.status, NativeUserDictionaryApplyStatus::failed_previous_kept);
    EXPECT_EQ(result.snapshot.entries, before.entries);
    EXPECT_TRUE(session->is_ready());
}

// The owner retires work on its worker while the main thread may be applying
// it: the flag is shared between the two threads.
TEST_F(DictionaryChangeTest, UserSetCancelledByItsOwnerIsRefused) {
    const auto staged = staged_user_set("user1");
    // A plain pointer: a shared_ptr copy's count would order the two threads.
    std::thread owner([set = staged.get()] { set->cancel(); });
    NativeUserDictionaryApplyStatus status = NativeUserDictionaryApplyStatus::applied;
    // The cancel may come before, during or after an attempt, so a few may still succeed. Each
    // attempt takes a new snapshot, because a successful switch makes the previous one outdated.
    // No fatal assertion stands between here and the join: returning early would destroy a running
    // thread object, which ends the program.
    while (status == NativeUserDictionaryApplyStatus::applied)
        status = session->apply_user_dictionary(session->user_dictionary_snapshot(), staged).status;
    owner.join();
    EXPECT_EQ(status, NativeUserDictionaryApplyStatus::rejected);
    EXPECT_TRUE(staged->is_cancelled());
    // Cancelling is final: with the other thread gone, a further attempt with the same set is
    // still refused.
    EXPECT_EQ(session->apply_user_dictionary(session->user_dictionary_snapshot(), staged).status,
              NativeUserDictionaryApplyStatus::rejected);
}

TEST_F(DictionaryChangeTest, PersonalPhrasesWaitForAnIdleSession) {
    auto empty = std::make_shared<const ZyNativePersonalPhrases>();
    // This set names a file that does not exist, so it must be refused even by an idle session.
    auto missing = std::make_shared<ZyNativePersonalPhrases>();
    missing->dictionaries.push_back({(staging_ / "missing.dat").string(), 1});
    EXPECT_EQ(session->replace_personal_phrases(nullptr), Engine::PersonalPhrasesUpdate::refused);
    type("ni");
    // An open composition defers a usable set, while a null one was refused outright. The set is
    // handed over again after the reset and is then applied.
    EXPECT_EQ(session->replace_personal_phrases(empty), Engine::PersonalPhrasesUpdate::deferred);
    session->reset();
    EXPECT_EQ(session->replace_personal_phrases(empty), Engine::PersonalPhrasesUpdate::applied);
    EXPECT_EQ(session->replace_personal_phrases(missing), Engine::PersonalPhrasesUpdate::refused);
}

}  // namespace
}  // namespace Tesselink::input_engine
