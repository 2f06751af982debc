/*
 * Follows a voice context document from JSON to the text of a single system message. The helpers
 * build a plain document, turn it into the hex-form tree the code under test reads, and parse the
 * resulting message back into (source, text) pairs. Some tests run the whole path through
 * native_voice_context_json; others call voice_context_reference_text with one shaper replaced, to
 * see what the formatter is given or to force a failure. A rejected document shows up as an empty
 * string throughout. The last tests pin the exact message bytes and check that shapers reused for
 * many calls still give the results of fresh work.
 */
#include "speech/preparation/voice_context.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json_values.h"
#include "common/utf8.h"
#include "speech/preparation/native_voice_context.h"
#include "speech/preparation/speech_unicode.h"

namespace Tesselink::Asr {
namespace {

using Linux::Asr::native_voice_context_json;
using References = std::vector<std::pair<std::string, std::u16string>>;

std::string utf8(std::u16string_view text) {
    return Storage::encode_utf8(text);
}

std::u16string repeated(std::u16string_view piece, std::size_t times) {
    std::u16string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// A voice context document the checks accept, with the given fragments.
nlohmann::json plain_document(nlohmann::json fragments) {
    // Each of these members takes part in the checks; the first test changes them one at a time.
    return {{"target_valid", true},
            {"context_kind", "voice"},
            {"has_selection", false},
            {"status", "available"},
            {"fragments", std::move(fragments)}};
}

// Adds no valid_for_ms, so a previous_voice_message made here is not accepted until the caller
// sets one.
nlohmann::json fragment(std::string source, std::u16string_view text) {
    return {{"source", std::move(source)}, {"text", utf8(text)}};
}

// The hex-form tree JsonValues makes of the document's JSON text.
nlohmann::json hex_text(std::string_view text) {
    // A parse failure is recorded with EXPECT, because ASSERT cannot be used in a function that
    // returns a value. The empty object then lets the caller carry on.
    std::optional<nlohmann::json> parsed = JsonValues::parse_object_utf8(text, false);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(nlohmann::json::object());
}

nlohmann::json hex_document(const nlohmann::json& plain) {
    return hex_text(plain.dump());
}

// The references of a message text, after checking its frame: one system message
// whose content is the preamble followed by the fragment array.
References references_of(const std::string& message) {
    // An empty message counts as no references, so rejected documents can be compared with an
    // empty list like the other cases.
    if (message.empty()) return {};
    const nlohmann::json outer = nlohmann::json::parse(message);
    EXPECT_TRUE(outer.is_array());
    EXPECT_EQ(outer.size(), 1u);
    EXPECT_EQ(outer[0].size(), 2u);
    EXPECT_EQ(outer[0].at("role"), "system");
    const std::string content = outer[0].at("content").get<std::string>();
    const std::string preamble = utf8(kVoiceContextPreamble);
    EXPECT_TRUE(content.starts_with(preamble));
    // The content is UTF-8, so the offset must be the preamble's length in bytes and not its
    // length in UTF-16 units.
    const nlohmann::json array = nlohmann::json::parse(content.substr(preamble.size()));
    References references;
    for (const nlohmann::json& item : array) {
        // Only source and text may reach the message; a member such as valid_for_ms must not leak
        // into it.
        EXPECT_EQ(item.size(), 2u);
        references.emplace_back(
            item.at("source").get<std::string>(),
            Storage::decode_utf8_lossy(item.at("text").get<std::string>(), false));
    }
    return references;
}

TEST(VoiceContext, DocumentChecksAndFragmentRules) {
    const nlohmann::json base = plain_document({fragment("voice_draft_before", u"你好")});
    // Both lambdas work on a copy of base, so a case differs from the accepted document in exactly
    // one member.
    auto with = [&](const char* member, nlohmann::json value) {
        nlohmann::json document = base;
        document[member] = std::move(value);
        return document;
    };
    auto without = [&](const char* member) {
        nlohmann::json document = base;
        document.erase(member);
        return document;
    };
    // The age must be at least 0 and below valid_for_ms: with 500, ages 0 and 499 are accepted
    // while 500 and -1 are not.
    const nlohmann::json previous_500 = {
        {"source", "previous_voice_message"}, {"text", "上一句"}, {"valid_for_ms", 500}};
    nlohmann::json previous_300001 = previous_500;
    // A validity this long voids the fragment even at age 0.
    previous_300001["valid_for_ms"] = 300001;
    nlohmann::json previous_bare = previous_500;
    previous_bare.erase("valid_for_ms");
    nlohmann::json previous_text_valid = previous_500;
    // A number written as a string is not converted, so this counts as no validity.
    previous_text_valid["valid_for_ms"] = "500";

    struct Case {
        const char* name;
        nlohmann::json document;
        std::int64_t age_ms;
        bool allow_non_voice;
        References want;
    };
    const References draft = {{"voice_draft_before", u"你好"}};
    const References previous = {{"previous_voice_message", u"上一句"}};
    // Some faults cost the whole document, such as a second voice_draft or a voice_draft next to a
    // before or after part. Others cost just the fragment: an unknown source is skipped before its
    // text is looked at, so a numeric text there does no harm. An expired or invalid previous
    // message still uses up its place, and a valid second one gives nothing. Disallowed non-voice
    // fragments are passed over even when repeated. The output order is fixed and does not follow
    // the input.
    const Case cases[] = {
        {"accepted", base, 0, false, draft},
        {"partial status", with("status", "partial"), 0, false, draft},
        {"stale status", with("status", "stale"), 0, false, {}},
        {"has_selection missing", without("has_selection"), 0, false, {}},
        {"has_selection true", with("has_selection", true), 0, false, {}},
        {"has_selection a string", with("has_selection", "false"), 0, false, {}},
        {"has_selection a number", with("has_selection", 0), 0, false, {}},
        {"target_valid false", with("target_valid", false), 0, false, {}},
        {"target_valid a string", with("target_valid", "true"), 0, false, {}},
        {"context_kind other", with("context_kind", "text"), 0, false, {}},
        {"no fragments", without("fragments"), 0, false, {}},
        {"fragments an object", with("fragments", nlohmann::json::object()), 0, false, {}},
        {"two voice drafts",
         plain_document({fragment("voice_draft", u"一"), fragment("voice_draft", u"二")}),
         0,
         false,
         {}},
        {"draft with draft after",
         plain_document({fragment("voice_draft", u"一"), fragment("voice_draft_after", u"二")}),
         0,
         false,
         {}},
        {"draft with draft before",
         plain_document({fragment("voice_draft_before", u"一"), fragment("voice_draft", u"二")}),
         0,
         false,
         {}},
        {"draft alone",
         plain_document({fragment("voice_draft", u"正文")}),
         0,
         false,
         {{"voice_draft", u"正文"}}},
        {"text missing", plain_document({{{"source", "voice_draft"}}}), 0, false, {}},
        {"text a number", plain_document({{{"source", "voice_draft"}, {"text", 5}}}), 0, false, {}},
        {"unknown source skipped",
         plain_document({{{"source", "clipboard"}, {"text", 5}}, fragment("voice_draft", u"正文")}),
         0,
         false,
         {{"voice_draft", u"正文"}}},
        {"fragment not an object skipped",
         plain_document({7, fragment("voice_draft", u"正文")}),
         0,
         false,
         {{"voice_draft", u"正文"}}},
        {"previous at age 0", plain_document({previous_500}), 0, false, previous},
        {"previous at age 499", plain_document({previous_500}), 499, false, previous},
        {"previous at age 500", plain_document({previous_500}), 500, false, {}},
        {"previous at a negative age", plain_document({previous_500}), -1, false, {}},
        {"previous valid 300001", plain_document({previous_300001}), 0, false, {}},
        {"previous without validity", plain_document({previous_bare}), 0, false, {}},
        {"previous with a text validity", plain_document({previous_text_valid}), 0, false, {}},
        {"expired previous still counts as seen",
         plain_document({previous_bare, previous_500}),
         0,
         false,
         {}},
        {"non-voice skipped when not allowed",
         plain_document({fragment("non_voice_before", u"别处"), fragment("non_voice_before", u"又"),
                         fragment("voice_draft_after", u"后文")}),
         0,
         false,
         {{"voice_draft_after", u"后文"}}},
        {"white-space text gives no reference",
         plain_document({fragment("voice_draft_before", u" \u3000\t"),
                         fragment("voice_draft_after", u"  后文 ")}),
         0,
         false,
         {{"voice_draft_after", u"后文"}}},
        {"only white space", plain_document({fragment("voice_draft", u" \n ")}), 0, false, {}},
        {"composition order",
         plain_document({fragment("non_voice_after", u"6"), fragment("voice_draft_after", u"5"),
                         fragment("voice_draft_before", u"4"), fragment("non_voice_before", u"2"),
                         previous_500}),
         0,
         true,
         {{"previous_voice_message", u"上一句"},
          {"non_voice_before", u"2"},
          {"voice_draft_before", u"4"},
          {"voice_draft_after", u"5"},
          {"non_voice_after", u"6"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the parsed references, so each accepted case also has its message frame checked
        // on the way.
        EXPECT_EQ(references_of(native_voice_context_json(hex_document(c.document), c.age_ms,
                                                          c.allow_non_voice)),
                  c.want);
    }
}

TEST(VoiceContext, UnpairedSurrogatesRejectTheDocument) {
    struct Case {
        const char* name;
        const char* text;
        bool accepted;
    };
    // The raw strings keep the backslash escapes and carry their own quotes, so each can be pasted
    // in as a complete JSON value. Only a high surrogate directly followed by a low one is
    // accepted.
    const Case cases[] = {
        {"pair", R"("a\ud83d\ude00b")", true},         {"lone high", R"("a\ud83db")", false},
        {"trailing high", R"("ab\ud83d")", false},     {"lone low", R"("a\ude00b")", false},
        {"reversed pair", R"("\ude00\ud83d")", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written out by hand because the escapes must reach the parser undecoded; the text of a
        // fragment built by the helper would pass through UTF-8, which has no form for a lone
        // surrogate.
        const std::string text =
            std::string(R"({"target_valid":true,"context_kind":"voice","has_selection":false,)") +
            R"("status":"available","fragments":[{"source":"voice_draft","text":)" + c.text + "}]}";
        EXPECT_EQ(native_voice_context_json(hex_text(text), 0, false).empty(), !c.accepted);
    }
}

TEST(VoiceContext, MissingShaperGivesNoText) {
    const nlohmann::json document =
        hex_document(plain_document({fragment("voice_draft", u"正文")}));
    // Each pass starts from a full set of shapers and clears one of them, so each is missing on
    // its own. The document is otherwise accepted, which leaves the missing shaper as the reason
    // for the empty text, even for a draft of two units.
    for (int missing = 0; missing < 3; ++missing) {
        SCOPED_TRACE(missing);
        VoiceContextShapers shapers = Linux::Asr::native_voice_context_shapers();
        if (missing == 0) shapers.keep_head = nullptr;
        if (missing == 1) shapers.keep_tail = nullptr;
        if (missing == 2) shapers.format = nullptr;
        EXPECT_EQ(voice_context_reference_text(document, 0, false, shapers), "");
    }
}

TEST(VoiceContext, FirstCutKeepsWholeClustersAtTheRightEnd) {
    // 4095 units, then a surrogate pair across the 4096 boundary, then more.
    const std::u16string emoji = u"\U0001F600";
    // The emoji takes units 4095 and 4096 counted from 0. Keeping 4096 units would cut between its
    // two surrogates, so the result falls back to 4095.
    const std::u16string long_text = repeated(u"a", 4095) + emoji + repeated(u"b", 903);
    ASSERT_EQ(long_text.size(), 5000u);
    // The mirror image for the before side: its last 4096 units would begin with the low
    // surrogate, so only the 4095 units after the emoji remain.
    std::u16string tail_text = repeated(u"c", 903) + emoji + repeated(u"d", 4095);
    // A decomposed "é" (two units) straddling the cut point of each side.
    const std::u16string accented = repeated(u"x", 4095) + u"e\u0301" + repeated(u"y", 903);

    struct Case {
        const char* name;
        std::string source;
        std::u16string text;
        std::u16string want;
    };
    const Case cases[] = {
        {"after keeps its first units", "voice_draft_after", long_text, repeated(u"a", 4095)},
        {"before keeps its last units", "voice_draft_before", tail_text, repeated(u"d", 4095)},
        {"before of 5000 plain units", "voice_draft_before", repeated(u"z", 5000),
         repeated(u"z", 4096)},
        {"after never splits a cluster", "voice_draft_after", accented, repeated(u"x", 4095)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceContextShapers shapers = Linux::Asr::native_voice_context_shapers();
        std::vector<VoiceReference> seen;
        // Records what the formatter receives and returns a text that fits at once. No shortening
        // follows, so seen holds the result of the first cut alone.
        shapers.format = [&seen](const std::vector<VoiceReference>& references,
                                 std::u16string_view) {
            seen = references;
            return std::string("short");
        };
        const nlohmann::json document = hex_document(plain_document({fragment(c.source, c.text)}));
        EXPECT_EQ(voice_context_reference_text(document, 0, false, shapers), "short");
        ASSERT_EQ(seen.size(), 1u);
        // Plain text is cut to exactly 4096 units; a cluster across that limit is dropped whole,
        // including the "e" whose accent would fall outside.
        EXPECT_EQ(seen[0].text, c.want);
    }
}

// The (before, after) lengths the formatter saw at each composition.
using ShorteningTrace = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(VoiceContext, ShorteningTakesTheLongerDraftSide32UnitsAStep) {
    // Each character takes three bytes in UTF-8, so the drafts alone come to 6000 + 4500 = 10500
    // bytes and have to be shortened.
    const std::u16string before = repeated(u"前", 2000);
    const std::u16string after = repeated(u"后", 1500);
    ShorteningTrace trace;
    VoiceContextShapers shapers = Linux::Asr::native_voice_context_shapers();
    // Notes the two lengths and then hands over to the real formatter, so the loop stops where it
    // would in normal use. A side that is absent is recorded as 0.
    shapers.format = [&trace](const std::vector<VoiceReference>& references,
                              std::u16string_view preamble) {
        std::size_t before_units = 0, after_units = 0;
        for (const VoiceReference& reference : references) {
            if (reference.source == kVoiceDraftBefore) before_units = reference.text.size();
            if (reference.source == kVoiceDraftAfter) after_units = reference.text.size();
        }
        trace.emplace_back(before_units, after_units);
        return Linux::Asr::voice_context_message(references, preamble);
    };
    const nlohmann::json document = hex_document(plain_document(
        {fragment("voice_draft_before", before), fragment("voice_draft_after", after)}));
    const std::string text = voice_context_reference_text(document, 0, false, shapers);
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.size(), kMaxVoiceContextBytes);

    // The checks below read both the last entry and the one before it.
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace.front(), std::make_pair(std::size_t{2000}, std::size_t{1500}));
    // Each step takes exactly 32 units from the side that was the longer one.
    for (std::size_t i = 1; i < trace.size(); ++i) {
        SCOPED_TRACE(i);
        const auto [b0, a0] = trace[i - 1];
        const auto [b1, a1] = trace[i];
        // On a tie the before side gives way. The step is exactly 32 because here each unit is a
        // cluster of its own.
        if (b0 >= a0) {
            EXPECT_EQ(b1, b0 - 32);
            EXPECT_EQ(a1, a0);
        } else {
            EXPECT_EQ(a1, a0 - 32);
            EXPECT_EQ(b1, b0);
        }
    }
    // The before side alone gives way until it is no longer the longer one.
    EXPECT_EQ(trace[16], std::make_pair(std::size_t{1488}, std::size_t{1500}));
    EXPECT_EQ(trace[17], std::make_pair(std::size_t{1488}, std::size_t{1468}));
    // Both sides are still there, kept at their caret ends.
    const References kept = references_of(text);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(before.ends_with(kept[0].second));
    EXPECT_TRUE(after.starts_with(kept[1].second));
    // Both sides must keep a good part of their text, which would not hold if one of them had been
    // used up first.
    EXPECT_GT(kept[0].second.size(), 500u);
    EXPECT_GT(kept[1].second.size(), 500u);
    // The step before the last did not fit yet.
    const auto [last_before, last_after] = trace.back();
    const auto [prior_before, prior_after] = trace[trace.size() - 2];
    // Rebuilds the fragments of the step before the last: the final prior_before units of one side
    // and the first prior_after units of the other.
    const VoiceFragments prior = {
        {std::u16string(kVoiceDraftBefore), before.substr(2000 - prior_before)},
        {std::u16string(kVoiceDraftAfter), after.substr(0, prior_after)}};
    // That composition was still over the limit, so the loop stopped at the first one that fits
    // and cut no more than needed.
    EXPECT_GT(compose_voice_references(prior, Linux::Asr::native_voice_context_shapers()).size(),
              kMaxVoiceContextBytes);
    EXPECT_EQ(kept[0].second.size(), last_before);
    EXPECT_EQ(kept[1].second.size(), last_after);
}

TEST(VoiceContext, ShorteningNeverSplitsAClusterAndEmptiesContextFirst) {
    // Three-unit clusters: a 32-unit step cannot land on a boundary, so it keeps less.
    const std::u16string cluster = u"a\u0301\u0302";
    const std::u16string draft = repeated(cluster, 1200);  // 3600 units, 6000 bytes
    const std::u16string context = repeated(u"文", 300);
    const nlohmann::json document = hex_document(plain_document(
        {fragment("non_voice_before", context), fragment("voice_draft_before", draft),
         fragment("previous_voice_message", context)}));
    // The helper sets no validity, so it is added to the third fragment, the previous message. The
    // tree has hex-form keys, which is why JsonValues::key is needed to reach the members.
    nlohmann::json with_validity = document;
    with_validity[JsonValues::key("fragments")][2][JsonValues::key("valid_for_ms")] = 1000;
    // Non-voice text is allowed and the previous message is valid, so both contexts are accepted
    // at first. Their absence from the result comes from the shortening.
    const References kept = references_of(native_voice_context_json(with_validity, 0, true));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].first, "voice_draft_before");
    // The first step from 3600 units aims at 3568, which is not a multiple of 3, so it can keep at
    // most 3567 units, or 1189 whole clusters.
    EXPECT_EQ(kept[0].second.size() % 3, 0u);
    EXPECT_TRUE(draft.ends_with(kept[0].second));
    // The kept text must begin with a base letter and not with a mark cut off from it.
    EXPECT_EQ(kept[0].second.front(), u'a');
}

TEST(VoiceContext, TextThatCannotBeShortenedEnoughIsDropped) {
    VoiceContextShapers shapers = Linux::Asr::native_voice_context_shapers();
    // The length does not depend on the references, so taking text away never helps. The loop must
    // still end once nothing is left to cut, and give an empty result.
    shapers.format = [](const std::vector<VoiceReference>&, std::u16string_view) {
        return std::string(5000, 'x');
    };
    const nlohmann::json document =
        hex_document(plain_document({fragment("voice_draft", u"正文")}));
    EXPECT_EQ(voice_context_reference_text(document, 0, false, shapers), "");
}

TEST(VoiceContext, MessageFrame) {
    struct Case {
        const char* name;
        std::vector<VoiceReference> references;
        std::u16string preamble;
        std::string want;
    };
    // The fragment array is JSON inside a JSON string, so it is escaped twice: a backslash in the
    // text becomes two in the array and four in the message. Characters outside ASCII stay as
    // UTF-8, and a lone surrogate disappears, so "a", 0xD800, "z" is sent as "az".
    const Case cases[] = {
        {"one ascii reference",
         {{u"voice_draft_before", u"abc"}},
         u"ab",
         R"([{"content":"ab[{\"source\":\"voice_draft_before\",\"text\":\"abc\"}]","role":"system"}])"},
        {"escapes and non-ASCII",
         {{u"voice_draft", u"引\"号\\\n\x01"}},
         u"P",
         "[{\"content\":\"P[{\\\"source\\\":\\\"voice_draft\\\",\\\"text\\\":\\\"引\\\\\\\"号"
         "\\\\\\\\\\\\n\\\\u0001\\\"}]\",\"role\":\"system\"}]"},
        {"unpaired surrogate dropped",
         {{u"voice_draft", u"a\xD800z"}},
         u"",
         R"([{"content":"[{\"source\":\"voice_draft\",\"text\":\"az\"}]","role":"system"}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = Linux::Asr::voice_context_message(c.references, c.preamble);
        EXPECT_EQ(message, c.want);
        // Whatever the texts, it is the JSON a standard writer gives.
        nlohmann::json fragments = nlohmann::json::array();
        // The library's objects sort their keys, so source precedes text here and content precedes
        // role below, whatever the order of assignment.
        for (const VoiceReference& r : c.references) {
            fragments.push_back({{"source", utf8(r.source)}, {"text", utf8(r.text)}});
        }
        nlohmann::json expected = nlohmann::json::array();
        expected.push_back(nlohmann::json::object());
        // The inner array is dumped first and joined to the preamble as text; dumping the outer
        // array then escapes it a second time.
        expected[0]["content"] = utf8(c.preamble) + fragments.dump();
        expected[0]["role"] = "system";
        EXPECT_EQ(message, expected.dump());
        // The shapers' formatter reuses what it made before; the text stays the same.
        const VoiceContextShapers shapers = Linux::Asr::native_voice_context_shapers();
        // The same shapers format the original, a changed text and the original again. Anything
        // remembered from one call must not show up in the next.
        EXPECT_EQ(shapers.format(c.references, c.preamble), message);
        std::vector<VoiceReference> changed = c.references;
        // The added quote needs escaping and the character after it takes several bytes, so a
        // reused piece of the wrong length would be noticed.
        changed[0].text += u"\"尾";
        EXPECT_EQ(shapers.format(changed, c.preamble),
                  Linux::Asr::voice_context_message(changed, c.preamble));
        EXPECT_EQ(shapers.format(c.references, c.preamble), message);
    }
    // The bytes add up as 13 up to the content's opening quote, 2 for the preamble, 54 for the
    // escaped array and 19 from the closing quote to the end.
    EXPECT_EQ(Linux::Asr::voice_context_message({{u"voice_draft_before", u"abc"}}, u"ab").size(),
              88u);
    // Counts UTF-16 units, so rewording the preamble to another length fails here.
    EXPECT_EQ(kVoiceContextPreamble.size(), 52u);
}

}  // namespace
}  // namespace Tesselink::Asr

namespace Tesselink::Asr {
namespace {

// The shapers keep the boundaries of the text they cut last; every cut of its
// shortened forms must still be the cut of a fresh segmentation.
TEST(VoiceContext, RepeatedCutsAgreeWithFreshSegmentation) {
    // Each text makes boundaries depend on what came before. Regional indicators pair up from the
    // start of their run, so in the first text limits 3 to 6 all keep just the "x" and the single
    // indicator after it; the pair before them fits only from 7 units.
    const std::u16string texts[] = {
        u"\U0001F1E8\U0001F1F3\U0001F1FA\U0001F1F8\U0001F1EF\U0001F1F5x\U0001F1E8",  // flags
        u"a\U0001F469\u200D\U0001F4BB\U0001F468\u200D\U0001F469\u200D\U0001F467b",   // ZWJ
        u"\u1100\u1161\u11A8\uAC00\u11A8e\u0301\u0302\r\n\r\n",            // Hangul, marks
        u"\u0915\u094D\u0937\u093F\u0924\u094D\u200D\u0930 \u0915\u094D",  // conjuncts
        u"前文\U0001F600后文\uFE0F\u20E3中",
    };
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(Storage::encode_utf8(text));
        // One set of shapers serves all cuts of a text, so boundaries remembered from an earlier
        // cut are put to use.
        const VoiceContextShapers shapers = Linux::Asr::native_voice_context_shapers();
        // As the shortening loop does: each cut from the previous result.
        std::u16string tail = text;
        std::u16string head = text;
        // The test runs before the decrement, so the body sees size() - 1 down to 0 and the
        // unsigned counter is never used after wrapping.
        for (std::size_t limit = text.size(); limit-- > 0;) {
            SCOPED_TRACE(limit);
            // Cutting the previous result must equal cutting the full text directly. That holds
            // only if each result starts or ends on a boundary of the original segmentation.
            tail = shapers.keep_tail(tail, limit);
            head = shapers.keep_head(head, limit);
            EXPECT_EQ(tail, grapheme_suffix(text, limit));
            EXPECT_EQ(head, grapheme_prefix(text, limit));
        }
        // And cuts of unrelated lengths in any order.
        for (const std::size_t limit :
             {std::size_t{3}, text.size(), std::size_t{1}, std::size_t{7}}) {
            // The limits go up as well as down, so boundaries kept for a short result cannot
            // simply be narrowed for the next call.
            EXPECT_EQ(shapers.keep_tail(text, limit), grapheme_suffix(text, limit));
            // Dropping the first unit gives a different text under the same shapers. It may begin
            // with a lone low surrogate, as the flags text does, and the limit text.size() is then
            // one more than its length.
            EXPECT_EQ(shapers.keep_head(text.substr(1), limit),
                      grapheme_prefix(text.substr(1), limit));
        }
    }
}

}  // namespace
}  // namespace Tesselink::Asr
