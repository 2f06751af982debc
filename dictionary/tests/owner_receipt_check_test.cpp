#include "dictionary/owner_receipt_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "dictionary/user_dictionary_types.h"

namespace {

using namespace Tesselink::Linux::UserDictionary;
using nlohmann::json;

const std::string kScope(64, 'a');
const std::string kFingerprint(64, 'b');

ReceiptExpectation expectation(std::string epoch = "") {
    return {"/data/root",    "0123456789abcdef0123456789abcdef", "op-1", kScope, kFingerprint,
            std::move(epoch)};
}

json good_receipt() {
    return {
        {"account_scope", kScope},
        {"engine_epoch", "epoch-1"},
        {"entries",
         json::array(
             {{{"type", kPinyinType}, {"name", "pyuser.lexon__.txt"}, {"text", "词\tci\t1\n"}}})},
        {"error", ""},
        {"kind", "native_user_dictionary_receipt"},
        {"ok", true},
        {"operation_id", "op-1"},
        {"request_nonce", "0123456789abcdef0123456789abcdef"},
        {"results",
         json::array({{{"type", kPinyinType}, {"status", 0}, {"count", 2}, {"error", ""}},
                      {{"type", kWubiType}, {"status", 3}, {"count", 0}, {"error", "MERGE"}}})},
        {"schema_version", 1},
        {"session_fingerprint", kFingerprint},
        {"user_root", "/data/root"},
    };
}

TEST(OwnerReceiptCheck, AValidReceiptGivesItsAnswer) {
    const auto checked = check_owner_receipt(good_receipt().dump(), expectation("epoch-1"));
    ASSERT_TRUE(checked);
    EXPECT_TRUE(checked->ok);
    EXPECT_EQ(checked->engine_epoch, "epoch-1");
    EXPECT_EQ(checked->error, "");
    EXPECT_EQ(checked->entries,
              (std::vector<OwnerEntry>{{kPinyinType, "pyuser.lexon__.txt", "词\tci\t1\n"}}));
    EXPECT_EQ(checked->results,
              (std::vector<OwnerResult>{{kPinyinType, 0, 2, ""}, {kWubiType, 3, 0, "MERGE"}}));
}

TEST(OwnerReceiptCheck, EachFailedCheckRefusesTheReceipt) {
    struct Row {
        const char* name;
        std::function<void(json&)> edit;
        std::string epoch = "";
    };
    const Row rows[] = {
        {"schema 2", [](json& r) { r["schema_version"] = 2; }},
        {"schema missing", [](json& r) { r.erase("schema_version"); }},
        {"a huge schema", [](json& r) { r["schema_version"] = UINT64_MAX; }},
        {"a request's kind", [](json& r) { r["kind"] = "native_user_dictionary_request"; }},
        {"another root", [](json& r) { r["user_root"] = "/data/other"; }},
        {"another nonce", [](json& r) { r["request_nonce"] = "ffffffffffffffffffffffffffffffff"; }},
        {"another operation", [](json& r) { r["operation_id"] = "op-2"; }},
        {"no operation", [](json& r) { r.erase("operation_id"); }},
        {"another scope", [](json& r) { r["account_scope"] = std::string(64, 'c'); }},
        {"another fingerprint", [](json& r) { r["session_fingerprint"] = std::string(64, 'c'); }},
        {"an empty epoch", [](json& r) { r["engine_epoch"] = ""; }},
        {"an epoch that is no token", [](json& r) { r["engine_epoch"] = "epoch 1"; }},
        {"an epoch of 129 bytes", [](json& r) { r["engine_epoch"] = std::string(129, 'e'); }},
        {"another epoch than the request's", [](json&) {}, "epoch-2"},
        {"ok missing", [](json& r) { r.erase("ok"); }},
        {"ok as a number", [](json& r) { r["ok"] = 1; }},
        {"entries missing", [](json& r) { r.erase("entries"); }},
        {"results missing", [](json& r) { r.erase("results"); }},
        {"entries not an array", [](json& r) { r["entries"] = json::object(); }},
        {"an entry under another name",
         [](json& r) { r["entries"][0]["name"] = "wbuser_v0.1.lexon__.txt"; }},
        {"results not an array", [](json& r) { r["results"] = "none"; }},
        {"seven results",
         [](json& r) {
             for (int i = 0; i < 5; ++i) r["results"].push_back(r["results"][0]);
         }},
        {"a result that is no object", [](json& r) { r["results"][0] = 5; }},
        {"a result without type", [](json& r) { r["results"][0].erase("type"); }},
        {"a result of an unknown type", [](json& r) { r["results"][0]["type"] = 7; }},
        {"two results of one type", [](json& r) { r["results"][1]["type"] = kPinyinType; }},
        {"status 4", [](json& r) { r["results"][0]["status"] = 4; }},
        {"status -1", [](json& r) { r["results"][0]["status"] = -1; }},
        {"status missing", [](json& r) { r["results"][0].erase("status"); }},
        {"status as text", [](json& r) { r["results"][0]["status"] = "0"; }},
        {"status 0.0", [](json& r) { r["results"][0]["status"] = 0.0; }},
        {"count -1", [](json& r) { r["results"][0]["count"] = -1; }},
        {"count missing", [](json& r) { r["results"][0].erase("count"); }},
        {"count above int32", [](json& r) { r["results"][0]["count"] = 2147483648ULL; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        json receipt = good_receipt();
        row.edit(receipt);
        EXPECT_FALSE(check_owner_receipt(receipt.dump(), expectation(row.epoch)));
    }
}

TEST(OwnerReceiptCheck, TextThatIsNoJsonObjectIsRefused) {
    const char* texts[] = {"",
                           "[]",
                           "\"receipt\"",
                           "{",
                           "{\"ok\":true} trailing",
                           "/*c*/{}",
                           "{\"user_root\":\"\xff\"}"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(check_owner_receipt(text, expectation()));
    }
}

TEST(OwnerReceiptCheck, AMemberOfTheWrongTypeRaises) {
    struct Row {
        const char* name;
        std::function<void(json&)> edit;
    };
    const Row rows[] = {
        {"a numeric operation_id", [](json& r) { r["operation_id"] = 1; }},
        {"schema_version as text", [](json& r) { r["schema_version"] = "1"; }},
        {"schema_version as a boolean", [](json& r) { r["schema_version"] = true; }},
        {"schema_version 1.0", [](json& r) { r["schema_version"] = 1.0; }},
        {"kind as an array", [](json& r) { r["kind"] = json::array(); }},
        {"user_root null", [](json& r) { r["user_root"] = nullptr; }},
        {"engine_epoch as a number", [](json& r) { r["engine_epoch"] = 7; }},
        {"error as an object", [](json& r) { r["error"] = json::object(); }},
        {"a result's type as text", [](json& r) { r["results"][0]["type"] = "33554433"; }},
        {"a result's error as a number", [](json& r) { r["results"][0]["error"] = 3; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        json receipt = good_receipt();
        row.edit(receipt);
        EXPECT_THROW(static_cast<void>(check_owner_receipt(receipt.dump(), expectation())),
                     ReceiptMemberError);
    }
}

TEST(OwnerReceiptCheck, MissingTextsReadAsEmpty) {
    json receipt = good_receipt();
    receipt.erase("error");
    receipt["ok"] = false;
    receipt["results"][1].erase("error");
    receipt["entries"] = json::array();
    ReceiptExpectation expected = expectation();
    expected.account_scope.clear();
    receipt.erase("account_scope");
    const auto checked = check_owner_receipt(receipt.dump(), expected);
    ASSERT_TRUE(checked);
    EXPECT_FALSE(checked->ok);
    EXPECT_EQ(checked->error, "");
    EXPECT_TRUE(checked->entries.empty());
    EXPECT_EQ(checked->results.at(1), (OwnerResult{kWubiType, 3, 0, ""}));
}

}  // namespace
