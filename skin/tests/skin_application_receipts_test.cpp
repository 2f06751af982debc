/*
 * Drives the host's side of a request and receipt exchange made through files, with a separate
 * client that writes requests and reads the answers. A fixture test names a preferred skin in a
 * configuration, has the client write request.json, captures it into two slots, candidate at 0 and
 * toolbar at 1, and then flushes the slots as success or failure receipts named by nonce and
 * consumer. Capture and flush are separate steps, and a flush looks again at the configuration,
 * the directory and the request, so several tests change one of them in between and expect no
 * receipt.
 */
#include "skin/skin_application_receipts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/lock_file.h"
#include "common/sha256.h"
#include "skin/native_host_skin_source.h"
#include "skin/native_skin_application.h"
#include "skin/native_skin_wake.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/skin_application_fixture.h"
#include "tests/peers/forked_holder.h"
#include "tests/peers/skin_receipt_client.h"
#include "tests/support/temp_dir.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn in the last test so
// that the client inherits the environment.
extern char** environ;

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using Peers::ClientSkinRequest;
using Peers::SkinReceiptClient;
using Skin::Fixtures::complete_application;
using Testing::read_file;
using Testing::write_file;

// Already in the normal form, 32 lower-case hex digits without spaces, so tests can compare it
// directly with what a receipt holds.
constexpr char kGuid[] = "0123456789abcdef0123456789abcdef";
const std::string kHash = sha256_hex("the package");
constexpr char kOtherGuid[] = "fedcba9876543210fedcba9876543210";
// Expected in a failure receipt when the caller gives no error text and the skin shown is not the
// requested one.
constexpr char kMismatch[] = "运行时加载内容与导入皮肤不一致";

// A host configuration and its receipts directory in a private temporary
// directory, with the outside client beside it.
class SkinApplicationReceiptsTest : public ::testing::Test {
protected:
    // The order matters: the configuration is written first, the client then prepares the receipts
    // directory beside it, and the host object is made last from the same path.
    void SetUp() override {
        config_ = (temp_.path() / "conf" / "Tesselink.ini").string();
        prefer(std::string(kGuid));
        client_ = std::make_unique<SkinReceiptClient>(config_);
        ASSERT_TRUE(client_->prepare_directory());
        receipts_ = std::make_unique<SkinApplicationReceipts>(config_);
    }
    void TearDown() override {
        // No temporary receipt is ever left behind.
        std::error_code ignored;
        // With an error code, a directory that cannot be opened gives an empty range instead of an
        // exception during teardown.
        for (const auto& entry : fs::directory_iterator(client_->directory(), ignored)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with(".native-receipt-")) << entry.path();
            EXPECT_FALSE(Storage::is_atomic_temporary(name)) << entry.path();
        }
    }

    // Rewrites the whole file. An empty guid leaves the key in place with no value, which the
    // tests use as a removed preference.
    void prefer(const std::string& guid) {
        ASSERT_TRUE(write_file(config_, "[Skin]\nSkinGUID=" + guid + "\nCandMaxNum=5\n"));
    }
    ClientSkinRequest wanted(std::vector<std::string> consumers = {"candidate", "toolbar"},
                             std::string guid = kGuid, std::string hash = kHash) {
        ClientSkinRequest made;
        made.guid = std::move(guid);
        made.hash = std::move(hash);
        made.consumers = std::move(consumers);
        return made;
    }
    // Takes the request by value and returns it with the nonce the client used. The nonce is also
    // remembered, so that a later request can differ in one field and keep the same nonce.
    ClientSkinRequest written(ClientSkinRequest request, bool under_lock = false) {
        request.nonce = client_->write_request(request, under_lock);
        EXPECT_FALSE(request.nonce.empty());
        last_nonce_ = request.nonce;
        return request;
    }
    PendingSkinApplications capture(const std::string& guid = kGuid) const {
        return receipts_->pending_applications(guid, std::nullopt);
    }
    std::string receipt_path(const ClientSkinRequest& request, const char* consumer) const {
        return client_->directory() + "/" + request.nonce + "-" + consumer + ".json";
    }
    // Leaves out request.json alone, so a leftover lock or temporary file shows up in comparisons.
    // Names are sorted because directory order is unspecified.
    std::vector<std::string> receipt_names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(client_->directory())) {
            const std::string name = entry.path().filename().string();
            if (name != "request.json") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // An empty hash stands for kHash here, so this helper cannot report an empty actual hash. The
    // last argument passes no current flag, which leaves that check to its own test.
    bool fail(const PendingSkinApplications& pending, std::string_view error = "",
              std::string_view guid = kGuid, std::string_view hash = "") {
        return receipts_->write_failure(pending, guid, hash.empty() ? kHash : hash, error, {});
    }

    // Declared first and so destroyed last, after the client and the host object that work on
    // paths inside it.
    Testing::TempDir temp_{"skin-receipts"};
    std::string config_;
    std::unique_ptr<SkinReceiptClient> client_;
    std::unique_ptr<SkinApplicationReceipts> receipts_;
    std::string last_nonce_;
};

// A slot with an empty nonce has no request to answer.
bool filled(const PendingSkinApplication& slot) {
    return !slot.nonce.empty();
}

TEST(SkinApplicationReceiptsPaths, AbsoluteNormalPathAndItsScope) {
    // The path holds a "./", a doubled slash and a "tesselink/.." pair. All three must vanish
    // before the directory and the scope are derived, or two spellings of one file would get
    // different scopes.
    const SkinApplicationReceipts receipts(
        "/home/u/./.config//tesselink/../tesselink/Tesselink.ini");
    EXPECT_EQ(receipts.config_path(), "/home/u/.config/tesselink/Tesselink.ini");
    EXPECT_EQ(receipts.directory(), "/home/u/.config/tesselink/.skin-application-receipts");
    EXPECT_EQ(receipts.request_path(),
              "/home/u/.config/tesselink/.skin-application-receipts/request.json");
    // The scope is the SHA-256 of the normal path in hex, widened to UTF-16 one character at a
    // time.
    const std::string scope = sha256_hex("/home/u/.config/tesselink/Tesselink.ini");
    EXPECT_EQ(receipts.scope(), std::u16string(scope.begin(), scope.end()));

    const SkinApplicationReceipts relative("conf/T.ini");
    EXPECT_EQ(relative.config_path(), (fs::current_path() / "conf/T.ini").string());
    // Invalid UTF-8 in the path is hashed in its U+FFFD form.
    const SkinApplicationReceipts invalid("/tmp/\xFF.ini");
    const std::string replaced = sha256_hex("/tmp/\xEF\xBF\xBD.ini");
    EXPECT_EQ(invalid.scope(), std::u16string(replaced.begin(), replaced.end()));
}

TEST_F(SkinApplicationReceiptsTest, ToolbarAloneGetsSlotOneAndOneReceipt) {
    const auto request = written(wanted({"toolbar"}));
    const auto pending = capture();
    // Slots belong to consumers and not to positions in the request: toolbar is first in the list
    // here and still lands in slot 1.
    EXPECT_FALSE(filled(pending[0]));
    ASSERT_TRUE(filled(pending[1]));
    EXPECT_EQ(pending[1].consumer, u"toolbar");
    EXPECT_EQ(pending[1].config_sha256, receipts_->scope());
    EXPECT_TRUE(pending[1].persisted);

    EXPECT_TRUE(receipts_->write_success(pending, complete_application(kGuid, kHash)));
    EXPECT_EQ(receipt_names(), std::vector<std::string>{request.nonce + "-toolbar.json"});
    // Compared byte for byte: keys in alphabetical order, no spaces, and an empty error written
    // out instead of left out.
    EXPECT_EQ(read_file(receipt_path(request, "toolbar")),
              R"({"actual_guid":")" + std::string(kGuid) + R"(","actual_hash":")" + kHash +
                  R"(","config_sha256":")" + client_->scope() +
                  R"(","consumer":"toolbar","error":"","nonce":")" + request.nonce +
                  R"(","success":true,"version":1})");
    EXPECT_EQ(client_->outcome(request, "toolbar"), kReceiptConfirmed);
    EXPECT_TRUE(client_->all_confirmed(request));
    struct stat status {};
    ASSERT_EQ(::stat(receipt_path(request, "toolbar").c_str(), &status), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(SkinApplicationReceiptsTest, BothConsumersUnderTheClientsLockAndNormalisedActualTexts) {
    const auto request = written(wanted(), true);
    // Space, tab and upper-case letters in the guid given by the host do not prevent a match with
    // the plain lower-case one in the request.
    const auto pending = capture(" 0123456789ABCDEF0123456789abcdef\t");
    ASSERT_TRUE(filled(pending[0]));
    ASSERT_TRUE(filled(pending[1]));
    auto application = complete_application(std::string(" ") + kGuid, kHash);
    // The receipt must carry the trimmed lower-case form, as the read below shows, not this text
    // as given.
    application.actual_guid = "0123456789ABCDEF0123456789ABCDEF\n";
    EXPECT_TRUE(receipts_->write_success(pending, application));
    EXPECT_EQ(client_->outcome(request, "candidate"), kReceiptConfirmed);
    EXPECT_EQ(client_->outcome(request, "toolbar"), kReceiptConfirmed);
    EXPECT_EQ(client_->read_receipt(request.nonce, "candidate")->actual_guid, kGuid);
    // Client and host have both finished with the lock by now, and neither may leave its file
    // behind.
    EXPECT_FALSE(fs::exists(client_->directory() + "/metadata.lock"));
}

TEST_F(SkinApplicationReceiptsTest, NotPersistedIsMatchedButNeverAnswered) {
    auto request = wanted();
    request.persisted = false;
    request = written(request);
    const auto pending = capture();
    ASSERT_TRUE(filled(pending[0]));
    // The request is still captured, with the flag copied into the slot. It is the flush that
    // turns it down, for success and failure alike.
    EXPECT_FALSE(pending[0].persisted);
    EXPECT_FALSE(receipts_->write_success(pending, complete_application(kGuid, kHash)));
    EXPECT_FALSE(fail(pending, "failed"));
    EXPECT_TRUE(receipt_names().empty());
}

TEST_F(SkinApplicationReceiptsTest, RequestsTheHostRefuses) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> edit;
        bool matched;
    };
    // Read once for the whole table. The accepted expiry is 30000 ms ahead; now - 1 has passed,
    // and 120000 ms is beyond the one minute allowed.
    const auto now = Peers::wall_clock_ms();
    // Each row spoils one field of a valid request. The guid in the file is compared as written,
    // so upper case fails here, unlike the guid that the host passes to capture.
    const Case cases[] = {
        {"as written", [](auto&) {}, true},
        {"expiry digits in spaces",
         [&](auto& j) { j["expires_at_ms"] = "  " + std::to_string(now + 30000) + " "; }, true},
        {"expiry plus minus", [](auto& j) { j["expires_at_ms"] = "+-5"; }, false},
        {"expiry lone plus", [](auto& j) { j["expires_at_ms"] = "+"; }, false},
        {"expiry 12a", [](auto& j) { j["expires_at_ms"] = "12a"; }, false},
        {"expiry huge float", [](auto& j) { j["expires_at_ms"] = 1e300; }, false},
        {"expiry boolean", [](auto& j) { j["expires_at_ms"] = true; }, false},
        {"expiry passed", [&](auto& j) { j["expires_at_ms"] = now - 1; }, false},
        {"expiry over a minute ahead", [&](auto& j) { j["expires_at_ms"] = now + 120000; }, false},
        {"version 2", [](auto& j) { j["version"] = 2; }, false},
        {"other scope", [](auto& j) { j["config_sha256"] = std::string(64, 'a'); }, false},
        {"upper-case hash", [](auto& j) { j["hash"] = "ABCDEF" + std::string(58, '0'); }, false},
        {"guid in upper case", [](auto& j) { j["guid"] = "0123456789ABCDEF0123456789ABCDEF"; },
         false},
        {"persisted missing", [](auto& j) { j.erase("persisted"); }, false},
        {"three consumers",
         [](auto& j) {
             // All three names are known, so it is the length of the list, or the repeat, that
             // rules it out.
             j["consumers"] = {"candidate", "toolbar", "candidate"};
         },
         false},
        {"toolbar twice",
         [](auto& j) {
             j["consumers"] = {"toolbar", "toolbar"};
         },
         false},
        {"number in slot 0",
         [](auto& j) {
             // The bad entry is in slot 0, yet the valid toolbar entry must not be matched either:
             // a request is taken or refused as a whole.
             j["consumers"] = {1, "toolbar"};
         },
         false},
        {"no guid", [](auto& j) { j.erase("guid"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = wanted();
        nlohmann::json body = client_->request(request);
        c.edit(body);
        // Written as raw bytes, so the spoiled field reaches the host unchanged.
        ASSERT_TRUE(client_->write_request_bytes(body.dump()));
        const auto pending = capture();
        EXPECT_EQ(filled(pending[0]), c.matched);
        EXPECT_EQ(filled(pending[1]), c.matched);
    }
    // The raw NaN token makes the file unreadable as JSON.
    ASSERT_TRUE(client_->write_request_bytes(
        R"({"version":1,"guid":"","hash":"","persisted":true,"expires_at_ms":NaN})"));
    EXPECT_FALSE(filled(capture("")[0]));
}

TEST_F(SkinApplicationReceiptsTest, RequestFilesTheHostDoesNotRead) {
    const auto request = written(wanted());
    const std::string path = receipts_->request_path();
    const std::string text = read_file(path);
    // Shows that the request is good before the rows below change what lies at its path.
    ASSERT_TRUE(filled(capture()[0]));
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"symbolic link",
         [&] {
             // The link leads to a full copy of the valid request, so being a link is the one
             // reason left to refuse it.
             ASSERT_TRUE(write_file(temp_.path() / "elsewhere.json", text));
             fs::remove(path);
             fs::create_symlink(temp_.path() / "elsewhere.json", path);
         }},
        {"directory",
         [&] {
             fs::remove(path);
             fs::create_directory(path);
         }},
        {"FIFO, never waited on",
         [&] {
             fs::remove(path);
             // A plain blocking open for reading would hang here, because no process has the other
             // end open for writing.
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
        {"4097 bytes",
         [&] { ASSERT_TRUE(write_file(path, text + std::string(4097 - text.size(), ' '))); }},
        {"one byte", [&] { ASSERT_TRUE(write_file(path, "{")); }},
        {"missing", [&] { fs::remove(path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row left, be it a link, a directory, a FIFO or nothing. The
        // rows may then remove the path again, since removing a missing file is not an error.
        fs::remove_all(path);
        c.make();
        EXPECT_FALSE(filled(capture()[0]));
        EXPECT_FALSE(filled(capture()[1]));
    }
    // Padding up to 4096 bytes is still a request.
    fs::remove_all(path);
    // Trailing spaces are valid JSON, so this and the 4097-byte row differ in size alone and fix
    // the limit at 4096.
    ASSERT_TRUE(write_file(path, text + std::string(4096 - text.size(), ' ')));
    EXPECT_TRUE(filled(capture()[0]));
}

TEST_F(SkinApplicationReceiptsTest, BuiltinSkinWithEmptyHashNeedsOnlyACompleteApplication) {
    prefer("builtin.glass.portable");
    const auto request = written(wanted({"candidate"}, "builtin.glass.portable", ""));
    const auto pending = capture("builtin.glass.portable");
    ASSERT_TRUE(filled(pending[0]));
    auto application = complete_application("builtin.glass.portable", "");
    // The request has an empty hash while the application reports a real digest. Success below
    // shows that an empty hash asks for no digest comparison.
    application.skin_digest = sha256_hex("the built-in glass skin");
    auto incomplete = application;
    // Everything else equals the good application, so the unset shown flag alone makes it
    // incomplete. The same pending slots are still usable after this refusal.
    incomplete.shown = std::make_shared<std::atomic<bool>>(false);
    EXPECT_FALSE(receipts_->write_success(pending, incomplete));
    EXPECT_TRUE(receipt_names().empty());
    EXPECT_TRUE(receipts_->write_success(pending, application));
    EXPECT_EQ(client_->outcome(request, "candidate"), kReceiptConfirmed);
}

TEST_F(SkinApplicationReceiptsTest, SuccessNeedsTheRequestedSkinAndItsDigest) {
    const auto request = written(wanted());
    const auto pending = capture();
    auto other_skin = complete_application(kOtherGuid, kHash);
    EXPECT_FALSE(receipts_->write_success(pending, other_skin));
    auto other_digest = complete_application(kGuid, kHash);
    // Right guid, wrong digest: the name of the skin is not enough when the request gave a hash.
    other_digest.skin_digest = sha256_hex("another package");
    EXPECT_FALSE(receipts_->write_success(pending, other_digest));
    EXPECT_TRUE(receipt_names().empty());
    // Both slots are empty. Having nothing to answer is reported as false and not as success.
    PendingSkinApplications none;
    EXPECT_FALSE(receipts_->write_success(none, complete_application(kGuid, kHash)));
}

TEST_F(SkinApplicationReceiptsTest, FailureTexts) {
    struct Case {
        const char* name;
        std::string error;
        std::string actual_guid;
        std::string want;
    };
    const std::string long_error(600, 'e');
    std::string chinese_512;
    // Each character is three bytes in UTF-8 but one UTF-16 unit, so 1536 bytes are kept whole.
    // The limit counts units, not bytes.
    for (int i = 0; i < 512; ++i) chinese_512 += "字";
    // With no error text, the skin shown decides: another guid gives the mismatch text, the
    // requested one leaves the error empty.
    const Case cases[] = {
        {"no text, another skin shown", "", kOtherGuid, kMismatch},
        {"no text, the requested skin shown", "", kGuid, ""},
        {"600 units cut to 512", long_error, kGuid, long_error.substr(0, 512)},
        {"512 Chinese units kept whole", chinese_512, kGuid, chinese_512},
        {"a byte-order mark dropped", "\xEF\xBB\xBF字体加载失败", kGuid, "字体加载失败"},
        {"invalid UTF-8 replaced", "bad\xFF", kGuid, "bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new request for each row gives a new nonce, so no row reads the receipt of an earlier
        // one.
        const auto request = written(wanted({"candidate"}));
        const auto pending = capture();
        ASSERT_TRUE(fail(pending, c.error, c.actual_guid));
        const auto receipt = client_->read_receipt(request.nonce, "candidate");
        ASSERT_TRUE(receipt);
        EXPECT_EQ(receipt->error, c.want);
        // Non-ASCII text is written as UTF-8, not escaped.
        EXPECT_NE(
            read_file(receipt_path(request, "candidate")).find("\"error\":\"" + c.want + "\""),
            std::string::npos);
        EXPECT_FALSE(receipt->success);
        // The key must be there with the value false. A receipt that simply lacks it would also
        // read as not successful.
        EXPECT_TRUE(receipt->success_present);
        EXPECT_EQ(client_->outcome(request, "candidate"), kReceiptFailed);
    }
    // A cut that falls inside a surrogate pair drops the lone half.
    std::string emoji;
    // Each emoji takes two UTF-16 units. After the "x", 255 of them reach unit 511, and unit 512
    // would be the first half of the next pair.
    for (int i = 0; i < 300; ++i) emoji += "\xF0\x9F\x98\x80";
    const auto request = written(wanted({"toolbar"}));
    ASSERT_TRUE(fail(capture(), "x" + emoji));
    const auto receipt = client_->read_receipt(request.nonce, "toolbar");
    ASSERT_TRUE(receipt);
    // The lone half is dropped, which leaves 511 units: the "x" and 255 emoji of four bytes each.
    EXPECT_EQ(receipt->error, "x" + emoji.substr(0, 255 * 4));
}

TEST_F(SkinApplicationReceiptsTest, StaleCurrentFlagWritesNothing) {
    written(wanted());
    const auto pending = capture();
    auto current = std::make_shared<std::atomic<bool>>(false);
    EXPECT_FALSE(receipts_->write_failure(pending, kGuid, kHash, "e", current));
    // The writer must not keep a copy of the flag once it returns, whether it wrote or not.
    EXPECT_EQ(current.use_count(), 1);
    EXPECT_TRUE(receipt_names().empty());
    current->store(true);
    EXPECT_TRUE(receipts_->write_failure(pending, kGuid, kHash, "e", current));
    EXPECT_EQ(current.use_count(), 1);
}

TEST_F(SkinApplicationReceiptsTest, ChangesBetweenCaptureAndFlushGetNothing) {
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"preferred skin changed", [this] { prefer(kOtherGuid); }},
        {"preferred skin removed", [this] { prefer(""); }},
        {"configuration unreadable", [this] { fs::remove(config_); }},
        {"request replaced by a new nonce", [this] { written(wanted()); }},
        {"request withdrawn", [this] { fs::remove(receipts_->request_path()); }},
        {"consumer removed",
         [this] {
             // Keeps the nonce and drops the candidate. The toolbar is still asked for, yet it
             // gets no receipt either, because the captured slots no longer agree with the
             // request.
             auto request = wanted({"toolbar"});
             request.nonce = last_nonce_;
             written(request);
         }},
        {"persisted cleared",
         [this] {
             // Same nonce and same consumers, so the cleared flag is the sole difference from the
             // captured request.
             auto request = wanted();
             request.nonce = last_nonce_;
             request.persisted = false;
             written(request);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the configuration, which an earlier row may have changed or deleted, before a
        // new request is captured.
        prefer(kGuid);
        written(wanted());
        const auto pending = capture();
        ASSERT_TRUE(filled(pending[0]));
        c.change();
        EXPECT_FALSE(receipts_->write_success(pending, complete_application(kGuid, kHash)));
        EXPECT_FALSE(fail(pending, "e"));
        EXPECT_TRUE(receipt_names().empty());
    }
}

TEST_F(SkinApplicationReceiptsTest, PreferredSkinIsComparedNormalised) {
    // Quotes, outer spaces and upper case in the configuration value must not look like a change
    // of preferred skin at the flush.
    prefer(" \"0123456789ABCDEF0123456789ABCDEF\" ");
    const auto request = written(wanted({"candidate"}));
    EXPECT_TRUE(receipts_->write_success(capture(), complete_application(kGuid, kHash)));
    EXPECT_EQ(client_->outcome(request, "candidate"), kReceiptConfirmed);
}

TEST_F(SkinApplicationReceiptsTest, CandidateStaysWhenTheToolbarReceiptFails) {
    const auto request = written(wanted());
    const auto pending = capture();
    const fs::path target = temp_.path() / "victim.json";
    ASSERT_TRUE(write_file(target, "untouched"));
    // Takes the toolbar's receipt name with a link, so the second write fails after the
    // candidate's receipt is done.
    fs::create_symlink(target, receipt_path(request, "toolbar"));
    // One failed receipt makes the whole result false, but the candidate receipt already written
    // is not rolled back.
    EXPECT_FALSE(receipts_->write_success(pending, complete_application(kGuid, kHash)));
    EXPECT_EQ(client_->outcome(request, "candidate"), kReceiptConfirmed);
    EXPECT_TRUE(fs::is_symlink(receipt_path(request, "toolbar")));
    EXPECT_EQ(read_file(target), "untouched");
    EXPECT_EQ(receipt_names(), (std::vector<std::string>{request.nonce + "-candidate.json",
                                                         request.nonce + "-toolbar.json"}));
}

TEST_F(SkinApplicationReceiptsTest, ReceiptNameThatIsALinkIsNeitherFollowedNorReplaced) {
    const auto request = written(wanted({"candidate"}));
    const fs::path target = temp_.path() / "victim.json";
    // Opening the name for creation and following the link would create the missing target, so the
    // target's absence is what shows that the link was not followed.
    fs::create_symlink(target, receipt_path(request, "candidate"));  // dangling
    EXPECT_FALSE(fail(capture(), "e"));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(receipt_path(request, "candidate")));
}

TEST_F(SkinApplicationReceiptsTest, OlderReceiptOfTheSameNameIsReplaced) {
    const auto request = written(wanted({"candidate"}));
    const auto pending = capture();
    ASSERT_TRUE(fail(pending, "first"));
    // The same captured slots are flushed a second time. The nonce and consumer give the same
    // name, so the success takes the place of the failure and one file remains.
    ASSERT_TRUE(receipts_->write_success(pending, complete_application(kGuid, kHash)));
    EXPECT_EQ(client_->outcome(request, "candidate"), kReceiptConfirmed);
    EXPECT_EQ(receipt_names().size(), 1u);
}

// What a killed host leaves goes at the next start; what a client is writing,
// and every other file, stays.
TEST_F(SkinApplicationReceiptsTest, TheStartSweepRemovesReceiptTemporariesOnly) {
    const auto request = written(wanted({"candidate"}));
    ASSERT_TRUE(fail(capture(), "first"));
    const std::string receipt = request.nonce + "-candidate.json";
    struct Case {
        const char* name;
        std::string file;
        bool swept;
    };
    // The suffix after ".native-" has six characters in the swept name, while "short" has five.
    // The request's temporary has a fitting suffix too, but it belongs to the client, which may
    // still be writing it.
    const Case cases[] = {
        {"a receipt's atomic temporary", receipt + ".native-a1B2c3", true},
        {"an older host's temporary", ".native-receipt-4242-7", true},
        {"the client's request temporary", "request.json.native-Zz09aa", false},
        {"a name that only looks close", receipt + ".native-short", false},
        {"the receipt itself", receipt, false},
        {"the request", "request.json", false},
    };
    const std::string directory = client_->directory();
    for (const auto& c : cases) {
        // The receipt and the request exist already and must keep their contents, since the
        // receipt is read again after the sweep.
        if (!fs::exists(directory + "/" + c.file)) {
            ASSERT_TRUE(write_file(directory + "/" + c.file, "{}"));
        }
    }
    // Counted from the table, two at present, so that adding a row keeps the expected number
    // right.
    const std::size_t expected = std::size_t(
        std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.swept; }));
    EXPECT_EQ(receipts_->sweep_temporaries(), expected);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(directory + "/" + c.file), !c.swept);
    }
    EXPECT_EQ(client_->outcome(request, "candidate"), kReceiptFailed);
    // A second sweep finds nothing, so the files that were spared are not counted either.
    EXPECT_EQ(receipts_->sweep_temporaries(), 0u);
    // The host sweeps when its skin source starts.
    ASSERT_TRUE(write_file(directory + "/" + receipt + ".native-q1w2e3", "{"));
    const NativeHostSkinSource::Options options = [&] {
        NativeHostSkinSource::Options made;
        made.preferences_path = config_;
        made.admission = std::make_shared<Skin::ResourceAdmission>(1u << 20);
        return made;
    }();
    // The source needs something to wake. Nothing here depends on a wake taking place.
    struct NoWake : NativeSkinWake {
        bool wake() noexcept override { return true; }
    };
    // Construction alone has to do the sweep: the temporary is checked right after it, with no
    // other call on the source.
    const NativeHostSkinSource source(options, std::make_shared<NoWake>());
    EXPECT_FALSE(fs::exists(directory + "/" + receipt + ".native-q1w2e3"));
    // The sweep rightly leaves these two, so they are removed by hand before TearDown looks for
    // temporaries.
    fs::remove(directory + "/request.json.native-Zz09aa");
    fs::remove(directory + "/" + receipt + ".native-short");
}

TEST_F(SkinApplicationReceiptsTest, DirectoryThatIsNotPrivateStopsEverything) {
    struct Case {
        const char* name;
        // spoil makes the directory unacceptable and mend undoes it, so that the next row starts
        // from a private directory again.
        std::function<void(const std::string&)> spoil;
        std::function<void(const std::string&)> mend;
        // Giving a directory to another user normally takes root, so that row is skipped for an
        // ordinary user.
        bool needs_root;
    };
    const Case cases[] = {
        {"mode 0750", [](const std::string& d) { ::chmod(d.c_str(), 0750); },
         [](const std::string& d) { ::chmod(d.c_str(), 0700); }, false},
        {"mode 0711", [](const std::string& d) { ::chmod(d.c_str(), 0711); },
         [](const std::string& d) { ::chmod(d.c_str(), 0700); }, false},
        {"owned by uid 65534", [](const std::string& d) { (void)::chown(d.c_str(), 65534, 65534); },
         [](const std::string& d) { (void)::chown(d.c_str(), ::geteuid(), ::getegid()); }, true},
        {"a symbolic link to a private directory",
         [this](const std::string& d) {
             // The real directory keeps its private mode and owner. It is refused because the path
             // itself is now a link.
             fs::rename(d, temp_.path() / "real");
             fs::create_directory_symlink(temp_.path() / "real", d);
         },
         [this](const std::string& d) {
             fs::remove(d);
             fs::rename(temp_.path() / "real", d);
         },
         false},
    };
    const std::string directory = client_->directory();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) continue;
        written(wanted());
        // Captured while the directory is still private, so the flushes below show that it is
        // checked again at that point and not just at capture.
        const auto live = capture();
        ASSERT_TRUE(filled(live[0]));
        c.spoil(directory);
        EXPECT_FALSE(filled(capture()[0]));
        EXPECT_FALSE(receipts_->write_success(live, complete_application(kGuid, kHash)));
        EXPECT_FALSE(fail(live, "e"));
        // Comes before the listing, which then reads the real directory again and would show a
        // receipt written while it was spoiled.
        c.mend(directory);
        EXPECT_TRUE(receipt_names().empty());
    }
}

TEST_F(SkinApplicationReceiptsTest, LockHeldByAnotherProcessGivesUpAfterTheWait) {
    const auto request = written(wanted());
    const auto pending = capture();
    const std::string lock_path = client_->directory() + "/metadata.lock";
    // The lock is held in a separate process, which can be killed to leave a lock whose owner is
    // gone.
    Peers::ForkedHolder holder([&] {
        auto* lock = new LockFile();  // kept for the child's life
        return lock->acquire(lock_path, 0, 0);
    });
    ASSERT_TRUE(holder.ready());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(receipts_->write_success(pending, complete_application(kGuid, kHash)));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the host waits for the lock instead of failing at once. The upper
    // one is loose, to allow for a slow machine, and only rules out waiting without end.
    EXPECT_GE(waited, std::chrono::milliseconds(95));
    EXPECT_LT(waited, std::chrono::seconds(10));
    // Giving up must not delete the other process's lock file, nor write a receipt without the
    // lock.
    EXPECT_TRUE(receipt_names() == std::vector<std::string>{"metadata.lock"});
    holder.kill_and_reap();
    // The dead holder's lock is taken over (its owner is gone).
    EXPECT_TRUE(receipts_->write_success(pending, complete_application(kGuid, kHash)));
    EXPECT_EQ(client_->outcome(request, "toolbar"), kReceiptConfirmed);
}

TEST_F(SkinApplicationReceiptsTest, PendingSlotsThatDisagreeAreRefused) {
    written(wanted());
    const auto live = capture();
    struct Case {
        const char* name;
        std::function<void(PendingSkinApplications&)> edit;
    };
    // Each row breaks the captured slots while the request on disk stays valid, so the refusal
    // must come from checking the slots. Swapping them fails because each index belongs to one
    // consumer.
    const Case cases[] = {
        {"different nonces", [](auto& p) { p[1].nonce = u"fedcba9876543210fedcba9876543210"; }},
        {"different guids", [](auto& p) { p[1].guid = u"x"; }},
        {"different hashes", [](auto& p) { p[1].hash = u""; }},
        {"slots swapped", [](auto& p) { std::swap(p[0], p[1]); }},
        {"other scope", [](auto& p) { p[0].config_sha256 = std::u16string(64, u'a'); }},
        {"unknown consumer", [](auto& p) { p[0].consumer = u"menu"; }},
        {"nothing filled", [](auto& p) { p = {}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy for each row, so that edits do not add up.
        PendingSkinApplications pending = live;
        c.edit(pending);
        EXPECT_FALSE(fail(pending, "e"));
        EXPECT_TRUE(receipt_names().empty());
    }
}

TEST_F(SkinApplicationReceiptsTest, ClientProgramWaitsForTheHostsReceipts) {
    const std::string program = TESSELINK_SKIN_RECEIPT_CLIENT;
    const std::string out = (temp_.path() / "client.out").string();
    // The request lives for 30 seconds and the client waits 20 for its receipts, so the request
    // does not expire while the client is still waiting.
    std::vector<std::string> args = {
        program,         config_, kGuid,    kHash,       "candidate,toolbar",
        "--lifetime-ms", "30000", "--lock", "--wait-ms", "20000"};
    // These pointers lead into the strings of args, so args must not be changed or destroyed
    // before the spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is the child's standard output, sent to a file that is read once the child has
    // ended.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so 0 is the check for success.
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    PendingSkinApplications pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The client runs on its own time, so the host polls every 2 ms until the toolbar slot is
    // filled or 20 seconds have passed.
    while (!filled(pending[1]) && std::chrono::steady_clock::now() < deadline) {
        pending = capture();
        if (!filled(pending[1])) ::usleep(2000);
    }
    ASSERT_TRUE(filled(pending[1]));
    EXPECT_TRUE(receipts_->write_success(pending, complete_application(kGuid, kHash)));
    int status = 0;
    // Waiting for the exit comes before reading the file, or the output could still be incomplete.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The nonce is plain ASCII, so narrowing it one unit at a time loses nothing. It ties the
    // program's output to the request captured here.
    const std::string nonce(pending[0].nonce.begin(), pending[0].nonce.end());
    EXPECT_EQ(read_file(out), nonce + "\ncandidate 2\ntoolbar 2\n");
}

}  // namespace
}  // namespace Tesselink::Linux
