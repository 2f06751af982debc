#include "dictionary/owner_request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_json.h"
#include "dictionary/request_record.h"
#include "dictionary/user_dictionary_types.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kHex64(64, 'a');

OwnerEntry entry_of(std::int32_t type, std::string text = "w\tc\t1\n") {
    return {type, std::string(find_user_dictionary_type(type)->snapshot_name), std::move(text)};
}

OwnerRequest request_of(OwnerAction action, std::string scope, std::string epoch,
                        std::vector<OwnerEntry> entries = {}) {
    OwnerRequest request;
    request.action = action;
    request.operation_id = "op_1-A";
    request.account_scope = std::move(scope);
    request.session_fingerprint = kHex64;
    request.engine_epoch = std::move(epoch);
    request.entries = std::move(entries);
    return request;
}

TEST(OwnerRequest, FieldRulesByAction) {
    using enum OwnerAction;
    const std::vector<OwnerEntry> one{entry_of(kPinyinType)};
    struct Case {
        const char* name;
        OwnerRequest request;
        bool well_formed;
    };
    std::vector<Case> cases = {
        {"unscoped snapshot", request_of(snapshot, "", ""), true},
        {"unscoped snapshot with an epoch", request_of(snapshot, "", "run-1"), false},
        {"scoped snapshot", request_of(snapshot, kHex64, ""), true},
        {"scoped snapshot with an epoch", request_of(snapshot, kHex64, "run-1"), true},
        {"snapshot with entries", request_of(snapshot, kHex64, "run-1", one), false},
        {"apply", request_of(apply, kHex64, "run-1", one), true},
        {"apply without entries", request_of(apply, kHex64, "run-1"), true},
        {"apply without an epoch", request_of(apply, kHex64, "", one), false},
        {"apply without a scope", request_of(apply, "", "run-1", one), false},
        {"clear", request_of(clear_pinyin, "", ""), true},
        {"clear with a scope", request_of(clear_pinyin, kHex64, ""), false},
        {"clear with an epoch", request_of(clear_pinyin, "", "run-1"), false},
        {"clear with an entry", request_of(clear_pinyin, "", "", one), false},
        {"upper-case scope", request_of(snapshot, std::string(64, 'A'), ""), false},
        {"short scope", request_of(snapshot, std::string(63, 'a'), ""), false},
        {"epoch with a dot", request_of(snapshot, kHex64, "run.1"), false},
        {"epoch of 129 bytes", request_of(snapshot, kHex64, std::string(129, 'e')), false},
        {"epoch of 128 bytes", request_of(snapshot, kHex64, std::string(128, 'e')), true},
        {"apply with a repeated type",
         request_of(apply, kHex64, "run-1", {entry_of(kStrokeType), entry_of(kStrokeType)}), false},
    };
    auto operation = [&](std::string id) {
        OwnerRequest request = request_of(snapshot, "", "");
        request.operation_id = std::move(id);
        return request;
    };
    cases.push_back({"operation of 128 bytes", operation(std::string(128, 'o')), true});
    cases.push_back({"operation of 129 bytes", operation(std::string(129, 'o')), false});
    cases.push_back({"empty operation", operation(""), false});
    OwnerRequest bad_fingerprint = request_of(snapshot, "", "");
    bad_fingerprint.session_fingerprint = std::string(63, 'a');
    cases.push_back({"short fingerprint", bad_fingerprint, false});
    OwnerRequest unknown = request_of(snapshot, "", "");
    unknown.action = static_cast<OwnerAction>(3);
    cases.push_back({"unknown action", unknown, false});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(request_is_well_formed(c.request), c.well_formed);
    }
}

TEST(OwnerRequest, EntriesRules) {
    std::vector<OwnerEntry> all;
    for (const auto& row : user_dictionary_types) all.push_back(entry_of(row.type));
    std::vector<OwnerEntry> seven = all;
    seven.push_back(entry_of(kPinyinType));
    OwnerEntry wrong_name = entry_of(kEnglishType);
    wrong_name.name = "pyuser.lexon__.txt";
    const std::string half(kMaxOwnerEntryTextBytes / 2, 'a');

    struct Case {
        const char* name;
        std::vector<OwnerEntry> entries;
        bool valid;
    };
    const Case cases[] = {
        {"none", {}, true},
        {"all six types", all, true},
        {"seven", seven, false},
        {"a repeated type", {entry_of(kWubiType), entry_of(kWubiType)}, false},
        {"the name of another type", {wrong_name}, false},
        {"an unknown type", {{0x2000002, "pyuser.lexon__.txt", ""}}, false},
        {"texts of exactly 64 MiB", {entry_of(kPinyinType, half), entry_of(kMailType, half)}, true},
        {"texts one byte over 64 MiB",
         {entry_of(kPinyinType, half), entry_of(kMailType, half + "a")},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entries_are_valid(c.entries), c.valid);
        // The JSON reader applies the same rules to what the writer wrote.
        const auto read = entries_from_json(entries_to_json(c.entries));
        EXPECT_EQ(read.has_value(), c.valid);
        if (read) {
            EXPECT_EQ(*read, c.entries);
        }
    }
}

TEST(OwnerRequest, EntriesJsonReadsOnlyTheRecordedForm) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::vector<OwnerEntry>> want;
    };
    const std::vector<OwnerEntry> pinyin_empty{{kPinyinType, "pyuser.lexon__.txt", ""}};
    const Case cases[] = {
        {"written form", R"([{"name":"enuser.lexon__.txt","text":"hi\t0\n","type":100663299}])",
         std::vector<OwnerEntry>{{kEnglishType, "enuser.lexon__.txt", "hi\t0\n"}}},
        {"missing text reads empty", R"([{"type":33554433,"name":"pyuser.lexon__.txt"}])",
         pinyin_empty},
        {"missing name", R"([{"type":33554433,"text":""}])", std::nullopt},
        {"missing type", R"([{"name":"pyuser.lexon__.txt"}])", std::nullopt},
        {"type as a string", R"([{"type":"33554433","name":"pyuser.lexon__.txt"}])", std::nullopt},
        {"type as a double", R"([{"type":33554433.0,"name":"pyuser.lexon__.txt"}])", std::nullopt},
        {"type above 32 bits", R"([{"type":4328521729,"name":"pyuser.lexon__.txt"}])",
         std::nullopt},
        {"negative type", R"([{"type":-33554433,"name":"pyuser.lexon__.txt"}])", std::nullopt},
        {"element not an object", R"([33554433])", std::nullopt},
        {"not an array", R"({"type":33554433})", std::nullopt},
        {"empty array", "[]", std::vector<OwnerEntry>{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entries_from_json(json::parse(c.text)), c.want);
    }
    EXPECT_EQ(compact_json_text(entries_to_json({{kMailType, "mail_v0.1.lexon__.txt", "中\t0\n"}})),
              R"([{"name":"mail_v0.1.lexon__.txt","text":"中\t0\n","type":83886082}])");
}

TEST(OwnerJson, MembersMappingsAndCompactText) {
    const json value = json::parse(R"({"n":5,"s":"text","o":{},"a":[]})");
    EXPECT_EQ(json_string_member(value, "s"), "text");
    EXPECT_EQ(json_string_member(value, "n"), "");
    EXPECT_EQ(json_string_member(value, "o"), "");
    EXPECT_EQ(json_string_member(value, "missing"), "");
    EXPECT_EQ(json_string_member(json::array({"s"}), "s"), "");
    EXPECT_EQ(json_string_member(json("s"), "s"), "");

    using M = std::vector<UserDictionaryMappingEntry>;
    const M ab{{"/a", 1}, {"/b", 2}};
    struct Case {
        const char* name;
        M left;
        M right;
        bool same;
    };
    const Case cases[] = {
        {"other order", ab, M{{"/b", 2}, {"/a", 1}}, true},
        {"both empty", {}, {}, true},
        {"other path", ab, M{{"/a", 1}, {"/c", 2}}, false},
        {"other length", ab, M{{"/a", 1}}, false},
        {"a repeated type", M{{"/a", 1}, {"/b", 1}}, M{{"/a", 1}, {"/b", 1}}, false},
        {"a repeated type against one that is not", M{{"/a", 1}, {"/b", 1}}, ab, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_mapping(c.left, c.right), c.same);
        EXPECT_EQ(same_mapping(c.right, c.left), c.same);
    }

    const M mapping{{"/data/gen/x/dict/Engine/pyuser.lexon", 0x2000001u},
                    {"/data/gen/x/dict/wubi/wbuser.lexon", 0xc000003u}};
    EXPECT_EQ(compact_json_text(mapping_to_json("/data/gen/x", mapping)),
              R"([{"path":"dict/Engine/pyuser.lexon","type":33554433},)"
              R"({"path":"dict/wubi/wbuser.lexon","type":201326595}])");

    EXPECT_EQ(compact_json_text(json::parse(R"({"b":1,"a":" é","B":[true,null]})")),
              R"({"B":[true,null],"a":" é","b":1})");
    EXPECT_THROW(static_cast<void>(compact_json_text(json("\xff"))), json::type_error);
}

// The account binding over a real account session file in a data root.
class AccountBinding : public ::testing::Test {
protected:
    void SetUp() override {
        record_.user_root = private_directory(temp_.path());
        ASSERT_FALSE(record_.user_root.empty());
    }

    void write_session(const std::string& bytes, mode_t mode = 0600) {
        const fs::path path = record_.user_root / kAccountSessionPath;
        ASSERT_TRUE(Tesselink::Testing::write_file(path, bytes));
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    static std::string session(const std::string& zid,
                               const std::string& cookies = R"("cookieZ":"z","cookieT":"t")") {
        return R"({"version":1,"profile":{"zid":)" + zid + "}," + cookies + "}";
    }

    OwnerRequest scoped(const std::string& bytes, std::string_view account_id) const {
        OwnerRequest request = request_of(OwnerAction::snapshot, account_scope_of(account_id), "");
        request.session_fingerprint = sha256_hex(bytes);
        return request;
    }

    Tesselink::Testing::TempDir temp_{"owner-account"};
    RequestRecord record_;
};

TEST_F(AccountBinding, AccountIdsGiveTheirScope) {
    EXPECT_EQ(account_scope_of("42"), sha256_hex("tesselink.user-dictionary:42"));
    struct Case {
        const char* name;
        std::string bytes;
        std::string account;  // the id whose scope the request names
        bool matches;
    };
    const Case cases[] = {
        {"number", session("42"), "42", true},
        {"string with spaces", session(R"(" 42 ")"), "42", true},
        {"ideographic and no-break spaces", session(R"("\u3000\u00a042\u2028")"), "42", true},
        {"unpaired surrogate dropped before the trim", session(R"(" \ud800 42")"), "42", true},
        {"string zero", session(R"("0")"), "0", false},
        {"negative number", session("-1"), "0", false},
        {"negative number as its own id", session("-1"), "-1", false},
        {"boolean", session("true"), "0", false},
        {"empty after the trim", session(R"("  ")"), "", false},
        {"another account", session("42"), "43", false},
        {"257 units", session('"' + std::string(257, 'x') + '"'), std::string(257, 'x'), false},
        {"256 units", session('"' + std::string(256, 'x') + '"'), std::string(256, 'x'), true},
        {"missing cookieT", session("42", R"("cookieZ":"z")"), "42", false},
        {"empty cookieZ", session("42", R"("cookieZ":"","cookieT":"t")"), "42", false},
        {"cookie not a string", session("42", R"("cookieZ":1,"cookieT":"t")"), "42", false},
        {"version 2", R"({"version":2,"profile":{"zid":42},"cookieZ":"z","cookieT":"t"})", "42",
         false},
        {"profile not an object", R"({"version":1,"profile":42,"cookieZ":"z","cookieT":"t"})", "42",
         false},
        {"no zid", R"({"version":1,"profile":{},"cookieZ":"z","cookieT":"t"})", "", false},
        {"not JSON", "{", "42", false},
        {"not UTF-8", session("\"\xff\""), "42", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_session(c.bytes);
        const OwnerRequest request = scoped(c.bytes, c.account);
        EXPECT_EQ(record_.account_scope_matches(request), c.matches);
        EXPECT_EQ(record_.bound_to_account(request), c.matches);
        // What a writer of scoped requests reads from the same file.
        const auto identity = account_identity_of(record_.user_root);
        EXPECT_EQ(identity && identity->account_scope == request.account_scope &&
                      identity->session_fingerprint == request.session_fingerprint,
                  c.matches);
    }
}

TEST_F(AccountBinding, TheSessionMustBeTheOneTheRequestSaw) {
    const std::string bytes = session("42");
    write_session(bytes);
    OwnerRequest request = scoped(bytes, "42");
    ASSERT_TRUE(record_.account_scope_matches(request));
    request.session_fingerprint = sha256_hex("present:" + bytes);
    EXPECT_FALSE(record_.account_scope_matches(request)) << "scoped form hashes the bytes alone";

    write_session(bytes, 0640);
    EXPECT_FALSE(record_.account_scope_matches(scoped(bytes, "42"))) << "not private";

    // Unscoped requests compare the session fingerprint, absent or present.
    OwnerRequest unscoped = request_of(OwnerAction::clear_pinyin, "", "");
    write_session(bytes);
    unscoped.session_fingerprint = session_fingerprint(record_.user_root);
    EXPECT_TRUE(record_.bound_to_account(unscoped));
    write_session(session("43"));
    EXPECT_FALSE(record_.bound_to_account(unscoped)) << "the session changed";
    fs::remove(record_.user_root / kAccountSessionPath);
    unscoped.session_fingerprint = sha256_hex("absent");
    EXPECT_TRUE(record_.bound_to_account(unscoped));
    unscoped.session_fingerprint = std::string(64, 'A');
    EXPECT_FALSE(record_.bound_to_account(unscoped));
}

}  // namespace
