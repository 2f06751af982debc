#include "tests/peers/skin_receipt_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/lock_file.h"
#include "common/sha256.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Peers {
namespace {

namespace fs = std::filesystem;

constexpr char kGuid[] = "0123456789abcdef0123456789abcdef";

class SkinReceiptClientTest : public ::testing::Test {
protected:
    Testing::TempDir temp_{"receipt-client"};
    std::string config_ = (temp_.path() / "a" / ".." / "Tesselink.ini").string();
    SkinReceiptClient client_{config_};
};

TEST_F(SkinReceiptClientTest, ScopeAndDirectoryFollowTheNormalPath) {
    const std::string normal = (temp_.path() / "Tesselink.ini").string();
    EXPECT_EQ(client_.scope(), Linux::sha256_hex(normal));
    EXPECT_EQ(client_.directory(), (temp_.path() / ".skin-application-receipts").string());
    ASSERT_TRUE(client_.prepare_directory());
    ASSERT_TRUE(client_.prepare_directory());
    struct stat status {};
    ASSERT_EQ(::stat(client_.directory().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(SkinReceiptClientTest, WritesOnlyRequestsItsRulesAllow) {
    ASSERT_TRUE(client_.prepare_directory());
    struct Case {
        const char* name;
        ClientSkinRequest wanted;
        bool written;
    };
    ClientSkinRequest good;
    good.guid = kGuid;
    good.hash = std::string(64, 'a');
    auto edited = [&](auto edit) {
        ClientSkinRequest wanted = good;
        edit(wanted);
        return wanted;
    };
    const Case cases[] = {
        {"both consumers", good, true},
        {"upper-case hash", edited([](auto& s) { s.hash = std::string(64, 'A'); }), false},
        // Receipts name the skin in lower case: this request could never be confirmed.
        {"upper-case guid", edited([](auto& s) { s.guid = "0123456789ABCDEF0123456789ABCDEF"; }),
         false},
        {"guid with white space", edited([](auto& s) { s.guid = std::string(" ") + kGuid; }),
         false},
        {"no consumers", edited([](auto& s) { s.consumers.clear(); }), false},
        {"the same consumer twice", edited([](auto& s) {
             s.consumers = {"toolbar", "toolbar"};
         }),
         false},
        {"lifetime over a minute", edited([](auto& s) { s.lifetime_ms = 60001; }), false},
        {"built-in skin", edited([](auto& s) {
             s.guid = "builtin.glass.portable";
             s.hash.clear();
         }),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(client_.directory() + "/request.json");
        const std::string nonce = client_.write_request(c.wanted);
        EXPECT_EQ(!nonce.empty(), c.written);
        EXPECT_EQ(fs::exists(client_.directory() + "/request.json"), c.written);
        if (!c.written) continue;
        const auto text = Testing::read_file(client_.directory() + "/request.json");
        const auto json = nlohmann::json::parse(text);
        EXPECT_EQ(json["nonce"], nonce);
        EXPECT_EQ(json["config_sha256"], client_.scope());
        EXPECT_EQ(json["persisted"], true);
        EXPECT_EQ(json["version"], 1);
        const auto left = json["expires_at_ms"].get<std::int64_t>() - wall_clock_ms();
        EXPECT_GT(left, 0);
        EXPECT_LE(left, 30000);
    }
    // Only request.json is left: the temporary files were renamed.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(client_.directory())) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(SkinReceiptClientTest, LockedWriteWaitsForTheMetadataLock) {
    ASSERT_TRUE(client_.prepare_directory());
    Linux::LockFile held;
    ASSERT_TRUE(held.acquire(client_.directory() + "/metadata.lock", 0, 0));
    ClientSkinRequest wanted;
    EXPECT_EQ(client_.write_request(wanted, true), "");
    EXPECT_FALSE(fs::exists(client_.directory() + "/request.json"));
    held.release();
    EXPECT_NE(client_.write_request(wanted, true), "");
    EXPECT_FALSE(fs::exists(client_.directory() + "/metadata.lock"));
}

TEST_F(SkinReceiptClientTest, ReceiptsThatAreNotJsonReadAsNone) {
    ASSERT_TRUE(client_.prepare_directory());
    ClientSkinRequest wanted;
    wanted.nonce = std::string(32, 'a');
    ASSERT_TRUE(Testing::write_file(client_.directory() + "/" + wanted.nonce + "-candidate.json",
                                    "not json"));
    EXPECT_EQ(client_.read_receipt(wanted.nonce, "candidate"), std::nullopt);
    EXPECT_EQ(client_.outcome(wanted, "candidate"), 0);
    EXPECT_EQ(client_.wait_for_outcomes(wanted, 20), (std::vector<std::int32_t>{0, 0}));
    EXPECT_FALSE(client_.all_confirmed(wanted));
}

}  // namespace
}  // namespace Tesselink::Peers
