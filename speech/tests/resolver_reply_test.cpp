/*
 * Feeds complete reply texts to read_address_reply and read_proxy_reply and compares the
 * endpoints, entries or error that come back. An address block is "PIR1", lines of
 * family|port|scope|hex address and a final dot line; a proxy block has the head "PIP1" with
 * entries, or "PIE1" with a failure reason. The tables pair accepted replies with close variants
 * that must be refused, and a refusal leaves no endpoints or entries behind.
 */
#include "speech/resolver_client/resolver_reply.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <optional>
#include <string>
#include <vector>

namespace Tesselink::Linux::Asr {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

// For the one line "4|443|0|7f000001" this gives "PIR1\n4|443|0|7f000001\n.\n"; the hex digits are
// the bytes 7f 00 00 01, which is 127.0.0.1.
std::string address_block(const std::vector<std::string>& lines) {
    std::string block = "PIR1\n";
    for (const auto& line : lines) block += line + "\n";
    return block + ".\n";
}

// The lines are identical on purpose: the 64-line case expects 64 equal endpoints, so the reader
// must not merge duplicates.
std::string many_lines(std::size_t count) {
    std::vector<std::string> lines(count, "4|443|0|7f000001");
    return address_block(lines);
}

TEST(ResolverReply, ReadsAddressBlocksWholeOrNotAtAll) {
    const tcp::endpoint loopback4(make_address("127.0.0.1"), 443);
    // Only an IPv6 address carries a scope, so it is converted before scope 3 is set to match the
    // third field of the v6 line.
    auto scoped = make_address("::1").to_v6();
    scoped.scope_id(3);
    const tcp::endpoint loopback6(scoped, 443);
    const std::string v6 = "6|443|3|00000000000000000000000000000001";
    struct Case {
        const char* name;
        std::string reply;
        // The port the caller asked for. A line naming another port refuses the block, as 443 does
        // when 8443 was asked.
        std::uint32_t port;
        std::optional<std::vector<tcp::endpoint>> want;  // none: host-not-found
    };
    // An empty last member is no value and expects host_not_found, while double braces hold a list
    // of endpoints. Near misses include 7f00001, seven hex digits where IPv4 needs eight, and
    // scope 4294967296, which is 2^32 and one past the largest value.
    const Case cases[] = {
        {"one IPv4 line", address_block({"4|443|0|7f000001"}), 443, {{loopback4}}},
        {"the same line for another port", address_block({"4|443|0|7f000001"}), 8443, {}},
        {"leading zeros in port and scope",
         address_block({"4|0443|000|7f000001"}),
         443,
         {{loopback4}}},
        {"IPv6 with a scope", address_block({v6}), 443, {{loopback6}}},
        {"both families in order",
         address_block({v6, "4|443|0|7f000001"}),
         443,
         {{loopback6, loopback4}}},
        {"IPv4 with a scope", address_block({"4|443|1|7f000001"}), 443, {}},
        {"upper-case hex", address_block({"4|443|0|7F000001"}), 443, {}},
        {"one bad line after good ones",
         address_block({"4|443|0|7f000001", "4|443|0|7f00001"}),
         443,
         {}},
        {"short IPv6", address_block({"6|443|0|0000000000000000000000000000001"}), 443, {}},
        {"unknown family", address_block({"5|443|0|7f000001"}), 443, {}},
        {"two-character family", address_block({"44|443|0|7f000001"}), 443, {}},
        {"missing field", address_block({"4|443|7f000001"}), 443, {}},
        {"signed port", address_block({"4|+443|0|7f000001"}), 443, {}},
        {"empty scope", address_block({"4|443||7f000001"}), 443, {}},
        {"scope past 32 bits",
         address_block({"6|443|4294967296|00000000000000000000000000000001"}),
         443,
         {}},
        {"empty line", "PIR1\n4|443|0|7f000001\n\n.\n", 443, {}},
        {"no address line", "PIR1\n.\n", 443, {}},
        {"no final dot line", "PIR1\n4|443|0|7f000001\n", 443, {}},
        {"body without its LF", "PIR1\n4|443|0|7f000001.\n", 443, {}},
        {"wrong head", "PIR2\n4|443|0|7f000001\n.\n", 443, {}},
        {"nothing", "", 443, {}},
        {"64 lines", many_lines(64), 443, {std::vector<tcp::endpoint>(64, loopback4)}},
        {"65 lines", many_lines(65), 443, {}},
        {"a trailing byte after the block", address_block({"4|443|0|7f000001"}) + "x", 443, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = read_address_reply(c.reply, c.port);
        if (c.want) {
            EXPECT_FALSE(got.error) << got.error.message();
            EXPECT_EQ(got.endpoints, *c.want);
        } else {
            // An error with endpoints beside it would let a caller use half a reply, so both are
            // checked.
            EXPECT_EQ(got.error, boost::asio::error::host_not_found);
            EXPECT_TRUE(got.endpoints.empty());
        }
    }
    // The other side of the scope bound: 4294967295 is 2^32 - 1 and must arrive unchanged.
    const auto largest = read_address_reply(
        address_block({"6|443|4294967295|00000000000000000000000000000001"}), 443);
    ASSERT_EQ(largest.endpoints.size(), 1U);
    EXPECT_EQ(largest.endpoints[0].address().to_v6().scope_id(), 4294967295U);
}

TEST(ResolverReply, RefusesAnAddressBlockPastItsLimit) {
    std::string block = many_lines(64);
    // Keeps the unsigned subtraction below from wrapping. The block has 64 lines of 17 bytes, 5
    // bytes of head and 2 of end, 1095 in all.
    ASSERT_LT(block.size(), kMaxAddressReply);
    // Inserting limit - size + 1 line feeds before the closing ".\n" brings the block to exactly
    // one byte over the limit.
    block.insert(block.size() - 2, std::string(kMaxAddressReply - block.size() + 1, '\n'));
    EXPECT_EQ(read_address_reply(block, 443).error, boost::asio::error::host_not_found);
}

TEST(ResolverReply, ReadsProxyBlocks) {
    // Error codes compare by value and category, so the expected code needs the system category as
    // well as the number.
    const boost::system::error_code unsupported(EOPNOTSUPP, boost::system::system_category());
    // Numbers the proxies from 0, so entries(16) runs from proxy0 to proxy15, the most a block may
    // hold, and entries(17) is one too many.
    auto entries = [](std::size_t count) {
        std::string block = "PIP1\n";
        for (std::size_t i = 0; i < count; ++i)
            block += "http://proxy" + std::to_string(i) + ".test:3128\n";
        return block + ".\n";
    };
    struct Case {
        const char* name;
        std::string reply;
        boost::system::error_code error;
        std::size_t count;
    };
    // A default error code means success. The two "unavailable" reasons map to unsupported and
    // another reason to host_not_found; an entry may have 2048 bytes but not 2049, and bytes above
    // ASCII pass where a blank or DEL does not.
    const Case cases[] = {
        {"direct", "PIP1\ndirect://\n.\n", {}, 1},
        {"16 entries", entries(16), {}, 16},
        {"17 entries", entries(17), boost::asio::error::host_not_found, 0},
        {"no entry", "PIP1\n.\n", boost::asio::error::host_not_found, 0},
        {"script unavailable", "PIE1\npac_unavailable\n.\n", unsupported, 0},
        {"configuration unavailable", "PIE1\nconfiguration_unavailable\n.\n", unsupported, 0},
        {"another failure reason", "PIE1\nbroken\n.\n", boost::asio::error::host_not_found, 0},
        {"entry with a blank", "PIP1\nhttp://a b\n.\n", boost::asio::error::host_not_found, 0},
        {"entry with DEL", "PIP1\nhttp://a\x7f\n.\n", boost::asio::error::host_not_found, 0},
        {"bytes above ASCII", "PIP1\nhttp://\xc3\xa9:1\n.\n", {}, 1},
        {"empty entry", "PIP1\n\n.\n", boost::asio::error::host_not_found, 0},
        {"2048-byte entry", "PIP1\n" + std::string(2048, 'a') + "\n.\n", {}, 1},
        {"2049-byte entry", "PIP1\n" + std::string(2049, 'a') + "\n.\n",
         boost::asio::error::host_not_found, 0},
        {"no final dot line", "PIP1\ndirect://\n", boost::asio::error::host_not_found, 0},
        {"address block", "PIR1\n4|443|0|7f000001\n.\n", boost::asio::error::host_not_found, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = read_proxy_reply(c.reply);
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.entries.size(), c.count);
    }
    // The table compares only counts, so the text of an entry is checked here: it comes back
    // without its line feed.
    EXPECT_EQ(read_proxy_reply("PIP1\ndirect://\n.\n").entries,
              std::vector<std::string>{"direct://"});
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
