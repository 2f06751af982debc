#include "host/key_transaction.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/base64.h"
#include "host/tests/protocol_samples.h"

namespace Tesselink::Linux {
namespace {

using namespace Samples;
using namespace std::literals;

const std::string kHan = "\xe4\xb8\xad";

// "KEY_TXN:<sequence>:<context>:<generation>:" followed by `tail`.
std::u16string key_line(std::string_view sequence, std::string_view tail) {
    return wide("KEY_TXN:" + std::string(sequence) + ":" + std::string(kContextHex) + ":" +
                std::string(kGenerationHex) + ":" + std::string(tail));
}

KeyTransaction make_key(std::uint64_t sequence, std::int32_t keysym, std::int32_t state,
                        bool pressed, bool repeat) {
    KeyTransaction key;
    key.sequence = sequence;
    key.context_text = wide(kContextHex);
    key.context_id = kContext;
    key.host_generation = kGeneration;
    key.keysym = keysym;
    key.state = state;
    key.pressed = pressed;
    key.repeat = repeat;
    return key;
}

KeyTransaction with_text(KeyTransaction key, std::u16string text, TextSelection selection = {}) {
    key.surrounding_text = std::move(text);
    key.has_surrounding_text = true;
    key.selection = selection;
    return key;
}

TEST(KeyTransaction, ReadsTheKeyAndItsSurroundings) {
    const KeyTransaction press = make_key(3, 97, 4, true, false);
    // 5000 bytes whose last 4096 start inside a character: the window drops its two
    // continuation bytes.
    const std::string long_text = repeat(kHan, 1666) + "ab";
    const std::u16string long_window = std::u16string(1364, u'\u4e2d') + u"ab";
    struct Case {
        const char* name;
        std::u16string line;
        KeyTransaction want;
    };
    const Case cases[] = {
        {"seven fields", key_line("3", "97:4:1:0"), press},
        {"release with repeat", key_line("3", "65307:0:0:1"), make_key(3, 65307, 0, false, true)},
        {"white space and plus around the numbers", key_line(" +42 ", " 97 :+4:1:0"),
         make_key(42, 97, 4, true, false)},
        {"upper-case id kept verbatim",
         wide("KEY_TXN:3:0123456789ABCDEF0011223344556677:" + std::string(kGenerationHex) +
              ":97:4:1:0"),
         [&] {
             KeyTransaction k = press;
             k.context_text = u"0123456789ABCDEF0011223344556677";
             return k;
         }()},
        {"surrounding text", key_line("3", "97:4:1:0:" + base64_encode("ni " + kHan)),
         with_text(press, u"ni \u4e2d")},
        {"empty surrounding text", key_line("3", "97:4:1:0:"), with_text(press, u"")},
        {"surrounding text not Base64", key_line("3", "97:4:1:0:%%"), press},
        {"surrounding text not UTF-8", key_line("3", "97:4:1:0:" + base64_encode("\xff")), press},
        {"surrounding text with byte-order mark",
         key_line("3", "97:4:1:0:" + base64_encode("\xef\xbb\xbfx")), press},
        {"surrounding text cut to its last 4096 bytes",
         key_line("3", "97:4:1:0:" + base64_encode(long_text)), with_text(press, long_window)},
        {"selection", key_line("3", "97:4:1:0:" + base64_encode("abc") + ":1:3"),
         with_text(press, u"abc", {1, 3})},
        {"empty text, selection 0 0", key_line("3", "97:4:1:0::0:0"),
         with_text(press, u"", {0, 0})},
        {"empty text, selection 1 1", key_line("3", "97:4:1:0::1:1"), with_text(press, u"")},
        {"selection beyond the text", key_line("3", "97:4:1:0:" + base64_encode("abc") + ":0:4"),
         with_text(press, u"abc")},
        {"selection in units, not bytes",
         key_line("3", "97:4:1:0:" + base64_encode(kHan + kHan) + ":2:2"),
         with_text(press, u"\u4e2d\u4e2d", {2, 2})},
        {"negative selection", key_line("3", "97:4:1:0:" + base64_encode("abc") + ":-1:2"), press},
        {"selection not a number", key_line("3", "97:4:1:0:" + base64_encode("abc") + ":x:2"),
         press},
        {"selected text above 4096 bytes",
         key_line("3", "97:4:1:0:" + base64_encode(std::string(4097, 'a')) + ":0:0"), press},
        {"selected text not UTF-8 keeps the selection",
         key_line("3", "97:4:1:0:" + base64_encode("\xff") + ":0:0"),
         [&] {
             KeyTransaction k = press;
             k.selection = {0, 0};
             return k;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_key_transaction(c.line), c.want);
    }
}

TEST(KeyTransaction, RefusesMalformedKeys) {
    const std::u16string valid = key_line("3", "97:4:1:0");
    struct Case {
        const char* name;
        std::u16string line;
    };
    const Case cases[] = {
        {"prefix only", u"KEY_TXN:"},
        {"lower-case prefix", u"key_txn:" + valid.substr(8)},
        {"six fields", key_line("3", "97:4:1")},
        {"nine fields", key_line("3", "97:4:1:0:QQ==:1")},
        {"eleven fields", key_line("3", "97:4:1:0:QQ==:0:0:")},
        {"sequence 0", key_line("0", "97:4:1:0")},
        {"empty sequence", key_line("", "97:4:1:0")},
        {"negative sequence", key_line("-3", "97:4:1:0")},
        {"context id of 31 units", wide("KEY_TXN:3:" + std::string(kContextHex.substr(1)) + ":" +
                                        std::string(kGenerationHex) + ":97:4:1:0")},
        {"zero context id", wide("KEY_TXN:3:" + std::string(32, '0') + ":" +
                                 std::string(kGenerationHex) + ":97:4:1:0")},
        {"zero host generation",
         wide("KEY_TXN:3:" + std::string(kContextHex) + ":" + std::string(32, '0') + ":97:4:1:0")},
        {"empty host generation", wide("KEY_TXN:3:" + std::string(kContextHex) + "::97:4:1:0")},
        {"negative keysym", key_line("3", "-1:4:1:0")},
        {"negative state", key_line("3", "97:-4:1:0")},
        {"keysym above 32 bits", key_line("3", "2147483648:4:1:0")},
        {"pressed 2", key_line("3", "97:4:2:0")},
        {"pressed 01", key_line("3", "97:4:01:0")},
        {"empty pressed", key_line("3", "97:4::0")},
        {"repeat with space", key_line("3", "97:4:1: 0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_key_transaction(c.line), std::nullopt);
    }
}

TEST(KeyTransaction, LinesAbove65536UnitsAreRefusedWhateverTheyHold) {
    const std::u16string head = key_line("3", "97:4:1:0:");
    // Field 7 padded with Base64 quanta of "////" (bytes FF: not valid text, but
    // the key itself stays valid).
    std::u16string at_limit = head;
    while (at_limit.size() + 4 <= 65536) at_limit += u"////";
    at_limit.resize(65536, u'/');
    ASSERT_EQ(at_limit.size(), 65536u);
    EXPECT_EQ(parse_key_transaction(at_limit), make_key(3, 97, 4, true, false));
    EXPECT_EQ(parse_key_transaction(at_limit + u"/"), std::nullopt);
}

}  // namespace
}  // namespace Tesselink::Linux
