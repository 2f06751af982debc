#include "dictionary/native_user_dictionary_owner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/owner_exchange.h"
#include "dictionary/tests/engine_session_ports.h"
#include "dictionary/tests/owner_storage_fixture.h"
#include "dictionary/user_dictionary_hand_over.h"
#include "engine/zy_native_session.h"
#include "platform/zyengine/learned_words.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;
using namespace Tesselink::Linux::UserDictionary::Testing;
using nlohmann::json;
namespace fs = std::filesystem;
using Owner = NativeUserDictionaryOwner;

// The serial worker, run by the test: tasks wait until the test runs them,
// delayed ones until the test lets their time come.
class ManualWorker {
public:
    Owner::Post post_fn() {
        return [this](std::function<void()> task) {
            if (refuse_post) return false;
            ready_.push_back(std::move(task));
            return true;
        };
    }
    Owner::PostAfter post_after_fn() {
        return [this](std::chrono::milliseconds delay, std::function<void()> task) {
            if (refuse_post_after) return false;
            delays.push_back(delay);
            later_.push_back(std::move(task));
            return true;
        };
    }
    // Every ready task, also those they post.
    void run_ready() {
        while (!ready_.empty()) {
            auto task = std::move(ready_.front());
            ready_.pop_front();
            task();
        }
    }
    // The delayed tasks come due, then everything ready runs.
    void run_later() {
        for (auto& task : later_) ready_.push_back(std::move(task));
        later_.clear();
        run_ready();
    }
    [[nodiscard]] std::size_t ready_count() const { return ready_.size(); }
    [[nodiscard]] std::size_t later_count() const { return later_.size(); }

    bool refuse_post = false;
    bool refuse_post_after = false;
    std::vector<std::chrono::milliseconds> delays;

private:
    std::deque<std::function<void()>> ready_;
    std::vector<std::function<void()>> later_;
};

class OwnerTest : public OwnerStorage {
protected:
    std::unique_ptr<Owner> make_owner(
        std::string epoch = std::string(kTestEpoch),
        std::chrono::milliseconds lingering_request = std::chrono::milliseconds(185'000)) {
        return std::make_unique<Owner>(
            data_.root(), data_.install_dir(), std::move(epoch), worker_.post_fn(),
            worker_.post_after_fn(), [this] { ++wakes_; },
            Owner::Options{std::chrono::milliseconds(7), lingering_request});
    }

    // The engine keeps one session per process: each goes down with its
    // holder, so the next test can start its own.
    struct SessionDown {
        void operator()(Tesselink::input_engine::ZyNativeSession* session) const {
            session->shutdown();
            delete session;
        }
    };
    using Session = std::unique_ptr<Tesselink::input_engine::ZyNativeSession, SessionDown>;

    Session session() {
        Session made(data_.make_session().release());
        EXPECT_TRUE(made->initialize());
        return made;
    }

    json receipt_for(const std::string& nonce) const {
        const fs::path file = lane() / ("receipt-" + nonce + ".json");
        if (!fs::exists(file)) return nullptr;
        return json::parse(Tesselink::Testing::read_file(file), nullptr, false);
    }

    // A settled owner, and a scoped apply of one word that its requester (holding the
    // slot while it lives) published, offered as a capture.
    struct Offered {
        std::unique_ptr<Owner> owner;
        std::unique_ptr<Requester> requester;
        std::string nonce;
        std::shared_ptr<const NativeUserDictionaryWork> capture;
    };
    void offer_scoped_apply(Offered& out) {
        sign_in();
        out.owner = make_owner();
        worker_.run_ready();
        ASSERT_TRUE(out.owner->settled());
        out.requester = std::make_unique<Requester>(root());
        ASSERT_TRUE(out.requester->locked());
        const auto nonce = out.requester->write(
            scoped_apply(json::array({pinyin_entry("测试词\tce'shi'ci\t1000\n")})));
        ASSERT_TRUE(nonce);
        out.nonce = *nonce;
        worker_.run_later();
        out.capture = out.owner->pending();
        ASSERT_TRUE(out.capture);
    }

    ManualWorker worker_;
};

TEST_F(OwnerTest, AMissingExecutorOrWakeOrARefusedFirstPostLeavesTheOwnerUnavailable) {
    struct Row {
        const char* name;
        bool no_post, no_post_after, no_wake, refuse;
    };
    const Row rows[] = {
        {"no post", true, false, false, false},
        {"no post_after", false, true, false, false},
        {"an empty wake", false, false, true, false},
        {"the first post refused", false, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManualWorker worker;
        worker.refuse_post = row.refuse;
        Owner owner(
            data_.root(), data_.install_dir(), std::string(kTestEpoch),
            row.no_post ? Owner::Post{} : worker.post_fn(),
            row.no_post_after ? Owner::PostAfter{} : worker.post_after_fn(),
            row.no_wake ? std::function<void()>{} : [] {});
        EXPECT_STREQ(owner.status(), "file_lane_unavailable");
        worker.refuse_post = false;
        worker.run_ready();
        worker.run_later();
        EXPECT_FALSE(owner.settled());
        EXPECT_EQ(owner.pending(), nullptr);
        EXPECT_EQ(worker.later_count(), 0u);
    }
}

TEST_F(OwnerTest, WithoutMappingFilesItSettlesOnItsFirstTickAndKeepsTicking) {
    auto owner = make_owner();
    EXPECT_STREQ(owner->status(), "initializing");
    EXPECT_FALSE(owner->settled());
    worker_.run_ready();
    EXPECT_STREQ(owner->status(), "legacy_mapping");
    EXPECT_TRUE(owner->settled());
    ASSERT_EQ(worker_.later_count(), 1u);
    worker_.run_later();
    worker_.run_later();
    EXPECT_EQ(worker_.later_count(), 1u);
    EXPECT_EQ(worker_.delays.back(), std::chrono::milliseconds(7));

    // A refused delayed post ends the chain.
    worker_.refuse_post_after = true;
    worker_.run_later();
    worker_.refuse_post_after = false;
    worker_.run_later();
    EXPECT_EQ(worker_.later_count(), 0u);
}

// One owner serves a lane, and holds its lock for as long as it lives: a requester
// tells from it whether a host serves the data root, and a second owner (another
// host on the same data root) waits, ticking, until the first lets go.
TEST_F(OwnerTest, HoldsTheLaneWhileItLivesAndASecondOneWaitsForIt) {
    EXPECT_FALSE(owner_serves(root())) << "no lane";
    auto first = make_owner();
    worker_.run_ready();
    ASSERT_TRUE(first->settled());
    EXPECT_TRUE(owner_serves(root()));

    ManualWorker other;
    Owner second(
        data_.root(), data_.install_dir(), "epoch-second", other.post_fn(), other.post_after_fn(),
        [] {}, Owner::Options{std::chrono::milliseconds(7)});
    for (int tick = 0; tick < 3; ++tick) {
        other.run_ready();
        other.run_later();
        EXPECT_STREQ(second.status(), "initializing");
        EXPECT_FALSE(second.settled());
    }
    EXPECT_EQ(other.later_count(), 1u) << "it keeps ticking";

    first.reset();
    worker_.run_ready();
    EXPECT_FALSE(owner_serves(root())) << "let go by the final task";
    other.run_later();
    EXPECT_STREQ(second.status(), "legacy_mapping");
    EXPECT_TRUE(second.settled());
    EXPECT_TRUE(owner_serves(root()));
}

// The host's start waits for the owner before the first key and sleeps until
// woken: settling, and giving up, must wake it.
TEST_F(OwnerTest, SettlingOrGivingUpOnItsFirstTickWakesTheHost) {
    struct Row {
        const char* name;
        const char* mapping;  // "current.json", none when null
        const char* status;
        bool settled;
    };
    const Row rows[] = {
        {"no mapping files", nullptr, "legacy_mapping", true},
        {"a damaged mapping file", "{", "invalid_mapping_manifest", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ignored;
        fs::remove_all(lane(), ignored);
        if (row.mapping != nullptr) {
            fs::create_directories(lane());
            ASSERT_TRUE(Tesselink::Testing::write_file(lane() / kCurrentMappingFile, row.mapping));
        }
        wakes_ = 0;
        auto owner = make_owner();
        worker_.run_ready();
        EXPECT_STREQ(owner->status(), row.status);
        EXPECT_EQ(owner->settled(), row.settled);
        EXPECT_EQ(wakes_, 1);
        owner.reset();
        worker_.run_ready();
        worker_.run_later();
    }
}

// An owner with nothing in hand ticks only when its lane changes: its tick goes
// to the post-after that waits for a change, and a request brought in that way
// puts it back on the plain period until the request is answered.
TEST_F(OwnerTest, WithNothingInHandItsTickWaitsForTheLaneToChange) {
    std::vector<std::function<void()>> held;
    Owner::Options options{std::chrono::milliseconds(7)};
    options.post_after_change = [&held](std::chrono::milliseconds, std::function<void()> task) {
        held.push_back(std::move(task));
        return true;
    };
    sign_in();
    auto owner = std::make_unique<Owner>(
        data_.root(), data_.install_dir(), std::string(kTestEpoch), worker_.post_fn(),
        worker_.post_after_fn(), [this] { ++wakes_; }, options);
    worker_.run_ready();
    ASSERT_TRUE(owner->settled());
    // The sweep of the generations directory takes its ticks, then nothing is left.
    for (int tick = 0; tick < 50 && held.empty(); ++tick) worker_.run_later();
    ASSERT_EQ(held.size(), 1u) << "an idle owner still ticks on its period";
    EXPECT_EQ(worker_.later_count(), 0u);

    auto typing = session();
    Requester requester(root());
    ASSERT_TRUE(requester.locked());
    const auto nonce =
        requester.write(scoped_apply(json::array({pinyin_entry("测试词\tce'shi'ci\t1000\n")})));
    ASSERT_TRUE(nonce);
    auto change = std::move(held.back());
    held.clear();
    change();
    ASSERT_TRUE(owner->pending()) << "the changed lane's request is taken in";
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(worker_.later_count(), 1u) << "a request in hand ticks on the period";

    hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), false);
    worker_.run_ready();
    hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), false);
    worker_.run_ready();
    ASSERT_TRUE(receipt_for(*nonce).is_object());
    // The requester goes with its lock; then the owner waits again.
    requester.finish();
    for (int tick = 0; tick < 50 && held.empty(); ++tick) worker_.run_later();
    EXPECT_EQ(held.size(), 1u) << "an owner whose request is answered waits for the lane again";
    // Only the "request.json" left behind keeps a timer, for when it has lingered.
    EXPECT_EQ(worker_.later_count(), 1u);
    EXPECT_GT(worker_.delays.back(), std::chrono::seconds(100));
    // The first of the two to run takes the tick; the other then does nothing.
    worker_.run_later();
    EXPECT_EQ(held.size(), 2u);
    held.front()();
    EXPECT_EQ(held.size(), 2u) << "a superseded wait ran a tick";
}

TEST_F(OwnerTest, AScopedApplyGoesThroughTheEngineAndIsAnswered) {
    Offered offered;
    ASSERT_NO_FATAL_FAILURE(offer_scoped_apply(offered));
    auto& owner = offered.owner;
    const auto& nonce = offered.nonce;
    const auto& capture = offered.capture;
    auto typing = session();
    EXPECT_EQ(capture->kind, Work::Kind::capture_snapshot);
    EXPECT_EQ(owner->pending(), capture) << "the same item until it is prepared";
    EXPECT_FALSE(capture->taken->load()) << "a capture carries no files";

    // An invalid snapshot changes nothing.
    owner->prepare(capture, NativeUserDictionarySnapshot{});
    EXPECT_EQ(owner->pending(), capture);
    EXPECT_EQ(worker_.ready_count(), 0u);

    hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), false);
    EXPECT_EQ(owner->pending(), nullptr) << "being prepared";
    // A second prepare is ignored. Its save is let land first: the engine's writer
    // renaming the pinyin file over while the staging copies it would fail the copy.
    NativeUserDictionarySnapshot second = typing->save_user_dictionary();
    ASSERT_TRUE(second.written && second.written());
    owner->prepare(capture, std::move(second));
    EXPECT_EQ(worker_.ready_count(), 1u);
    worker_.run_ready();

    const auto apply = owner->pending();
    ASSERT_TRUE(apply) << "answered: " << receipt_for(nonce).dump();
    EXPECT_EQ(apply->kind, Work::Kind::apply_staged);
    EXPECT_TRUE(apply->taken->load());
    // Busy and stale are no answers.
    owner->acknowledge(apply, NativeUserDictionaryApplyStatus::busy, {});
    owner->acknowledge(apply, NativeUserDictionaryApplyStatus::stale, {});
    EXPECT_EQ(owner->pending(), apply);

    hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), false);
    EXPECT_EQ(owner->pending(), nullptr);
    worker_.run_ready();
    const json receipt = receipt_for(nonce);
    ASSERT_TRUE(receipt.is_object());
    EXPECT_EQ(receipt["ok"], true) << receipt.dump();
    const json current = json::parse(read_lane(kCurrentMappingFile), nullptr, false);
    ASSERT_TRUE(current.is_object());
    EXPECT_NE(current.dump().find("/generations/"), std::string::npos) << current.dump();

    // Typing offers the applied word first.
    for (char c : std::string_view("ceshici"))
        ASSERT_TRUE(typing->process_key(static_cast<unsigned char>(c), 0));
    const auto list = typing->candidates(0, 4);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].text, "测试词");
}

// The engine writes its files on a thread of its own, and the owner stages from them
// only once the save its snapshot was taken on is written. One that cannot be (here a
// damaged pinyin file the engine never saves over) leaves nothing staged: the request
// is offered again at the host's next tick, as when the engine refused the snapshot.
TEST_F(OwnerTest, ASnapshotWhoseSaveFailedIsOfferedAgainAndNothingIsStaged) {
    Offered offered;
    ASSERT_NO_FATAL_FAILURE(offer_scoped_apply(offered));
    ASSERT_TRUE(Tesselink::Testing::write_file(data_.engine_dir() / "pyuser.lexon", "damaged"));
    auto typing = session();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        hand_over_user_dictionary_work(*offered.owner, session_engine_ports(*typing), false);
        EXPECT_EQ(offered.owner->pending(), nullptr) << "being prepared";
        worker_.run_ready();
        EXPECT_EQ(offered.owner->pending(), offered.capture) << "offered again";
        EXPECT_EQ(generation_directories(), std::vector<fs::path>{}) << "nothing staged";
        EXPECT_TRUE(receipt_for(offered.nonce).is_null());
    }
}

// What happens to the user's words while an apply is staged.
struct MeanwhileCase {
    const char* name;
    bool choose_words;   // "nihaoshijie": 你好, 世界
    bool pin;            // a candidate of "nihao" pinned
    bool delete_chosen;  // 世界 deleted after it was chosen
};

class OwnerMeanwhileTest : public OwnerTest, public ::testing::WithParamInterface<MeanwhileCase> {
protected:
    static std::vector<std::string> words_in(const fs::path& file) {
        ZY_W::Pinyin::LearnedWords words;
        EXPECT_TRUE(words.load(file.string())) << file;
        std::vector<std::string> out;
        for (const auto& entry : words.entries()) out.push_back(entry.text);
        return out;
    }
    static bool holds(const std::vector<std::string>& words, std::string_view word) {
        return std::find(words.begin(), words.end(), word) != words.end();
    }
    std::string pinned_;
};

// Words chosen, deleted or pinned while an apply is staged are carried into the staged
// files at the switch, which is taken at once, never staged again. Nothing is lost: the
// files in use before the switch (which a host killed before the owner records it
// starts on again) and the files switched to (which one killed after starts on) both
// hold every word chosen and neither a word deleted.
TEST_P(OwnerMeanwhileTest, WordsChosenWhileAnApplyIsStagedAreKept) {
    const MeanwhileCase& c = GetParam();
    sign_in();
    auto owner = make_owner();
    worker_.run_ready();
    ASSERT_TRUE(owner->settled());
    auto typing = session();
    Requester requester(root());
    const auto nonce =
        requester.write(scoped_apply(json::array({pinyin_entry("测试词\tce'shi'ci\t1000\n")})));
    ASSERT_TRUE(nonce);
    worker_.run_later();
    hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), false);
    worker_.run_ready();
    const auto staged = owner->pending();
    ASSERT_TRUE(staged);
    ASSERT_EQ(staged->kind, Work::Kind::apply_staged);

    if (c.choose_words)
        UserDictionaryTest::UserDictionaryDataRoot::learn(*typing, "nihaoshijie", {"你好", "世界"});
    if (c.pin) {
        for (char key : std::string_view("nihao"))
            ASSERT_TRUE(typing->process_key(static_cast<unsigned char>(key), 0));
        const auto list = typing->candidates(0, 9);
        ASSERT_GE(list.size(), 2u);
        pinned_ = list[1].text;
        ASSERT_TRUE(typing->pin_candidate(1));
        typing->reset();
    }
    if (c.delete_chosen) {
        for (char key : std::string_view("shijie"))
            ASSERT_TRUE(typing->process_key(static_cast<unsigned char>(key), 0));
        const auto list = typing->candidates(0, 9);
        ASSERT_FALSE(list.empty());
        ASSERT_EQ(list[0].text, "世界");
        ASSERT_TRUE(typing->delete_candidate(0));
        typing->reset();
    }
    ASSERT_TRUE(typing->is_idle());

    hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), false);
    EXPECT_EQ(owner->pending(), nullptr) << "answered, not staged again";
    worker_.run_ready();
    EXPECT_EQ(owner->pending(), nullptr);
    const json receipt = receipt_for(*nonce);
    ASSERT_TRUE(receipt.is_object());
    EXPECT_EQ(receipt["ok"], true) << receipt.dump();

    fs::path switched_to;
    for (const auto& entry : typing->user_dictionary_snapshot().entries)
        if (static_cast<std::int32_t>(entry.type) == kPinyinType) switched_to = entry.path;
    ASSERT_FALSE(switched_to.empty());
    ASSERT_NE(switched_to, data_.path_of(kPinyinType)) << "the engine switched files";
    const auto before = words_in(data_.path_of(kPinyinType));
    const auto after = words_in(switched_to);
    EXPECT_TRUE(holds(after, "测试词"));
    const std::pair<const char*, bool> words[] = {{"你好", c.choose_words},
                                                  {"世界", c.choose_words && !c.delete_chosen}};
    for (const auto& [word, kept] : words) {
        SCOPED_TRACE(word);
        EXPECT_EQ(holds(before, word), kept);
        EXPECT_EQ(holds(after, word), kept);
    }

    // The words kept are the engine's first candidates after the switch, and a pin
    // stands.
    Tesselink::input_engine::CandidateList list;
    if (c.choose_words && !c.delete_chosen) {
        for (char key : std::string_view("shijie"))
            ASSERT_TRUE(typing->process_key(static_cast<unsigned char>(key), 0));
        list = typing->candidates(0, 4);
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list[0].text, "世界");
        typing->reset();
    }
    if (c.pin) {
        for (char key : std::string_view("nihao"))
            ASSERT_TRUE(typing->process_key(static_cast<unsigned char>(key), 0));
        list = typing->candidates(0, 9);
        ASSERT_GE(list.size(), 2u);
        EXPECT_EQ(list[0].text, pinned_) << "pinned first";
        typing->reset();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerMeanwhileTest,
    ::testing::Values(MeanwhileCase{"NothingMeanwhile", false, false, false},
                      MeanwhileCase{"WordsChosen", true, false, false},
                      MeanwhileCase{"ACandidatePinned", false, true, false},
                      MeanwhileCase{"WordsChosenAndACandidatePinned", true, true, false},
                      MeanwhileCase{"AChosenWordDeleted", true, false, true},
                      MeanwhileCase{"WordsChosenAndDeletedAndACandidatePinned", true, true, true}),
    [](const ::testing::TestParamInfo<MeanwhileCase>& info) { return info.param.name; });

TEST_F(OwnerTest, ARejectedAnswerIsStoredAndAnsweredAsAFailure) {
    sign_in();
    auto owner = make_owner();
    worker_.run_ready();
    auto typing = session();
    Requester requester(root());
    const auto nonce = requester.write(scoped_apply(json::array({pinyin_entry("词\tci\t1\n")})));
    ASSERT_TRUE(nonce);
    worker_.run_later();
    hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), false);
    worker_.run_ready();
    const auto apply = owner->pending();
    ASSERT_TRUE(apply);
    owner->acknowledge(apply, NativeUserDictionaryApplyStatus::rejected, {});
    EXPECT_EQ(owner->pending(), nullptr) << "the offered item is retired";
    owner->acknowledge(apply, NativeUserDictionaryApplyStatus::applied, {});  // one answer only
    worker_.run_ready();
    const json receipt = receipt_for(*nonce);
    ASSERT_TRUE(receipt.is_object());
    EXPECT_EQ(receipt["ok"], false);
    EXPECT_FALSE(fs::exists(lane() / kCurrentMappingFile));
}

TEST_F(OwnerTest, ASnapshotWhoseBaseStillHoldsIsAnsweredWithoutASwitch) {
    data_.fill();
    sign_in();
    auto owner = make_owner();
    worker_.run_ready();
    auto typing = session();
    Requester requester(root());
    const auto nonce = requester.write(json::object());
    ASSERT_TRUE(nonce);
    worker_.run_later();
    hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), false);
    worker_.run_ready();
    const auto apply = owner->pending();
    ASSERT_TRUE(apply);
    EXPECT_FALSE(apply->taken->load());
    const auto before = typing->save_user_dictionary();
    hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), false);
    worker_.run_ready();
    const json receipt = receipt_for(*nonce);
    ASSERT_TRUE(receipt.is_object());
    EXPECT_EQ(receipt["ok"], true) << receipt.dump();
    EXPECT_FALSE(receipt["entries"].empty()) << "the words the engine learned";
    EXPECT_TRUE(typing->user_dictionary_unchanged(before)) << "no file switch";
    EXPECT_FALSE(fs::exists(lane() / kCurrentMappingFile));
}

// A snapshot's texts are what the engine held at the save made for it, after the
// request came: words chosen or deleted since do not start its staging again.
TEST_F(OwnerTest, ASnapshotIsAnsweredFromItsStagingAlthoughTheUserChoseWordsSince) {
    data_.fill();
    sign_in();
    auto owner = make_owner();
    worker_.run_ready();
    auto typing = session();
    Requester requester(root());
    const auto nonce = requester.write(json::object());
    ASSERT_TRUE(nonce);
    worker_.run_later();
    hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), false);
    worker_.run_ready();
    const auto staged = owner->pending();
    ASSERT_TRUE(staged);
    ASSERT_EQ(staged->kind, Work::Kind::apply_staged);

    UserDictionaryTest::UserDictionaryDataRoot::learn(*typing, "nihaoshijie", {"你好", "世界"});
    for (char key : std::string_view("shijie"))
        ASSERT_TRUE(typing->process_key(static_cast<unsigned char>(key), 0));
    ASSERT_FALSE(typing->candidates(0, 9).empty());
    ASSERT_TRUE(typing->delete_candidate(0));
    typing->reset();
    const auto moved = typing->user_dictionary_snapshot();
    ASSERT_NE(moved.revision, staged->base.revision);

    hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), false);
    EXPECT_EQ(owner->pending(), nullptr) << "answered, not staged again";
    worker_.run_ready();
    const json receipt = receipt_for(*nonce);
    ASSERT_TRUE(receipt.is_object());
    EXPECT_EQ(receipt["ok"], true) << receipt.dump();
    // The texts as they were at the save, without the words chosen since.
    EXPECT_EQ(receipt["entries"], entries_to_json(staged->outcome.exports));
    EXPECT_EQ(typing->user_dictionary_snapshot(), moved) << "no file switch";
}

struct ReleaseCase {
    const char* name;
    bool snapshot;  // a snapshot request, else a scoped apply
    std::optional<NativeUserDictionaryApplyStatus> answer;  // given by hand; none: by the engine
    bool ok;
};

class OwnerReleaseTest : public OwnerTest, public ::testing::WithParamInterface<ReleaseCase> {};

// A settled work carries the whole request and the exported texts (tens of
// megabytes for a large apply): once answered, nothing may keep it.
TEST_P(OwnerReleaseTest, EveryWorkIsLetGoOfOnceItsRequestIsAnswered) {
    const ReleaseCase& c = GetParam();
    data_.fill();
    sign_in();
    auto owner = make_owner();
    worker_.run_ready();
    ASSERT_TRUE(owner->settled());
    auto typing = session();
    Requester requester(root());
    const auto nonce = requester.write(
        c.snapshot ? json::object()
                   : scoped_apply(json::array({pinyin_entry("测试词\tce'shi'ci\t1000\n")})));
    ASSERT_TRUE(nonce);
    worker_.run_later();
    const std::weak_ptr<const Work> capture = owner->pending();
    ASSERT_FALSE(capture.expired());
    hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), false);
    worker_.run_ready();
    const std::weak_ptr<const Work> staged = owner->pending();
    ASSERT_FALSE(staged.expired());
    if (c.answer)
        owner->acknowledge(staged.lock(), *c.answer, {});
    else
        hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), false);
    worker_.run_ready();
    ASSERT_EQ(receipt_for(*nonce)["ok"], c.ok);
    worker_.run_later();
    EXPECT_TRUE(capture.expired());
    EXPECT_TRUE(staged.expired());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerReleaseTest,
    ::testing::Values(ReleaseCase{"AnApplyThroughTheEngine", false, std::nullopt, true},
                      ReleaseCase{"AnApplyTheEngineRefused", false,
                                  NativeUserDictionaryApplyStatus::rejected, false},
                      ReleaseCase{"AnApplyThatKeptThePreviousFiles", false,
                                  NativeUserDictionaryApplyStatus::failed_previous_kept, false},
                      ReleaseCase{"ASnapshotAnsweredFromItsStaging", true, std::nullopt, true}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

TEST_F(OwnerTest, ARewrittenRequestEndsTheLeaseOfTheOneBeingServed) {
    auto owner = make_owner();
    worker_.run_ready();
    Requester requester(root());
    ASSERT_TRUE(requester.write(json::object()));
    worker_.run_later();
    const auto capture = owner->pending();
    ASSERT_TRUE(capture);

    // The requester's files changed: the first request is dropped, the new
    // one offered in its place.
    const auto second = requester.write(json::object());
    ASSERT_TRUE(second);
    worker_.run_later();
    EXPECT_FALSE(capture->request_live->load());
    const auto next = owner->pending();
    ASSERT_TRUE(next);
    EXPECT_NE(next, capture);
    EXPECT_EQ(next->record->request_nonce, *second);
}

TEST_F(OwnerTest, ARejectedRequestIsReadAgainOnlyOnceItsStampChanges) {
    auto owner = make_owner();
    worker_.run_ready();
    Requester requester(root());
    // A scoped apply before anyone signed in is rejected.
    const json apply = scoped_apply(json::array({pinyin_entry("词\tci\t1\n")}));
    const auto nonce = requester.write(apply);
    ASSERT_TRUE(nonce);
    worker_.run_later();
    EXPECT_EQ(owner->pending(), nullptr);
    sign_in();
    worker_.run_later();
    EXPECT_EQ(owner->pending(), nullptr) << "the unchanged file is not read again";
    json same = apply;
    same["request_nonce"] = *nonce;
    ASSERT_TRUE(requester.write(same));
    worker_.run_later();
    const auto capture = owner->pending();
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->record->request_nonce, *nonce);
}

TEST_F(OwnerTest, AMalformedRequestAfterSettlingKeepsTheStatusAndTheLane) {
    auto owner = make_owner();
    worker_.run_ready();
    ASSERT_STREQ(owner->status(), "legacy_mapping");
    Requester requester(root());
    ASSERT_TRUE(requester.write(json{{"schema_version", "1"}}));
    worker_.run_later();
    EXPECT_STREQ(owner->status(), "legacy_mapping");
    EXPECT_TRUE(owner->settled());
    EXPECT_EQ(owner->pending(), nullptr);
    ASSERT_TRUE(requester.write(json::object()));
    worker_.run_later();
    EXPECT_TRUE(owner->pending()) << "the lane stays open";
}

// A requester may not replace a "request.json" it cannot read, so such a
// file would block every later exchange: once it stayed unchanged past any
// request's lifetime, the owner removes it.
TEST_F(OwnerTest, ARequestFileLeftUnchangedPastItsLifetimeIsRemoved) {
    struct Row {
        const char* name;
        std::chrono::milliseconds limit;
        bool rewritten_between_ticks;
        bool removed;
    };
    const Row rows[] = {
        {"unchanged past the limit", std::chrono::milliseconds(0), false, true},
        {"unchanged within the limit", std::chrono::milliseconds(185'000), false, false},
        {"rewritten between the ticks", std::chrono::milliseconds(0), true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto owner = make_owner(std::string(kTestEpoch), row.limit);
        worker_.run_ready();
        ASSERT_TRUE(owner->settled());
        const fs::path request = lane() / "request.json";
        const auto lay = [&](const char* text) {
            fs::remove(request);
            ASSERT_TRUE(Tesselink::Testing::write_file(request, text));
            fs::permissions(request, fs::perms::owner_read | fs::perms::owner_write);
        };
        lay("{\"schema_version\":");
        worker_.run_later();  // first seen
        EXPECT_TRUE(fs::exists(request));
        if (row.rewritten_between_ticks) lay("[[[");
        worker_.run_later();
        EXPECT_EQ(!fs::exists(request), row.removed);
        owner.reset();
        worker_.run_ready();
        fs::remove(request);
    }
}

TEST_F(OwnerTest, AReplacedDataRootRetiresWorkEveryTickWithoutAStatusChange) {
    auto owner = make_owner();
    worker_.run_ready();
    Requester requester(root());
    ASSERT_TRUE(requester.write(json::object()));
    worker_.run_later();
    const auto capture = owner->pending();
    ASSERT_TRUE(capture);

    const fs::path moved = data_.base() / "moved";
    fs::rename(data_.root(), moved);
    ASSERT_TRUE(fs::create_directory(data_.root()));
    fs::permissions(data_.root(), fs::perms::owner_all);
    worker_.run_later();
    EXPECT_EQ(owner->pending(), nullptr);
    EXPECT_FALSE(capture->request_live->load());
    EXPECT_STREQ(owner->status(), "legacy_mapping");

    // A request in the new directory of that name is not taken.
    ASSERT_TRUE(ensure_private_directory(root(), lane()));
    Requester other(root());
    ASSERT_TRUE(other.locked());
    ASSERT_TRUE(other.write(json::object()));
    worker_.run_later();
    worker_.run_later();
    EXPECT_EQ(owner->pending(), nullptr);
    EXPECT_STREQ(owner->status(), "legacy_mapping");
    EXPECT_EQ(worker_.later_count(), 1u) << "still ticking";
}

TEST_F(OwnerTest, DestroyedWhileAPrepareTaskWaitsTheFinalTaskCancelsItsWork) {
    sign_in();
    auto owner = make_owner();
    worker_.run_ready();
    auto typing = session();
    Requester requester(root());
    ASSERT_TRUE(requester.write(scoped_apply(json::array({pinyin_entry("词\tci\t1\n")}))));
    worker_.run_later();
    hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), false);
    ASSERT_EQ(worker_.ready_count(), 1u) << "the prepare task";
    owner.reset();
    ASSERT_EQ(worker_.ready_count(), 2u) << "the final task after it";
    worker_.run_ready();
    worker_.run_later();
    EXPECT_EQ(worker_.later_count(), 0u) << "the tick does not come again";
    EXPECT_TRUE(generation_directories().empty()) << "the staged generation is swept";
}

TEST_F(OwnerTest, AfterARestartTheLastGoodMappingIsRestoredThroughTheStartUpPath) {
    sign_in();
    {
        auto owner = make_owner();
        worker_.run_ready();
        auto typing = session();
        Requester requester(root());
        const auto nonce =
            requester.write(scoped_apply(json::array({pinyin_entry("测试词\tce'shi'ci\t1000\n")})));
        ASSERT_TRUE(nonce);
        worker_.run_later();
        hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), false);
        worker_.run_ready();
        hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), false);
        worker_.run_ready();
        ASSERT_EQ(receipt_for(*nonce)["ok"], true);
    }
    worker_.run_ready();
    worker_.run_later();

    auto owner = make_owner("epoch-2");
    worker_.run_ready();
    EXPECT_STREQ(owner->status(), "restoring_last_good");
    EXPECT_FALSE(owner->settled());
    auto typing = session();
    auto restore = owner->pending();
    ASSERT_TRUE(restore);
    EXPECT_EQ(restore->kind, Work::Kind::restore_mapping);
    EXPECT_TRUE(restore->taken->load());
    owner->prepare(restore, typing->save_user_dictionary());  // not for a restore
    EXPECT_EQ(worker_.ready_count(), 0u);

    // A request waits while the restore is out.
    Requester requester(root());
    const auto waiting = requester.write(json::object());
    ASSERT_TRUE(waiting);
    worker_.run_later();
    EXPECT_EQ(owner->pending(), restore);

    // The start-up wait serves only the restore.
    EXPECT_TRUE(restore->outcome.exports.empty()) << "nobody is answered with its texts";
    const std::weak_ptr<const Work> restored = restore;
    restore.reset();
    hand_over_user_dictionary_work(*owner, session_engine_ports(*typing), true);
    const int wakes_before_settling = wakes_;
    worker_.run_ready();
    EXPECT_STREQ(owner->status(), "restored_actual_mapping");
    EXPECT_TRUE(owner->settled());
    EXPECT_EQ(wakes_, wakes_before_settling + 1) << "the waiting start is woken";
    worker_.run_later();
    const auto capture = owner->pending();
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->record->request_nonce, *waiting);
    EXPECT_TRUE(restored.expired()) << "let go of once settled";
    for (char c : std::string_view("ceshici"))
        ASSERT_TRUE(typing->process_key(static_cast<unsigned char>(c), 0));
    const auto list = typing->candidates(0, 4);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].text, "测试词");
}

}  // namespace
