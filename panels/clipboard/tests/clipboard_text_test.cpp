#include "panels/clipboard/clipboard_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tesselink::Linux {
namespace {

TEST(ClipboardText, ClassifiesLinksNumbersAndText) {
    struct Case {
        const char* name;
        std::string text;
        std::int32_t want;
    };
    const Case cases[] = {
        {"integer", "123", kClipboardCategoryNumber},
        {"negative decimal", "-1.5", kClipboardCategoryNumber},
        {"Arabic-Indic digits", "\u0661\u0662", kClipboardCategoryNumber},
        {"fullwidth digits with a dot", "\uFF11.\uFF15", kClipboardCategoryNumber},
        {"leading dot", ".5", kClipboardCategoryNumber},
        {"last digit of a run", "\u0669", kClipboardCategoryNumber},
        {"one past a run of digits", "\u066A", kClipboardCategoryText},
        {"ends in a dot", "1.", kClipboardCategoryText},
        {"lone minus", "-", kClipboardCategoryText},
        {"two dots", "1.2.3", kClipboardCategoryText},
        {"two minus signs", "--1", kClipboardCategoryText},
        {"only a dot", ".", kClipboardCategoryText},
        {"digits and a space", "1 2", kClipboardCategoryText},
        {"empty", "", kClipboardCategoryText},
        {"https link", "https://example.com/a?b=1", kClipboardCategoryLink},
        {"capital scheme", "HTTP://Example.com", kClipboardCategoryLink},
        {"ftp link", "ftp://host", kClipboardCategoryLink},
        {"link with a space", "https://example.com/a b", kClipboardCategoryText},
        {"link with an ideographic space", "https://example.com/\u3000", kClipboardCategoryText},
        {"link with a no-break space", "https://example.com/\u00A0", kClipboardCategoryText},
        {"third slash", "https:///example.com", kClipboardCategoryText},
        {"query right after the scheme", "https://?q", kClipboardCategoryText},
        {"scheme only", "https://", kClipboardCategoryText},
        {"other scheme", "mailto://a", kClipboardCategoryText},
        {"link in a sentence", "see https://example.com", kClipboardCategoryText},
        {"malformed UTF-8", "12\xff", kClipboardCategoryText},
        {"encoded surrogate", "https://a\xed\xa0\x80", kClipboardCategoryText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify_clipboard_text(c.text), c.want);
    }
}

TEST(ClipboardText, ExtractsUrlsCodesAndWordsOnceEach) {
    using Links = std::vector<std::string_view>;
    struct Case {
        const char* name;
        std::string content;
        Links want;
    };
    const Case cases[] = {
        {"host name and a six-digit code", "www.example.com 602817", {"www.example.com", "602817"}},
        {"one code and nothing else", "602817", {}},
        {"one URL and nothing else", "https://example.com/x", {}},
        {"three-byte tokens", "abc 123 de", {}},
        {"repeated token", "code 4711 and 4711 again", {"code", "4711", "again"}},
        {"URL inside text",
         "会议链接：https://meet.example.com/j/88?pwd=ab 请准时",
         {"https://meet.example.com/j/88?pwd=ab"}},
        {"URL body takes the punctuation a word does not",
         "go https://a.b/c(d)!, later",
         {"https://a.b/c(d)!,", "later"}},
        {"scheme without a body", "nothing:// here", {"nothing:", "here"}},
        {"mail address", "mail bob@example.org today", {"mail", "bob@example.org", "today"}},
        {"www must be lower case", "WWW.EXAMPLE.COM x", {"WWW.EXAMPLE.COM"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_clipboard_links(c.content), c.want);
    }
}

// Distinct words "w0000000 " onwards, `count` of them.
std::string numbered_words(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        std::string number = std::to_string(i);
        text += "w" + std::string(7 - number.size(), '0') + number + " ";
    }
    return text;
}

TEST(ClipboardText, ExtractsEveryWordOfALongTextOnceInOrder) {
    const std::size_t count = 1u << 15;
    const std::string text = numbered_words(count) + numbered_words(count);
    const auto links = extract_clipboard_links(text);
    ASSERT_EQ(links.size(), count);
    EXPECT_EQ(links.front(), "w0000000");
    EXPECT_EQ(links[4711], "w0004711");
    EXPECT_EQ(links.back(), "w0032767");
}

TEST(ClipboardText, ExtractionAsksTheKeepGoingCheckAndStopsWhenTold) {
    const std::string text = numbered_words(1u << 15);  // over 16 questions' worth
    const std::size_t all = extract_clipboard_links(text).size();
    struct Case {
        const char* name;
        int stop_at;  // the call that says stop; 0: never
        bool throws;
    };
    const Case cases[] = {
        {"never told", 0, false},
        {"told at the first question", 1, false},
        {"told at the eighth question", 8, false},
        {"the check throws", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        const std::function<bool()> keep_going = [&] {
            ++calls;
            if (c.stop_at != 0 && calls >= c.stop_at && c.throws) throw std::runtime_error("stop");
            return c.stop_at == 0 || calls < c.stop_at;
        };
        const auto links = extract_clipboard_links(text, keep_going);
        if (c.stop_at == 0) {
            EXPECT_EQ(links.size(), all);
            EXPECT_GT(calls, 10);
        } else {
            EXPECT_EQ(calls, c.stop_at);
            EXPECT_LT(links.size(), all * 2 / 3);
        }
    }
}

}  // namespace
}  // namespace Tesselink::Linux
