// Daily phrases through the engine session: the real client on a real socket to
// the service double, in a private runtime directory.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "common/utf8.h"
#include "dictionary/daily_phrase_reader.h"
#include "engine/tests/session_fixture.h"
#include "tests/peers/daily_phrase_service.h"
#include "tests/support/private_runtime_dir.h"

namespace Tesselink::input_engine::testing {
namespace {

using namespace std::chrono_literals;
using Peers::DailyPhraseService;

constexpr const char* kText = "/home/user/.local/share/Tesselink";
constexpr auto kPatience = 20s;  // reached only when something is broken
constexpr std::uint32_t kInfoFixed = 0x20;

// 300 UTF-16 units over three lines.
std::string long_content() {
    // The units add up as 100 + 1 + 99 + 1 + 99 = 300, counting the two line breaks. The first
    // line alone is longer than what a candidate shows, so the shown text is cut before the first
    // break.
    std::string text;
    for (int line = 0; line < 3; ++line) {
        if (line > 0) text += "\n";
        for (int i = 0; i < (line == 0 ? 100 : 99); ++i) text += "文";
    }
    return text;
}

DailyPhraseService::Row row(std::string id, std::string content, std::string input_code,
                            std::string pinyin = "", std::int64_t revision = 1) {
    DailyPhraseService::Row r;
    r.id = std::move(id);
    r.content = std::move(content);
    r.input_code = std::move(input_code);
    r.pinyin = std::move(pinyin);
    r.revision = revision;
    return r;
}

// Adds a service double and a client to the session fixture. A test sets the service's rows,
// attaches a session, waits for the client to hold the wanted revision and only then types,
// because the client receives its index on another thread.
class DailyPhraseSessionTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        DailyPhraseService::Options options;
        options.text = kText;
        service = std::make_unique<DailyPhraseService>(options);
        ASSERT_TRUE(service->started());
    }
    // The session's provider holds the client too: the session goes first, so that
    // the client (and its thread calling back into this fixture) ends here.
    void TearDown() override {
        session.reset();
        reader.reset();
        service.reset();
    }

    // Wires the session to a new client the way the engine factory does.
    void attach(ZyNativeSession& s) {
        // The callback runs on the client's thread. Taking the mutex before notifying closes the
        // gap between a waiter's check of the index and its going to sleep; without it the
        // notification could fall into that gap and be lost.
        reader = std::make_shared<Linux::DailyPhraseIpc::CandidateReader>(kText, [this] {
            {
                std::lock_guard lock(mutex);
                ++changes;
            }
            changed.notify_all();
        });
        // The provider reads the index anew at each call, so a later snapshot reaches the session
        // without attaching again.
        s.set_daily_phrase_provider([r = reader] { return r->index(); });
    }
    // Waits until the client holds an index at this snapshot revision.
    bool wait_for_revision(std::int64_t revision, bool hints = true) {
        std::unique_lock lock(mutex);
        // The condition looks at the index itself and not at the change counter, so a snapshot
        // that came before the wait is accepted at once. The hints flag is compared too, because
        // an index with hints off still arrives with a revision of its own.
        return changed.wait_for(lock, kPatience, [&] {
            const auto index = reader->index();
            return index && index->revision == revision && index->hints_enabled == hints;
        });
    }
    // Returns -1 when the phrase is not in the page. Tests that assert a position above 0
    // therefore check two things at once: the phrase is there, and it did not take the engine's
    // first place.
    static int daily_position(const CandidateList& list, const std::string& id) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].origin == "dailyPhrase" && list[i].phrase_id == id)
                return static_cast<int>(i);
        return -1;
    }

    Testing::PrivateRuntimeDir runtime;
    std::unique_ptr<DailyPhraseService> service;
    std::shared_ptr<Linux::DailyPhraseIpc::CandidateReader> reader;
    // Declared after reader, the mutex and the condition variable would be destroyed before it.
    // TearDown therefore ends the client while they still exist, since its callback uses both.
    std::mutex mutex;
    std::condition_variable changed;
    int changes = 0;
};

TEST_F(DailyPhraseSessionTest, AnInputCodeOffersThePhraseAndChoosingItCommitsTheWholeText) {
    const std::string content = long_content();
    // The rows are in place before the client is attached, so its first snapshot, revision 1,
    // already holds them.
    service->set_rows({row("p1", content, "zsh")});
    attach(*session);
    ASSERT_TRUE(wait_for_revision(1));
    type("zsh");
    const auto list = session->candidates(0, 9);
    const int at = daily_position(list, "p1");
    ASSERT_GT(at, 0);
    // At the first position no fixed engine candidate holds.
    for (int i = 0; i < at; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[static_cast<std::size_t>(i)].origin, "engine");
        // Position 0 is exempt because it belongs to the engine's best candidate whatever its
        // flags. If positions 1 and 2 are fixed and 3 is not, the phrase stands at 3.
        EXPECT_TRUE(i == 0 || (list[static_cast<std::size_t>(i)].info & kInfoFixed));
    }
    const auto& shown = list[static_cast<std::size_t>(at)];
    EXPECT_EQ(shown.comment, "常用语");
    EXPECT_EQ(shown.score, 0);
    EXPECT_EQ(shown.engine_index, -1);
    EXPECT_EQ(shown.phrase_epoch, "e1");
    EXPECT_EQ(shown.phrase_revision, 1);
    // The whole text travels beside the shortened one. The list shows 79 characters and an
    // ellipsis, 80 in all, while choosing the candidate commits all 300 units.
    EXPECT_EQ(shown.phrase_content, content);
    std::string one_line;
    for (int i = 0; i < 79; ++i) one_line += "文";
    EXPECT_EQ(shown.text, one_line + "…");
    // The phrase counts towards the page size: the merged page still has nine entries, not ten.
    EXPECT_EQ(list.size(), 9u);

    EXPECT_EQ(session->select_candidate(at), content);
    EXPECT_EQ(session->composition_text(), "");
}

TEST_F(DailyPhraseSessionTest, ACandidateOfAnEditedPhraseCommitsNothing) {
    service->set_rows({row("p1", "早上好", "zsh")});
    attach(*session);
    ASSERT_TRUE(wait_for_revision(1));
    type("zsh");
    const int at = daily_position(session->candidates(0, 9), "p1");
    ASSERT_GT(at, 0);

    // The revision and rows are changed before the change is announced, so whatever the client
    // reads on that signal is already the new state.
    service->set_revision(2);
    service->set_rows({row("p1", "早上好呀", "zsh", "", 2)});
    service->emit_changed();
    ASSERT_TRUE(wait_for_revision(2));
    EXPECT_TRUE(session->poll_async_candidates());
    // Chosen from the page shown before the change.
    EXPECT_EQ(session->select_candidate(at), "");
    EXPECT_EQ(session->composition_text(), "zsh");

    // The new page offers the new text, which commits.
    const auto list = session->candidates(0, 9);
    const int again = daily_position(list, "p1");
    ASSERT_GT(again, 0);
    EXPECT_EQ(list[static_cast<std::size_t>(again)].text, "早上好呀");
    EXPECT_EQ(session->select_candidate(again), "早上好呀");
}

// A phrase longer than a plain commit is offered only once the host says the front
// end takes large commits, and goes again when it says the front end does not.
TEST_F(DailyPhraseSessionTest, APhraseLongerThanAPlainCommitWaitsForLargeCommits) {
    std::string long_text;
    for (int i = 0; i < 11'000; ++i) long_text += "长";  // 33,000 bytes, 11,000 units
    service->set_rows({row("long", long_text, "zsh"), row("short", "早上好", "zsh")});
    attach(*session);
    ASSERT_TRUE(wait_for_revision(1));
    type("zsh");
    struct Step {
        const char* name;
        bool set;
        bool large;
        bool long_offered;
    };
    const Step steps[] = {
        {"before the host says anything", false, false, false},
        {"large commits taken", true, true, true},
        {"large commits no longer taken", true, false, false},
    };
    // The steps share one composition and run in order. The first makes no call at all, to test
    // the session's default, and the last depends on the second having switched large commits on.
    // The short phrase is offered throughout, so only the length decides.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.set) session->set_large_commits(step.large);
        const auto list = session->candidates(0, 9);
        EXPECT_GT(daily_position(list, "short"), 0);
        const int at = daily_position(list, "long");
        EXPECT_EQ(at >= 0, step.long_offered);
        if (at >= 0) {
            EXPECT_EQ(list[static_cast<std::size_t>(at)].phrase_content, long_text);
        }
    }
}

TEST_F(DailyPhraseSessionTest, HintsOffRemovesThePhrases) {
    service->set_rows({row("p1", "早上好", "zsh")});
    attach(*session);
    ASSERT_TRUE(wait_for_revision(1));
    type("zsh");
    const int at = daily_position(session->candidates(0, 9), "p1");
    ASSERT_GT(at, 0);
    service->set_hints(false);
    service->set_revision(2);
    service->emit_changed();
    ASSERT_TRUE(wait_for_revision(2, false));
    // No new page has been built since the hints went off, so this position still refers to the
    // old page. The choice is checked against the current index and commits nothing.
    EXPECT_EQ(session->select_candidate(at), "");  // the old page's candidate
    EXPECT_EQ(daily_position(session->candidates(0, 9), "p1"), -1);
}

TEST_F(DailyPhraseSessionTest, SchemesDecideWhichCodesAreLookedUp) {
    ZyConfiguration xiaohe;
    xiaohe.scheme_kind = 2;
    xiaohe.shuangpin_type = 8;
    xiaohe.shuangpin_scheme_id = 8;
    ZyConfiguration xiaohe_with_input = xiaohe;
    xiaohe_with_input.shuangpin_use_quanpin = true;
    // Each row can be reached in a different way: "code" by its input code, "full" by its
    // spelling, "typed" by a pinyin field equal to the raw keys, and "u" by a code starting with
    // u. In the double pinyin scheme used here the keys nihc spell "ni hao", so they find "full"
    // there but not under full pinyin.
    service->set_rows({row("code", "代码行", "nihc"), row("full", "全拼行", "", "ni hao"),
                       row("typed", "键入行", "", "nihc"), row("u", "优先行", "uu")});
    struct Case {
        const char* name;
        ZyConfiguration configuration;
        std::string keys;
        std::vector<std::string> offered;
    };
    const Case cases[] = {
        {"full pinyin: the input only", {}, "nihc", {"code", "typed"}},
        {"full pinyin: full spelling", {}, "nihao", {"full"}},
        {"luna pinyin: nothing after u", {}, "uu", {}},
        {"double pinyin: its full spellings", xiaohe, "nihc", {"code", "full"}},
        {"double pinyin: and the input when asked",
         xiaohe_with_input,
         "nihc",
         {"code", "full", "typed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = make_session(c.configuration);
        ASSERT_TRUE(s->initialize());
        attach(*s);
        ASSERT_TRUE(wait_for_revision(1));
        type(*s, c.keys);
        std::vector<std::string> offered;
        for (const auto& candidate : s->candidates(0, 9))
            if (candidate.origin == "dailyPhrase") offered.push_back(candidate.phrase_id);
        // The comparison is of whole lists, so the order of the offered phrases matters as well as
        // which ones appear.
        EXPECT_EQ(offered, c.offered);
        // The session goes before the client because its provider holds a reference to it. Both
        // end here so that the next case starts with a client of its own.
        s.reset();
        reader.reset();
    }
}

TEST_F(DailyPhraseSessionTest, MatchedRowsGoWithTheIndexTheyPointInto) {
    auto current = std::make_shared<const DailyPhrase::CandidateIndex>(
        "e1", 1, true, std::vector<DailyPhrase::Phrase>{{"p1", "早上好", "zsh", "", 1}});
    // A weak pointer does not keep the index alive, so it can tell later whether the session still
    // holds a reference.
    std::weak_ptr<const DailyPhrase::CandidateIndex> watched = current;
    bool fail = false;
    session->set_daily_phrase_provider([&]() -> std::shared_ptr<const DailyPhrase::CandidateIndex> {
        if (fail) throw std::runtime_error("provider failed");
        return current;
    });
    type("zsh");
    const int page = 9;
    const int at = daily_position(session->candidates(0, page), "p1");
    ASSERT_GT(at, 0);
    // After a merge the count is that of the merged list built for the page, here 9. A larger
    // count further down shows that the session has gone back to the engine's own list.
    ASSERT_EQ(session->candidate_count(), page);  // the merged list

    // A page build that ends early keeps nothing of the merge.
    fail = true;
    EXPECT_THROW((void)session->candidates(0, page), std::runtime_error);
    fail = false;
    EXPECT_GT(session->candidate_count(), page);  // the engine's own count again
    EXPECT_NE(session->select_candidate(at), "早上好");

    // Once the client drops the index, nothing in the session points into it.
    type("zsh");
    ASSERT_GT(daily_position(session->candidates(0, page), "p1"), 0);
    // This drops the test's own reference. The next page build gets a null index from the
    // provider, and the session has to let go of both its index and the rows pointing into it; the
    // expired weak pointer shows that no owner is left.
    current.reset();
    EXPECT_EQ(daily_position(session->candidates(0, page), "p1"), -1);
    EXPECT_TRUE(watched.expired());
    EXPECT_NE(session->select_candidate(at), "早上好");
}

}  // namespace
}  // namespace Tesselink::input_engine::testing
