/*
 * Checks the rules that decide whether a skin request, a pending application and a receipt are
 * well formed and belong together. Most tests are tables that start from one record which passes
 * and change a single thing in each row, so a failing row points at one rule. They run from the
 * parts to the whole: hex text and skin identity first, then requests and pending applications,
 * and finally the client's reading of receipts. Time and scope are passed in as fixed values, so
 * no clock or file is involved.
 */
#include "skin/skin_request_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace Tesselink::Linux {
namespace {

// Parentheses are needed here: with braces the string would hold two characters, the one with code
// 64 and an a.
const std::u16string kHash(64, u'a');
const std::u16string kScope = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Milliseconds, like the expiry it is compared with. A fixed moment makes the limits below exact
// to the unit.
constexpr std::int64_t kNow = 1700000000000;

std::u16string upper_hash() {
    // Six letters and 58 zeros make 64 digits, so the length is right and the case of the letters
    // is the one thing left to refuse.
    return u"ABCDEF" + std::u16string(58, u'0');
}

TEST(SkinIdentity, LowerHex) {
    struct Case {
        const char* name;
        std::u16string_view text;
        std::size_t length;
        bool want;
    };
    // The length must match exactly, in both directions, and the empty text passes when 0 digits
    // are asked for. The full-width digit is a single UTF-16 unit, so that text has the right
    // length and fails on the character alone.
    const Case cases[] = {
        {"digits and a-f", u"09af", 4, true},
        {"upper case", u"09AF", 4, false},
        {"too short", u"09a", 4, false},
        {"too long", u"09afa", 4, false},
        {"g", u"09ag", 4, false},
        {"empty of length 0", u"", 0, true},
        {"full-width digit", u"０9af", 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_lower_hex(c.text, c.length), c.want);
    }
}

TEST(SkinIdentity, GuidAndHashPairs) {
    // Joined from pieces because a string made from one literal would end at the zero. The result
    // has 7 units with the zero in the middle.
    const std::u16string with_nul = std::u16string(u"abc") + u'\0' + u"def";
    struct Case {
        const char* name;
        std::u16string guid;
        std::u16string hash;
        bool want;
    };
    // Two kinds of pair are valid. The empty id and the built-in ids go with an empty hash, and
    // another id of up to 128 units without U+0000 goes with 64 lower-case hex digits. Built-in
    // ids are compared by exact case, so "Builtin.glass.portable" counts as an ordinary id and
    // needs a hash.
    const Case cases[] = {
        {"empty guid, empty hash", u"", u"", true},
        {"empty guid with a hash", u"", kHash, false},
        {"glass portable, empty hash", u"builtin.glass.portable", u"", true},
        {"glass windows, empty hash", u"builtin.glass.windows", u"", true},
        {"liquid glass, empty hash", u"builtin.liquidglass.system", u"", true},
        {"built-in with a hash", u"builtin.glass.portable", kHash, false},
        {"built-in id in another case needs a hash", u"Builtin.glass.portable", u"", false},
        {"built-in id in another case with a hash", u"Builtin.glass.portable", kHash, true},
        {"128 units", std::u16string(128, u'x'), kHash, true},
        {"129 units", std::u16string(129, u'x'), kHash, false},
        {"U+0000 inside", with_nul, kHash, false},
        {"upper-case hash", u"0123456789abcdef0123456789abcdef", upper_hash(), false},
        {"63-digit hash", u"0123456789abcdef0123456789abcdef", std::u16string(63, u'a'), false},
        {"installed skin", u"0123456789abcdef0123456789abcdef", kHash, true},
        {"any other text as guid", u"我的皮肤", kHash, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(valid_skin_identity(c.guid, c.hash), c.want);
    }
}

TEST(SkinIdentity, Consumers) {
    EXPECT_TRUE(valid_skin_consumer(u"candidate"));
    EXPECT_TRUE(valid_skin_consumer(u"toolbar"));
    // Names are compared exactly, with neither case folding nor trimming.
    EXPECT_FALSE(valid_skin_consumer(u"Toolbar"));
    EXPECT_FALSE(valid_skin_consumer(u"toolbar "));
    EXPECT_FALSE(valid_skin_consumer(u""));
}

// A request that passes every check, for the cases to break one at a time.
struct RequestTexts {
    std::u16string nonce = u"0123456789abcdef0123456789abcdef";
    std::u16string scope = kScope;
    std::u16string guid = u"0123456789abcdef0123456789abcdef";
    std::u16string hash = kHash;
    std::u16string consumer0 = u"candidate";
    std::u16string consumer1 = u"toolbar";

    // Makes a fresh view of the current texts on each call, so a test can change a text first or
    // edit the view afterwards. The tests keep the RequestTexts in a named variable for as long as
    // its views are used.
    SkinApplicationRequestView view() const {
        SkinApplicationRequestView v;
        v.version = 1.0;
        v.nonce = nonce;
        v.config_sha256 = scope;
        v.guid = guid;
        v.hash = hash;
        v.persisted = true;
        v.persisted_present = true;
        // Half of the 60000 ms that a request may lie ahead, so the expiry is not what fails in
        // rows that test something else.
        v.expires_at_ms = kNow + 30000;
        v.consumer0 = consumer0;
        v.consumer0_is_string = true;
        v.consumer1 = consumer1;
        v.consumer1_is_string = true;
        v.consumer_count = 2;
        return v;
    }
};

TEST(SkinApplicationRequestView, Validity) {
    RequestTexts texts;
    RequestTexts upper_nonce;
    upper_nonce.nonce = u"0123456789ABCDEF0123456789abcdef";
    RequestTexts other_scope;
    // Still 64 lower-case hex digits, so this row fails because the scope is another one, not
    // because it is malformed.
    other_scope.scope[0] = u'1';
    RequestTexts both_toolbar;
    both_toolbar.consumer0 = u"toolbar";
    RequestTexts builtin_with_hash;
    builtin_with_hash.guid = u"builtin.glass.portable";
    struct Case {
        const char* name;
        SkinApplicationRequestView view;
        bool want;
    };
    // Every row gets its own view to edit, so a change made for one row does not reach the next.
    auto edited = [&](auto edit, const RequestTexts& from) {
        SkinApplicationRequestView v = from.view();
        edit(v);
        return v;
    };
    // The expiry must satisfy now < expiry <= now + 60000: kNow itself is refused, kNow + 1 and
    // kNow + 60000 pass, kNow + 60001 does not. The largest 64-bit value must be refused as well,
    // so the comparison may not wrap around. NaN is refused because it equals no version.
    const Case cases[] = {
        {"complete", texts.view(), true},
        {"version 2", edited([](auto& v) { v.version = 2; }, texts), false},
        {"version NaN", edited([](auto& v) { v.version = std::nan(""); }, texts), false},
        {"upper-case nonce", upper_nonce.view(), false},
        {"other scope", other_scope.view(), false},
        {"built-in with a hash", builtin_with_hash.view(), false},
        {"persisted missing", edited([](auto& v) { v.persisted_present = false; }, texts), false},
        {"persisted false", edited([](auto& v) { v.persisted = false; }, texts), true},
        {"expiry equal to now", edited([](auto& v) { v.expires_at_ms = kNow; }, texts), false},
        {"expiry in the past", edited([](auto& v) { v.expires_at_ms = kNow - 1; }, texts), false},
        {"expiry now + 1", edited([](auto& v) { v.expires_at_ms = kNow + 1; }, texts), true},
        {"expiry now + 60000", edited([](auto& v) { v.expires_at_ms = kNow + 60000; }, texts),
         true},
        {"expiry now + 60001", edited([](auto& v) { v.expires_at_ms = kNow + 60001; }, texts),
         false},
        {"expiry at the end of time",
         edited([](auto& v) { v.expires_at_ms = std::numeric_limits<std::int64_t>::max(); }, texts),
         false},
        {"unusable expiry read as 0", edited([](auto& v) { v.expires_at_ms = 0; }, texts), false},
        {"no consumers", edited([](auto& v) { v.consumer_count = 0; }, texts), false},
        {"three consumers", edited([](auto& v) { v.consumer_count = 3; }, texts), false},
        {"toolbar twice", both_toolbar.view(), false},
        {"number in slot 0", edited([](auto& v) { v.consumer0_is_string = false; }, texts), false},
        {"number in slot 1", edited([](auto& v) { v.consumer1_is_string = false; }, texts), false},
        {"toolbar alone",
         edited(
             [](auto& v) {
                 // Slot 1 is emptied and marked as not being a string, yet the request is valid:
                 // with a count of 1 the second slot is not considered.
                 v.consumer0 = u"toolbar";
                 v.consumer1 = {};
                 v.consumer1_is_string = false;
                 v.consumer_count = 1;
             },
             texts),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.view.valid(kScope, kNow), c.want);
    }
}

TEST(SkinApplicationRequestView, TargetsTheConsumersItListsForItsSkin) {
    RequestTexts texts;
    SkinApplicationRequestView toolbar_alone = texts.view();
    toolbar_alone.consumer0 = u"toolbar";
    toolbar_alone.consumer1 = u"candidate";  // carried, but beyond the count
    toolbar_alone.consumer_count = 1;
    const std::u16string guid = texts.guid;
    struct Case {
        const char* name;
        // A reference, so the views must outlive the table. Both are locals declared before it.
        const SkinApplicationRequestView& view;
        std::u16string consumer;
        std::u16string guid;
        bool has_hash;
        std::u16string hash;
        bool want;
    };
    const SkinApplicationRequestView both = texts.view();
    // With has_hash false the hash column is ignored, and consumer and id decide alone. With it
    // true the hash has to match too. The last row shows that a name in slot 1 does not count when
    // the request lists one consumer.
    const Case cases[] = {
        {"candidate of both", both, u"candidate", guid, false, u"", true},
        {"toolbar of both", both, u"toolbar", guid, false, u"", true},
        {"unknown consumer", both, u"menu", guid, false, u"", false},
        {"other guid", both, u"toolbar", u"fedcba9876543210fedcba9876543210", false, u"", false},
        {"guid in upper case", both, u"toolbar", u"0123456789ABCDEF0123456789ABCDEF", false, u"",
         false},
        {"same hash", both, u"toolbar", guid, true, kHash, true},
        {"other hash", both, u"toolbar", guid, true, std::u16string(64, u'b'), false},
        {"toolbar alone: toolbar", toolbar_alone, u"toolbar", guid, false, u"", true},
        {"toolbar alone: candidate", toolbar_alone, u"candidate", guid, false, u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.view.targets(c.consumer, c.guid, c.has_hash, c.hash), c.want);
    }
}

TEST(PendingSkinApplicationView, ValidConfirmedAndMatched) {
    const std::u16string nonce = u"0123456789abcdef0123456789abcdef";
    const std::u16string guid = u"0123456789abcdef0123456789abcdef";
    const PendingSkinApplicationView pending{nonce, u"toolbar", guid, kHash, true};
    EXPECT_TRUE(pending.valid());
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_FALSE((PendingSkinApplicationView{u"", u"toolbar", guid, kHash, true}.valid()));
    EXPECT_FALSE((PendingSkinApplicationView{nonce, u"menu", guid, kHash, true}.valid()));
    // Differs from pending in the last member alone, which shows that an application that was not
    // persisted is not valid. The table below uses it again.
    const PendingSkinApplicationView not_persisted{nonce, u"toolbar", guid, kHash, false};
    EXPECT_FALSE(not_persisted.valid());

    struct Case {
        const char* name;
        const PendingSkinApplicationView& pending;
        std::u16string nonce;
        bool persisted;
        bool preferred_matches;
        bool want;
    };
    // All four conditions have to hold: the pending record is valid, the nonce is still the same,
    // the request is still persisted and the preferred skin matches. Each later row breaks one of
    // them. A request that has gone is passed as an empty nonce, which equals no valid one.
    const Case cases[] = {
        {"all hold", pending, nonce, true, true, true},
        {"preferred skin differs", pending, nonce, true, false, false},
        {"request no longer persisted", pending, nonce, false, true, false},
        {"request replaced", pending, u"fedcba9876543210fedcba9876543210", true, true, false},
        {"request gone", pending, u"", true, true, false},
        {"pending not valid", not_persisted, nonce, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.pending.confirmed_by(c.nonce, c.persisted, c.preferred_matches), c.want);
    }
    // Id and hash must both match; one of them alone is not enough.
    EXPECT_TRUE(pending.matches_actual(guid, kHash));
    EXPECT_FALSE(pending.matches_actual(guid, u""));
    EXPECT_FALSE(pending.matches_actual(u"", kHash));
}

TEST(SkinReceiptClientRules, RequestParameters) {
    const std::u16string guid = u"0123456789abcdef0123456789abcdef";
    const SkinConsumerParameter candidate{u"candidate", true};
    const SkinConsumerParameter toolbar{u"toolbar", true};
    // Carries a known name, so the row that uses it fails because of the flag and not because of
    // the name.
    const SkinConsumerParameter unset{u"toolbar", false};
    const SkinConsumerParameter menu{u"menu", true};
    struct Case {
        const char* name;
        std::u16string guid;
        std::u16string hash;
        std::vector<SkinConsumerParameter> consumers;
        std::uint32_t lifetime;
        bool want;
    };
    // One or two different consumers are accepted, with a lifetime from 1 to 60000. That upper
    // limit equals the longest expiry a request may have in the validity table above, so a
    // lifetime accepted here does not by itself make the request expire too late.
    const Case cases[] = {
        {"both consumers", guid, kHash, {candidate, toolbar}, 60000, true},
        {"one consumer", u"", u"", {toolbar}, 1, true},
        {"lifetime 0", guid, kHash, {toolbar}, 0, false},
        {"lifetime 60001", guid, kHash, {toolbar}, 60001, false},
        {"bad identity", guid, u"", {toolbar}, 100, false},
        {"no consumers", guid, kHash, {}, 100, false},
        {"three consumers", guid, kHash, {candidate, toolbar, candidate}, 100, false},
        {"the same twice", guid, kHash, {toolbar, toolbar}, 100, false},
        {"an unset record", guid, kHash, {candidate, unset}, 100, false},
        {"an unknown name", guid, kHash, {menu}, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty vector may hand over a null pointer together with the count 0, so the count has
        // to be judged before anything is read.
        EXPECT_EQ(valid_request_parameters(c.guid, c.hash, c.consumers.data(), c.consumers.size(),
                                           c.lifetime),
                  c.want);
    }
}

TEST(SkinReceiptClientRules, ReceiptOutcomes) {
    const std::u16string nonce = u"0123456789abcdef0123456789abcdef";
    const std::u16string guid = u"0123456789abcdef0123456789abcdef";
    const PendingSkinApplicationView pending{nonce, u"candidate", guid, kHash, true};
    const SkinApplicationReceiptView good{1.0,  nonce, kScope, u"candidate",
                                          guid, kHash, true,   true};
    // Changes a copy of the good receipt, so every row differs from it in just what its edit
    // touches.
    auto edited = [&](auto edit) {
        SkinApplicationReceiptView r = good;
        edit(r);
        return r;
    };
    const std::u16string other_nonce = u"fedcba9876543210fedcba9876543210";
    const std::u16string other_guid = u"fedcba9876543210fedcba9876543210";
    struct Case {
        const char* name;
        SkinApplicationReceiptView receipt;
        std::int32_t want;
    };
    // The outcome is settled in two stages. Version, nonce, scope, consumer and the presence of a
    // success member decide whether this is an answer at all; if not, the result is 0, as if
    // nothing had arrived. An answer then gives 2 only if it reports success for the same id and
    // hash. Success with another skin gives 1, because the request was answered but its skin is
    // not the one in use.
    const Case cases[] = {
        {"confirms", good, 2},
        {"no success member", edited([](auto& r) { r.success_present = false; }), 0},
        {"version 0", edited([](auto& r) { r.version = 0; }), 0},
        {"other nonce", edited([&](auto& r) { r.nonce = other_nonce; }), 0},
        {"other scope", edited([](auto& r) { r.config_sha256 = u""; }), 0},
        {"other consumer", edited([](auto& r) { r.consumer = u"toolbar"; }), 0},
        {"failure", edited([](auto& r) { r.success = false; }), 1},
        {"success naming another skin", edited([&](auto& r) { r.actual_guid = other_guid; }), 1},
        {"success with another digest", edited([](auto& r) { r.actual_hash = u""; }), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(receipt_outcome(pending, kScope, c.receipt), c.want);
    }
}

TEST(SkinReceiptClientRules, AllConsumersConfirmed) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> outcomes;
        bool want;
    };
    // Needs one or two outcomes, all of them 2. No outcomes do not count as confirmed, although no
    // one failed, and three are refused even when each is 2, since a request names two consumers
    // at most.
    const Case cases[] = {
        {"one confirmed", {2}, true},  {"two confirmed", {2, 2}, true},
        {"one failed", {2, 1}, false}, {"one missing", {0, 2}, false},
        {"none", {}, false},           {"three confirmed", {2, 2, 2}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(all_consumers_confirmed(c.outcomes.data(), c.outcomes.size()), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
