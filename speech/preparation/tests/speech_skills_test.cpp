/*
 * Checks the parser that turns a JSON skill catalogue into a list of skills, and the catalogue
 * built into the program. The tests start from a small valid document, change one part, write it
 * out as text and parse it again, so a rejection can be traced to that change. One fault in a
 * required part rejects the whole document, whereas a bad icon or colour is replaced by a default.
 * The built-in catalogue then goes through the same parser and is compared entry by entry. The
 * last test covers the small JSON helpers for members, texts and lists.
 */
#include "speech/preparation/speech_skills.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_values.h"
#include "common/unicode_space.h"

namespace Tesselink::Asr {
namespace {

using nlohmann::json;

// A complete, valid item. Tests that expect a rejection rely on this, because a second fault in
// here would make them pass for the wrong reason.
json skill_object(const std::string& id) {
    // json::array is spelled out because nlohmann json reads a brace list of pairs that start with
    // a string as an object. Plain nested braces would turn the result into an object with the
    // label as its key, not a list holding one section.
    return json{{"id", id},
                {"title", "标题"},
                {"description", "说明"},
                {"original", "口述的例子"},
                {"default_enabled", true},
                {"available", true},
                {"tags", json::array({"标签"})},
                {"icon", "skill_memo.svg"},
                {"color", "#18C69B"},
                {"result", json::array({json::array({"摘要", "整理后的例子"})})}};
}

json items_of(std::size_t count) {
    // Starting from an array makes a count of 0 come out as [] and not as null. The ids run s0, s1
    // and so on, so they don't collide.
    json items = json::array();
    for (std::size_t i = 0; i < count; ++i) items.push_back(skill_object("s" + std::to_string(i)));
    return items;
}

// The clean-up sits in a member of its own beside items and comes on top of count: 127 with the
// clean-up makes 128 skills.
json document(std::size_t count, bool cleanup) {
    json doc{{"schema_version", 1}, {"catalog_version", "test"}, {"items", items_of(count)}};
    if (cleanup) doc["text_cleanup"] = skill_object("asr-social-rewrite");
    return doc;
}

// Goes through text, so the JSON reading is tested along with the rules; nothing is returned for a
// rejected document.
std::optional<std::vector<SpeechSkill>> parse(const json& doc) {
    return parse_speech_skill_catalog(doc.dump());
}

// The schema version must be the number 1: 1.0 passes, while the text "1" and true do not. At most
// 128 skills are allowed with the clean-up counted in, so 128 items pass alone and fail beside it.
// The clean-up member may be absent but not null, and must carry the id asr-social-rewrite. That
// id may also stand among the items, as long as it occurs once.
TEST(SkillCatalog, AcceptsOrRejectsWholeDocuments) {
    struct Case {
        const char* name;
        // Makes the document when its case runs, so a case starts from a fresh one and can't
        // disturb the next.
        std::function<json()> make;
        std::optional<std::size_t> skills;  // nothing: rejected
    };
    // Returns a maker and does not change a document right away. The inner lambda copies value,
    // because the parameter is gone by the time the case runs; key can stay a pointer since the
    // callers pass string literals.
    const auto item_with = [](const char* key, json value) {
        return [key, value] {
            json doc = document(1, false);
            doc["items"][0][key] = value;
            return doc;
        };
    };
    const auto item_without = [](const char* key) {
        return [key] {
            json doc = document(1, false);
            doc["items"][0].erase(key);
            return doc;
        };
    };
    // Replaces the whole result list by this one section, so the valid sample section can't hide
    // what the case tests.
    const auto section = [](json value) {
        return [value] {
            json doc = document(1, false);
            doc["items"][0]["result"] = json::array({value});
            return doc;
        };
    };
    const auto tags = [](json value) {
        return [value] {
            json doc = document(1, false);
            doc["items"][0]["tags"] = value;
            return doc;
        };
    };
    // An id starts with a lower-case letter and goes on with lower-case letters and digits in
    // groups joined by single hyphens: a-1-b passes, a--b, a- and 9a fail. A single final line
    // feed is let through, and 64 characters is the longest id. Lengths are tried on both sides of
    // a limit, such as 80 and 81 for a title or 32 and 33 for a tag. Texts that are blank fail,
    // with U+3000 counted as a space, but a section label may be empty. An absent available is
    // accepted while null is not, and a long unavailable_reason has no effect.
    const Case cases[] = {
        {"empty items", [] { return document(0, false); }, 0},
        {"schema 1.0", [] { json d = document(1, false); d["schema_version"] = 1.0; return d; }, 1},
        {"schema \"1\"", [] { json d = document(1, false); d["schema_version"] = "1"; return d; },
         std::nullopt},
        {"schema 2", [] { json d = document(1, false); d["schema_version"] = 2; return d; },
         std::nullopt},
        {"schema true", [] { json d = document(1, false); d["schema_version"] = true; return d; },
         std::nullopt},
        {"schema missing", [] { json d = document(1, false); d.erase("schema_version"); return d; },
         std::nullopt},
        {"items missing", [] { json d = document(1, false); d.erase("items"); return d; },
         std::nullopt},
        {"items an object", [] { json d = document(1, false); d["items"] = json::object(); return d; },
         std::nullopt},
        {"128 items", [] { return document(128, false); }, 128},
        {"129 items", [] { return document(129, false); }, std::nullopt},
        {"128 items and the clean-up", [] { return document(128, true); }, std::nullopt},
        {"127 items and the clean-up", [] { return document(127, true); }, 128},
        {"clean-up with another id",
         [] { json d = document(1, true); d["text_cleanup"]["id"] = "other"; return d; },
         std::nullopt},
        {"clean-up null", [] { json d = document(1, false); d["text_cleanup"] = nullptr; return d; },
         std::nullopt},
        {"clean-up id as an item",
         [] { json d = document(1, false); d["items"][0]["id"] = "asr-social-rewrite"; return d; },
         1},
        {"clean-up id twice",
         [] { json d = document(1, true); d["items"][0]["id"] = "asr-social-rewrite"; return d; },
         std::nullopt},
        {"duplicate ids",
         [] { json d = document(2, false); d["items"][1]["id"] = "s0"; return d; }, std::nullopt},
        {"item not an object", [] { json d = document(1, false); d["items"][0] = 1; return d; },
         std::nullopt},
        {"id Abc", item_with("id", "Abc"), std::nullopt},
        {"id a--b", item_with("id", "a--b"), std::nullopt},
        {"id a-", item_with("id", "a-"), std::nullopt},
        {"id -a", item_with("id", "-a"), std::nullopt},
        {"id 9a", item_with("id", "9a"), std::nullopt},
        {"id a_b", item_with("id", "a_b"), std::nullopt},
        {"id a", item_with("id", "a"), 1},
        {"id a1", item_with("id", "a1"), 1},
        {"id a-1-b", item_with("id", "a-1-b"), 1},
        {"id with a final line feed", item_with("id", "a-b\n"), 1},
        {"id of 64 units", item_with("id", std::string(64, 'a')), 1},
        {"id of 65 units", item_with("id", std::string(65, 'a')), std::nullopt},
        {"id a number", item_with("id", 7), std::nullopt},
        {"title of spaces", item_with("title", "   "), std::nullopt},
        {"title of an ideographic space", item_with("title", "\u3000"), std::nullopt},
        {"title of 81 units", item_with("title", std::string(81, 'x')), std::nullopt},
        {"title of 80 units", item_with("title", std::string(80, 'x')), 1},
        {"title missing", item_without("title"), std::nullopt},
        {"description of 501 units", item_with("description", std::string(501, 'x')),
         std::nullopt},
        {"original missing", item_without("original"), std::nullopt},
        {"default_enabled a number", item_with("default_enabled", 1), std::nullopt},
        {"default_enabled missing", item_without("default_enabled"), std::nullopt},
        {"available absent", item_without("available"), 1},
        {"available null", item_with("available", nullptr), std::nullopt},
        {"unavailable_reason a number", item_with("unavailable_reason", 3), std::nullopt},
        {"unavailable_reason long", item_with("unavailable_reason", std::string(9000, 'x')), 1},
        {"icon a number", item_with("icon", 5), 1},
        {"tags a number", tags(json::array({1})), std::nullopt},
        {"tag empty", tags(json::array({""})), std::nullopt},
        {"tag blank", tags(json::array({" \t"})), std::nullopt},
        {"tag of 33 units", tags(json::array({std::string(33, 'x')})), std::nullopt},
        {"tag of 32 units", tags(json::array({std::string(32, 'x')})), 1},
        {"seven tags", tags(json::array({"a", "b", "c", "d", "e", "f", "g"})), std::nullopt},
        {"no tags", tags(json::array()), 1},
        {"tags not an array", tags("a"), std::nullopt},
        {"result empty", item_with("result", json::array()), std::nullopt},
        {"result missing", item_without("result"), std::nullopt},
        {"section with an empty label", section(json::array({"", "text"})), 1},
        {"section of one element", section(json::array({"label"})), std::nullopt},
        {"section of three", section(json::array({"l", "t", "x"})), std::nullopt},
        {"section text a number", section(json::array({"l", 5})), std::nullopt},
        {"section text blank", section(json::array({"l", "  "})), std::nullopt},
        {"label of 81 units", section(json::array({std::string(81, 'x'), "t"})), std::nullopt},
        {"21 sections",
         [] {
             // The list is emptied first, as the sample section would otherwise count as well and
             // make 22.
             json d = document(1, false);
             d["items"][0]["result"] = json::array();
             for (int i = 0; i < 21; ++i) d["items"][0]["result"].push_back(json::array({"l", "t"}));
             return d;
         },
         std::nullopt},
        {"20 sections",
         [] {
             // Twenty sections are the most a skill may have; the case above goes one past that.
             json d = document(1, false);
             d["items"][0]["result"] = json::array();
             for (int i = 0; i < 20; ++i) d["items"][0]["result"].push_back(json::array({"l", "t"}));
             return d;
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto catalog = parse(c.make());
        // Both sides must agree before either is dereferenced, as a rejected document has no list
        // and its case no count.
        ASSERT_EQ(catalog.has_value(), c.skills.has_value());
        if (catalog) {
            EXPECT_EQ(catalog->size(), *c.skills);
        }
    }
}

// A usable icon is a name of letters, digits or underscores with a lower-case .svg or .png ending,
// so my-icon.svg and x.SVG give way to skill_vibe.svg. A colour is a hash and six hex digits in
// either case; 4F8CFFF has the right length of seven but no hash and becomes #4F8CFF. Values that
// pass are kept as written, which includes lower-case digits and a final line feed on an icon.
TEST(SkillCatalog, RepairsOnlyIconsAndColours) {
    struct Case {
        const char* name;
        const char* key;
        json value;
        std::u16string want;
    };
    const Case cases[] = {
        {"icon with a hyphen", "icon", "my-icon.svg", u"skill_vibe.svg"},
        {"icon without a name", "icon", ".svg", u"skill_vibe.svg"},
        {"icon upper-case suffix", "icon", "x.SVG", u"skill_vibe.svg"},
        {"icon a number", "icon", 3, u"skill_vibe.svg"},
        {"icon empty", "icon", "", u"skill_vibe.svg"},
        {"icon stays", "icon", "Skill_2.png", u"Skill_2.png"},
        {"icon with a final line feed", "icon", "a.svg\n", u"a.svg\n"},
        {"colour lower case stays", "color", "#4f8cff", u"#4f8cff"},
        {"colour of five digits", "color", "#4F8CF", u"#4F8CFF"},
        {"colour without hash", "color", "4F8CFFF", u"#4F8CFF"},
        {"colour not hex", "color", "#GGGGGG", u"#4F8CFF"},
        {"colour null", "color", nullptr, u"#4F8CFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json doc = document(1, false);
        doc["items"][0][c.key] = c.value;
        const auto catalog = parse(doc);
        // The wrong value must not cost the document its acceptance, and front() needs an element
        // to return.
        ASSERT_TRUE(catalog);
        // The case names the JSON key, so the field to compare is picked by that name.
        EXPECT_EQ(std::string(c.key) == "icon" ? catalog->front().icon : catalog->front().color,
                  c.want);
    }
    // Absent members get the same defaults as wrong ones.
    json doc = document(1, false);
    doc["items"][0].erase("icon");
    doc["items"][0].erase("color");
    const auto catalog = parse(doc);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->front().icon, u"skill_vibe.svg");
    EXPECT_EQ(catalog->front().color, u"#4F8CFF");
}

// Trimming serves to find blank texts and doesn't alter what is stored, so the spaces around
// title, tag, label and text stay. The clean-up leads the list although nlohmann json sorts object
// keys and so writes items ahead of text_cleanup; the order comes from the parser, not from the
// text.
TEST(SkillCatalog, KeepsTextsAsWrittenAndTheCleanUpFirst) {
    json doc = document(2, true);
    doc["items"][0]["title"] = " x ";
    doc["items"][0]["tags"] = json::array({" 标签 "});
    doc["items"][0]["available"] = false;
    doc["items"][0]["unavailable_reason"] = "需要登录";
    doc["items"][0]["result"] = json::array({json::array({" 标签 ", " 正文 "})});
    const auto catalog = parse(doc);
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->size(), 3u);
    EXPECT_EQ((*catalog)[0].id, u"asr-social-rewrite");
    EXPECT_EQ((*catalog)[1].id, u"s0");
    EXPECT_EQ((*catalog)[2].id, u"s1");
    const SpeechSkill& skill = (*catalog)[1];
    EXPECT_EQ(skill.title, u" x ");
    EXPECT_EQ(skill.tags, std::vector<std::u16string>{u" 标签 "});
    EXPECT_FALSE(skill.available);
    EXPECT_EQ(skill.unavailable_reason, u"需要登录");
    EXPECT_EQ(skill.result, (std::vector<SkillResultSection>{{u" 标签 ", u" 正文 "}}));
    // The second item has neither the reason nor the false of the first, which shows that values
    // don't carry over between items.
    EXPECT_TRUE((*catalog)[2].available);
    EXPECT_EQ((*catalog)[2].unavailable_reason, u"");
}

// Tries a few kinds of damage on a document known to parse. Cutting the last byte removes the
// closing brace, and turning the first colon into a semicolon breaks the syntax in the middle.
// Valid JSON isn't enough either, since [] is no object. A UTF-8 byte order mark in front is
// accepted.
TEST(SkillCatalog, RejectsEveryBrokenByte) {
    const std::string text = document(3, true).dump();
    ASSERT_TRUE(parse_speech_skill_catalog(text));
    EXPECT_FALSE(parse_speech_skill_catalog(text.substr(0, text.size() - 1)));
    std::string broken = text;
    broken[broken.find(':')] = ';';
    EXPECT_FALSE(parse_speech_skill_catalog(broken));
    EXPECT_FALSE(parse_speech_skill_catalog(""));
    EXPECT_FALSE(parse_speech_skill_catalog("[]"));
    EXPECT_TRUE(parse_speech_skill_catalog("\xEF\xBB\xBF" + text));
}

// Adding, removing or moving a built-in skill means changing this table as well, because entries
// are compared by position. The labels are those of the result sections, in order.
TEST(SkillCatalog, CarriesTheBuiltInCatalog) {
    struct Want {
        std::u16string id;
        std::u16string title;
        std::u16string icon;
        std::u16string color;
        std::vector<std::u16string> tags;
        std::vector<std::u16string> labels;
    };
    const Want wants[] = {
        {u"asr-social-rewrite",
         u"通用输入整理",
         u"skill_social.svg",
         u"#EA69AA",
         {u"日常输入", u"基础整理"},
         {u"整理后的表达"}},
        {u"vibe-coding-prompt",
         u"AI 编程提示词整理",
         u"skill_vibe.svg",
         u"#4F8CFF",
         {u"编程", u"需求沟通"},
         {u"目标", u"背景", u"功能", u"约束", u"交付物", u"验收标准"}},
        {u"project-progress",
         u"项目进展同步",
         u"skill_project.svg",
         u"#19B98A",
         {u"项目管理", u"工作协作"},
         {u"当前进展", u"已完成", u"风险", u"阻塞", u"下一步"}},
        {u"marketing-copy",
         u"营销文案",
         u"skill_marketing.svg",
         u"#FF8A3C",
         {u"社交发布", u"内容创作"},
         {u"发布文案"}},
        {u"work-report",
         u"工作汇报",
         u"skill_report.svg",
         u"#508BFF",
         {u"办公文档", u"工作协作"},
         {u"工作事项", u"行动", u"结果", u"问题", u"计划"}},
        {u"meeting-minutes",
         u"会议纪要",
         u"skill_meeting.svg",
         u"#8F70FF",
         {u"会议协作", u"长文本"},
         {u"议题", u"讨论要点", u"明确结论", u"待办", u"风险"}},
        {u"memo-todo",
         u"备忘与待办",
         u"skill_memo.svg",
         u"#18C69B",
         {u"备忘录", u"任务清单"},
         {u"待办"}},
        {u"message-reply",
         u"邮件与工作消息回复",
         u"skill_message.svg",
         u"#4E9AF1",
         {u"邮件", u"工作聊天"},
         {u"邮件回复", u"即时消息回复"}},
        {u"customer-service-reply",
         u"客服与售后回复",
         u"skill_support.svg",
         u"#F15F7A",
         {u"客服工作台", u"售后沟通"},
         {u"整理结果"}},
        {u"social-communication",
         u"社交沟通优化",
         u"skill_social.svg",
         u"#EA69AA",
         {u"社交聊天", u"评论互动"},
         {u"优化后的表达"}},
        {u"proofreading-polish",
         u"校对与润色",
         u"skill_report.svg",
         u"#508BFF",
         {u"成稿优化", u"文字校对"},
         {u"润色后的文本"}},
        {u"text-summary",
         u"文本摘要",
         u"skill_memo.svg",
         u"#18C69B",
         {u"阅读整理", u"长文本"},
         {u"摘要"}},
        {u"translation-localization",
         u"翻译与本地化",
         u"skill_message.svg",
         u"#4E9AF1",
         {u"跨语言", u"内容转换"},
         {u"译文"}},
        {u"requirement-analysis",
         u"需求分析",
         u"skill_vibe.svg",
         u"#4F8CFF",
         {u"产品需求", u"业务梳理"},
         {u"背景与目标", u"用户与场景", u"需求范围", u"范围外", u"验收标准", u"待确认"}},
        {u"sop-writing",
         u"标准操作流程",
         u"skill_project.svg",
         u"#19B98A",
         {u"流程沉淀", u"操作手册"},
         {u"目的与适用范围", u"角色与职责", u"前置条件", u"操作步骤", u"检查点", u"异常处理",
          u"完成标准"}},
        {u"incident-report",
         u"事故与故障复盘",
         u"skill_report.svg",
         u"#508BFF",
         {u"故障通报", u"事件复盘"},
         {u"事件概述", u"影响范围", u"时间线", u"原因分析", u"处置动作", u"改进项"}},
        {u"risk-assessment",
         u"风险评估",
         u"skill_project.svg",
         u"#19B98A",
         {u"风险分析", u"预案整理"},
         {u"评估范围", u"风险项", u"预防措施", u"监测信号", u"应对预案", u"待确认"}},
        {u"decision-comparison",
         u"方案比较与决策",
         u"skill_project.svg",
         u"#19B98A",
         {u"方案选型", u"决策辅助"},
         {u"决策目标", u"关键约束", u"比较维度", u"方案分析", u"建议", u"待补信息"}},
        {u"learning-plan",
         u"学习计划",
         u"skill_memo.svg",
         u"#18C69B",
         {u"学习规划", u"阶段练习"},
         {u"学习目标", u"当前起点", u"阶段计划", u"练习方式", u"检查节点", u"调整规则"}},
        {u"recruitment-interview",
         u"招聘面试设计",
         u"skill_meeting.svg",
         u"#8F70FF",
         {u"招聘准备", u"结构化面试"},
         {u"岗位目标", u"评估维度", u"面试问题", u"证据要点", u"记录建议", u"待确认"}},
        {u"calculate",
         u"精确计算",
         u"skill_vibe.svg",
         u"#4F8CFF",
         {u"数学计算", u"单位换算"},
         {u"计算结果"}},
    };
    const auto catalog = parse_speech_skill_catalog(builtin_speech_skill_catalog());
    ASSERT_TRUE(catalog);
    // Stops on a different size, because the loop uses one index for both lists.
    ASSERT_EQ(catalog->size(), std::size(wants));
    for (std::size_t i = 0; i < std::size(wants); ++i) {
        const SpeechSkill& skill = (*catalog)[i];
        const Want& want = wants[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(skill.id, want.id);
        EXPECT_EQ(skill.title, want.title);
        EXPECT_EQ(skill.icon, want.icon);
        EXPECT_EQ(skill.color, want.color);
        EXPECT_EQ(skill.tags, want.tags);
        EXPECT_TRUE(skill.default_enabled);
        EXPECT_TRUE(skill.available);
        EXPECT_EQ(skill.unavailable_reason, u"");
        // The same guard for the sections: without it a missing one would be read past the end.
        ASSERT_EQ(skill.result.size(), want.labels.size());
        for (std::size_t j = 0; j < want.labels.size(); ++j) {
            EXPECT_EQ(skill.result[j].label, want.labels[j]);
            // Example texts aren't listed in the table, so they are merely required to hold more
            // than spaces.
            EXPECT_FALSE(trim_unicode_space(skill.result[j].text).empty());
        }
        // The size counts UTF-16 units, which for the Chinese characters used here is one per
        // character.
        EXPECT_GE(skill.original.size(), 14u);
        EXPECT_LE(skill.original.size(), 92u);
    }
    const SpeechSkill& cleanup = catalog->front();
    EXPECT_EQ(cleanup.description, u"去掉多余的口头语，修正识别错误，把口述内容整理通顺。");
    // The example shows what the clean-up is for: filler words go, and the speaker's correction
    // wins, so of Tuesday and then Wednesday at three just the latter is left in the result below.
    EXPECT_EQ(
        cleanup.original,
        u"嗯，那个，我跟大家说一下，明天的周会改到周二，不对，周三下午三点，大家记得准时参加。");
    EXPECT_EQ(cleanup.result.front().text,
              u"我跟大家说一下，明天的周会改到周三下午三点，大家记得准时参加。");
    // Position 13 is requirement-analysis, counting the clean-up as 0.
    EXPECT_EQ((*catalog)[13].description, u"把零散需求整理成目标、功能、范围和验收要求。");
}

// The helpers take a value of the wrong kind without throwing. Looking up a member in an array
// gives null or false, just as a missing name does. has_object_member is what tells a member set
// to null from a missing one, since member_or_null gives null for both.
TEST(SkillCatalog, ReadsMembersOfParsedValues) {
    const auto value = JsonValues::parse_object_utf8(
        R"({"s":" 文 ","n":null,"list":["a",1,"b"],"o":{},"blank":"  "})", false);
    ASSERT_TRUE(value);
    EXPECT_TRUE(member_or_null(*value, "missing").is_null());
    EXPECT_TRUE(member_or_null(json::array(), "s").is_null());
    EXPECT_TRUE(member_or_null(*value, "o").is_object());
    EXPECT_TRUE(has_object_member(*value, "n"));
    EXPECT_FALSE(has_object_member(*value, "missing"));
    EXPECT_FALSE(has_object_member(json::array(), "n"));
    // Starts with a known text to show whether a failed read writes to it. A missing member and a
    // null one leave it alone.
    std::u16string out = u"kept";
    EXPECT_FALSE(read_required_text(*value, "missing", 10, out));
    EXPECT_EQ(out, u"kept");
    EXPECT_FALSE(read_required_text(*value, "n", 10, out));
    EXPECT_EQ(out, u"kept");
    // The limit counts UTF-16 units with the spaces included: a space, one character and a space
    // make 3, so 3 passes and 2 fails.
    EXPECT_TRUE(read_required_text(*value, "s", 3, out));
    EXPECT_EQ(out, u" 文 ");
    EXPECT_FALSE(read_required_text(*value, "s", 2, out));
    // A blank text is refused after it has been copied, so out now holds the two spaces. Callers
    // have to go by the returned value and not by what is in out.
    EXPECT_FALSE(read_required_text(*value, "blank", 10, out));
    EXPECT_EQ(out, u"  ");
    // An element that isn't text becomes an empty string and keeps its place, so the 1 between a
    // and b doesn't shift b. A value that is no array gives an empty list.
    EXPECT_EQ(string_list(member_or_null(*value, "list")),
              (std::vector<std::u16string>{u"a", u"", u"b"}));
    EXPECT_TRUE(string_list(member_or_null(*value, "s")).empty());
}

}  // namespace
}  // namespace Tesselink::Asr
