#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "panels/clipboard/native_clipboard_panel_impl.h"
#include "panels/clipboard/tests/clipboard_test_support.h"
#include "tests/peers/daily_phrase_service.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/private_runtime_dir.h"

namespace Tesselink::Linux {
namespace {

using ClipboardTesting::TempDir;
using Clock = std::chrono::steady_clock;
using Impl = NativeClipboardPanel::Impl;
using Peers::DailyPhraseService;
using json = nlohmann::json;
using namespace std::chrono_literals;

const auto kPatience = ::Tesselink::Testing::scaled_deadline(20s);

std::unique_ptr<Impl> make_impl(NativeClipboardPanel::Options options) {
    return std::make_unique<Impl>(std::move(options));
}

// A job of the common-phrase tab, current for the IO thread when run through execute.
Impl::Job current_job(Impl& impl, JobKind kind) {
    Impl::Job job = Impl::job_for(kind, 1, make_shared_flag(true));
    job.generation = impl.generation.load();
    return job;
}

// A job of a listing of the guest's phrases in epoch e1.
Impl::Job listed_job(Impl& impl, JobKind kind) {
    Impl::Job job = current_job(impl, kind);
    job.listed_scope = "guest";
    job.listed_epoch = "e1";
    job.account_digest = "guest";
    return job;
}

json phrase(const std::string& id, json revision = 1) {
    return {{"id", id}, {"content", "内容" + id}, {"revision", revision}};
}

json phrases(int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i) list.push_back(phrase("p" + std::to_string(i)));
    return list;
}

// Query replies from a transport, each checked against the outcome of a load.
TEST(CommonPhraseWork, QueryRepliesAreCheckedBeforeAnythingIsUsed) {
    TempDir dir;
    json groups150 = json::array();
    for (int i = 0; i < 150; ++i)
        groups150.push_back({{"id", "g" + std::to_string(i)}, {"name", "组"}});
    struct Case {
        const char* name;
        std::string reply;
        ClipboardStatus status;
        std::string message;
        std::size_t phrases;
        std::size_t groups;
        std::int32_t page_count;
    };
    const auto page = [](json total, json list, json groups = json::array()) {
        return json{{"ok", true}, {"total", total}, {"phrases", list}, {"groups", groups}}.dump();
    };
    const Case cases[] = {
        {"a full page", page(41, phrases(20)), ClipboardStatus::ok, "", 20, 0, 3},
        {"total 100,000", page(100000, phrases(1)), ClipboardStatus::ok, "", 1, 0, 5000},
        {"total 100,001", page(100001, phrases(1)), ClipboardStatus::failed, "", 0, 0, 1},
        {"total 2.0", page(2.0, phrases(1)), ClipboardStatus::failed, "", 0, 0, 1},
        {"no total", json{{"ok", true}, {"phrases", json::array()}}.dump(), ClipboardStatus::failed,
         "", 0, 0, 1},
        {"21 phrases",
         json{{"ok", true}, {"total", 21}, {"phrases", phrases(21)}, {"message", "太多"}}.dump(),
         ClipboardStatus::failed, "太多", 0, 0, 1},
        {"revision 0", page(1, json::array({phrase("a"), phrase("b", 0)})), ClipboardStatus::failed,
         "", 0, 0, 1},
        {"revision 1.5", page(1, json::array({phrase("a", 1.5)})), ClipboardStatus::failed, "", 0,
         0, 1},
        {"empty id", page(1, json::array({phrase("")})), ClipboardStatus::failed, "", 0, 0, 1},
        {"150 groups", page(0, json::array(), groups150), ClipboardStatus::ok, "", 0, 100, 1},
        {"groups without ids",
         page(0, json::array(), json::array({json{{"name", "x"}}, json{{"id", "g"}}, 5})),
         ClipboardStatus::ok, "", 0, 1, 1},
        {"a top-level array", "[" + page(0, json::array()) + "]", ClipboardStatus::failed, "", 0, 0,
         1},
        {"ok as a string",
         json{{"ok", "true"}, {"total", 0}, {"phrases", json::array()}, {"message", "m"}}.dump(),
         ClipboardStatus::failed, "m", 0, 0, 1},
        {"no reply", "", ClipboardStatus::failed, "", 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeClipboardPanel::Options options;
        options.database_path = dir.path() / "history.db";
        options.account_source = [] { return ClipboardTesting::guest(); };
        options.transport = [&](const std::string& line, const std::function<bool()>&) {
            if (json::parse(line)["operation"] == "context")
                return std::string(R"({"ok":true,"scope":"guest","epoch":"e1"})");
            return c.reply;
        };
        auto impl = make_impl(options);
        const auto result = impl->execute(current_job(*impl, JobKind::load));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.phrases.size(), c.phrases);
        EXPECT_EQ(result.groups.size(), c.groups);
        EXPECT_EQ(result.listing.page_count, c.page_count);
        EXPECT_EQ(result.listing_ready, c.status == ClipboardStatus::ok);
        if (c.groups == 100) {
            EXPECT_EQ(result.groups.back().id, "g99");
        }
    }
}

class CommonPhraseServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        service_ = std::make_unique<DailyPhraseService>(
            DailyPhraseService::Options{"/home/u/.local/share/tesselink", false, {}});
        ASSERT_TRUE(service_->started());
        options_.database_path = dir_.path() / "history.db";
        options_.account_session_path = dir_.path() / "account_session.json";
        options_.socket_name = service_->path();
    }

    Testing::PrivateRuntimeDir runtime_;
    TempDir dir_;
    std::unique_ptr<DailyPhraseService> service_;
    NativeClipboardPanel::Options options_;
};

TEST_F(CommonPhraseServiceTest, AGuestListsAPageWithExactlyTheseRequests) {
    DailyPhraseService::Row row;
    row.id = "p1";
    row.content = "常用语";
    row.input_code = "cyy";
    row.revision = 4;
    row.group_id = "g1";
    row.tag = "签";
    service_->set_rows({row});
    service_->set_groups(json::array({{{"id", "g1"}, {"name", "工作"}}}));
    auto impl = make_impl(options_);
    Impl::Job job = current_job(*impl, JobKind::load);
    job.page = 0;
    job.query = "常";
    const auto result = impl->execute(job);
    ASSERT_EQ(result.status, ClipboardStatus::ok) << result.message;
    EXPECT_EQ(result.phrases,
              (std::vector<CommonPhrase>{{"p1", "常用语", 4, "签", "cyy", "g1", "manual"}}));
    EXPECT_EQ(result.groups, (std::vector<PhraseGroup>{{"g1", "工作"}}));
    EXPECT_EQ(result.scope, "guest");
    EXPECT_EQ(result.epoch, "e1");
    EXPECT_EQ(result.listing.page, 1);
    EXPECT_EQ(result.listing.scope, "");
    EXPECT_EQ(result.listing.fingerprint, "guest");
    EXPECT_EQ(
        service_->requests(),
        (std::vector<std::string>{
            R"({"operation":"context","version":1})",
            R"({"epoch":"e1","group_id":"","limit":20,"offset":0,"operation":"query","scope":"guest","search":"常","version":1})"}));
}

TEST_F(CommonPhraseServiceTest, AServiceOfAnotherScopeIsNotReady) {
    service_->set_scope("account:someone");
    auto impl = make_impl(options_);
    const auto result = impl->execute(current_job(*impl, JobKind::load));
    EXPECT_EQ(result.status, ClipboardStatus::failed);
    EXPECT_EQ(result.message, "常用语服务未就绪或账号已变化");
    EXPECT_EQ(service_->requests().size(), 1u);
}

TEST_F(CommonPhraseServiceTest, SavesNeedTheListingTheyCameFrom) {
    auto impl = make_impl(options_);
    struct Case {
        const char* name;
        std::string listed_epoch;
        std::string phrase_id;
        ClipboardStatus status;
        std::string operation;  // sent after the context; empty for none
    };
    const Case cases[] = {
        {"create before any listing", "", "", ClipboardStatus::ok, "create_phrase"},
        {"create in the listed epoch", "e1", "", ClipboardStatus::ok, "create_phrase"},
        {"update without a listed epoch", "", "p1", ClipboardStatus::stale, ""},
        {"update of another epoch", "e0", "p1", ClipboardStatus::stale, ""},
    };
    DailyPhraseService::Row row;
    row.id = "p1";
    row.content = "旧";
    service_->set_rows({row});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = service_->requests().size();
        Impl::Job job = listed_job(*impl, JobKind::save_phrase);
        job.listed_epoch = c.listed_epoch;
        job.phrase.id = c.phrase_id;
        job.phrase.revision = 1;
        job.text = "新的";
        job.request_id = "fixed";
        const auto result = impl->execute(job);
        EXPECT_EQ(result.status, c.status) << result.message;
        EXPECT_EQ(result.saved, c.status == ClipboardStatus::ok);
        const auto requests = service_->requests();
        ASSERT_EQ(requests.size(), before + (c.operation.empty() ? 1 : 2));
        if (!c.operation.empty()) {
            const json sent = json::parse(requests.back());
            EXPECT_EQ(sent["operation"], c.operation);
            EXPECT_EQ(sent["request_id"], "fixed");
            EXPECT_EQ(sent["fields"]["content"], "新的");
            EXPECT_EQ(sent["ids"], json::array());
        }
    }
}

TEST_F(CommonPhraseServiceTest, ResolvingAnImagePlaceholderIsStale) {
    DailyPhraseService::Row image;
    image.id = "img";
    image.content = "[图片]";
    DailyPhraseService::Row text;
    text.id = "txt";
    text.content = "你好";
    service_->set_rows({image, text});
    auto impl = make_impl(options_);
    struct Case {
        const char* id;
        bool copy;
        ClipboardStatus status;
        std::optional<std::uint32_t> action;
    };
    const Case cases[] = {
        {"img", false, ClipboardStatus::stale, std::nullopt},
        {"txt", false, ClipboardStatus::ok, NativePanelAction::kCommitText},
        {"txt", true, ClipboardStatus::ok, NativePanelAction::kCopyText},
        {"missing", false, ClipboardStatus::stale, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Impl::Job job = listed_job(*impl, JobKind::activate);
        job.phrase.id = c.id;
        job.phrase.revision = 1;
        job.copy = c.copy;
        const auto result = impl->execute(job);
        EXPECT_EQ(result.status, c.status);
        ASSERT_EQ(result.action.has_value(), c.action.has_value());
        if (c.action) {
            EXPECT_EQ(result.action->type, *c.action);
            EXPECT_EQ(result.action->text, "你好");
            EXPECT_FALSE(result.action->copy_flag);
        }
    }
}

TEST_F(CommonPhraseServiceTest, ManagingPhrasesStoresTheScopeAndOpensTheSettingsPage) {
    auto impl = make_impl(options_);
    Impl::Job job = listed_job(*impl, JobKind::manage_phrases);
    job.group_id = "g7";
    const auto result = impl->execute(job);
    ASSERT_EQ(result.status, ClipboardStatus::ok) << result.message;
    ASSERT_TRUE(result.action);
    EXPECT_EQ(result.action->type, NativePanelAction::kOpenSettingsPage);
    EXPECT_EQ(result.action->page, ClipboardSettingsPage::kDailyPhrase);
    std::ifstream in(impl->options.ui_preference_path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("scope=\"guest\""), std::string::npos) << text;
    EXPECT_NE(text.find("group=\"g7\""), std::string::npos) << text;
}

TEST_F(CommonPhraseServiceTest, NoAccountScopeSendsNothing) {
    auto options = options_;
    options.account_source = [] { return std::optional<ClipboardAccountScope>(); };
    auto impl = make_impl(options);
    const auto result = impl->execute(current_job(*impl, JobKind::load));
    EXPECT_EQ(result.status, ClipboardStatus::stale);
    EXPECT_TRUE(service_->requests().empty());
}

TEST_F(CommonPhraseServiceTest, DestroyingThePanelEndsASlowExchangePromptly) {
    service_->delay_next("query", 10s);
    auto impl = make_impl(options_);
    impl->hand_over(Impl::job_for(JobKind::load, 1, make_shared_flag(true)));
    ASSERT_TRUE(service_->wait_for_requests(2, kPatience));
    const auto start = Clock::now();
    impl.reset();
    // The exchange looks at its keep-going check every 20 ms, which ends it in about
    // 26 ms; the bound leaves room for a loaded machine (more under a sanitizer) and
    // still fails a teardown that waits for the exchange's 1.5 s deadline.
    EXPECT_LT(Clock::now() - start, Tesselink::Testing::scaled_deadline(150ms));
}

}  // namespace
}  // namespace Tesselink::Linux
