#include "common/address_text.h"

#include <gtest/gtest.h>

namespace Tesselink::Linux {
namespace {

TEST(AddressText, RecognisesAddresses) {
    struct Case {
        const char* name;
        std::string_view text;
        bool want;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"e-mail", "user@example", true},
        {"lone at sign", "@", true},
        {"known domain", "github.com", true},
        {"known domain with path", "github.com/a?b=c", true},
        {"known label alone", "github", false},
        {"www label", "www.", true},
        {"www address of an unknown site", "www.nosuchsite.com", true},
        {"www without dot", "www", false},
        {"unknown domain", "nosuchsite.com", false},
        {"label before the first dot only", "x.github.com", false},
        {"v-dash", "v-", true},
        {"v alone", "v", false},
        {"http colon", "http:", true},
        {"http without colon", "http", false},
        {"https colon", "https:", true},
        {"https prefix too short", "https", false},
        {"plain word", "nihao", false},
        {"space", "user @x", false},
        {"character outside the set", "user@x^", false},
        {"non-ASCII byte", "user@\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(looks_like_address(c.text), c.want);
    }
}

TEST(AddressText, TellsWhetherTheNextCharacterContinuesAnAddress) {
    struct Case {
        const char* name;
        std::string_view text;
        char32_t ch;
        bool want;
    };
    const Case cases[] = {
        {"http then colon", "http", U':', true},
        {"https then colon", "https", U':', true},
        {"htt then colon", "htt", U':', false},
        {"at after empty", "", U'@', false},
        {"at after user", "user", U'@', true},
        {"at after a local part with quote", "o'neil.x", U'@', true},
        {"at after text outside the local-part set", "a/b", U'@', false},
        {"dot after a known label", "github", U'.', true},
        {"dot after an unknown label", "nihao", U'.', false},
        {"dot after www", "www", U'.', true},
        {"dash after v", "v", U'-', true},
        {"dash after w", "w", U'-', false},
        {"letter after a plain word", "nihao", U'a', false},
        {"address then address character", "a@b", U'~', true},
        {"address then caret", "a@b", U'^', false},
        {"address then space", "a@b", U' ', false},
        {"address then DEL", "a@b", U'\x7f', false},
        {"address then non-ASCII", "a@b", U'\u00e9', false},
        {"empty then letter", "", U'a', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(continues_address(c.text, c.ch), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
