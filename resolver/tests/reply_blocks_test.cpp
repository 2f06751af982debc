/*
 * Checks the exact text of the two reply blocks, one for resolved addresses and one for proxy
 * entries. Address tests build a linked result list by hand and pass its head to address_block;
 * proxy tests pass plain strings to proxy_block. The two treat bad input differently: an unusable
 * address is skipped, while one bad proxy entry discards the whole block. Both give no value when
 * there is nothing valid to write.
 */
#include "resolver/reply_blocks.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <deque>
#include <string>
#include <vector>

namespace Tesselink::Linux::Resolver {
namespace {

// A getaddrinfo-like result list built by the test.
class Results {
public:
    // Returns the object so that calls can be chained; the list keeps the order of the calls.
    Results& ipv4(const char* text) {
        auto& address = storage_.emplace_back();
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        ::inet_pton(AF_INET, text, &in->sin_addr);
        return add(AF_INET, &address, sizeof(sockaddr_in));
    }
    Results& ipv6(const char* text, unsigned scope = 0) {
        auto& address = storage_.emplace_back();
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_scope_id = scope;
        ::inet_pton(AF_INET6, text, &in6->sin6_addr);
        return add(AF_INET6, &address, sizeof(sockaddr_in6));
    }
    // Adds an entry whose address bytes are all zero. Only the family and length of the entry are
    // set, which is what the skipping tests vary.
    Results& other(int family, socklen_t length) {
        return add(family, &storage_.emplace_back(), length);
    }
    // The links are set here and not while adding, because a growing vector moves its entries and
    // would leave earlier links dangling. Call it after the last addition; adding more makes the
    // returned pointer stale. The last entry keeps the null link it was created with.
    const addrinfo* head() {
        for (std::size_t i = 0; i + 1 < entries_.size(); ++i)
            entries_[i].ai_next = &entries_[i + 1];
        return entries_.empty() ? nullptr : &entries_.front();
    }

private:
    Results& add(int family, sockaddr_storage* address, socklen_t length) {
        addrinfo entry{};
        entry.ai_family = family;
        entry.ai_addr = reinterpret_cast<sockaddr*>(address);
        entry.ai_addrlen = length;
        entries_.push_back(entry);
        return *this;
    }
    // A deque keeps its elements in place when it grows at the end, so the ai_addr pointers taken
    // earlier stay valid. A vector would not.
    std::deque<sockaddr_storage> storage_;
    std::vector<addrinfo> entries_;
};

TEST(AddressBlock, WritesUsableResultsInTheirOrder) {
    Results results;
    results.ipv6("::1").ipv4("127.0.0.1").ipv6("fe80::1", 3).ipv4("192.0.2.255");
    EXPECT_EQ(address_block(results.head(), 443),
              "PIR1\n"
              "6|443|0|00000000000000000000000000000001\n"
              "4|443|0|7f000001\n"
              "6|443|3|fe800000000000000000000000000001\n"
              "4|443|0|c00002ff\n"
              ".\n");
}

TEST(AddressBlock, SkipsOtherFamiliesAndShortAddressesWithoutCountingThem) {
    struct Case {
        const char* name;
        void (*fill)(Results&);
        std::optional<std::string> want;
    };
    // The short lengths are one byte below the full structure. If no entry is usable the result is
    // no block at all, not a header with nothing in it.
    const Case cases[] = {
        {"unix only", [](Results& r) { r.other(AF_UNIX, sizeof(sockaddr_un)); }, std::nullopt},
        {"short ipv4",
         [](Results& r) { r.other(AF_INET, sizeof(sockaddr_in) - 1).ipv4("10.0.0.1"); },
         "PIR1\n4|80|0|0a000001\n.\n"},
        {"short ipv6", [](Results& r) { r.other(AF_INET6, sizeof(sockaddr_in6) - 1); },
         std::nullopt},
        {"empty list", [](Results&) {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Results results;
        c.fill(results);
        EXPECT_EQ(address_block(results.head(), 80), c.want);
    }
    // 64 lines at most, and a skipped entry does not use up one of them.
    Results many;
    many.other(AF_UNIX, sizeof(sockaddr_un));
    // Scope 4294967295 and port 65535 make the widest lines, 52 bytes each. 64 of them with the
    // header and the final dot come to 3335 bytes, which must fit in kMaxAddressBlock.
    for (int i = 0; i < 70; ++i) many.ipv6("2001:db8::1", 4294967295u);
    const auto block = address_block(many.head(), 65535);
    ASSERT_TRUE(block);
    // The 64 address lines plus the header line and the dot line. The six surplus results are
    // dropped without an error.
    EXPECT_EQ(std::count(block->begin(), block->end(), '\n'), 64 + 2);
    EXPECT_LE(block->size(), kMaxAddressBlock);
    EXPECT_TRUE(block->ends_with("6|65535|4294967295|20010db8000000000000000000000001\n.\n"));
}

TEST(ProxyBlock, KeepsEveryEntryWithinTheRulesOrNone) {
    const std::string long_entry(kMaxProxyEntry, 'p');
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::optional<std::string> want;
    };
    // Each long entry takes 2049 bytes with its newline, and the frame takes 7. Seven give 14350
    // bytes and fit; eight entries alone are 16392 and pass the limit, so nothing is returned, not
    // even the first seven. The explicit length 11 keeps the zero byte inside its entry.
    const Case cases[] = {
        {"direct", {"direct://"}, "PIP1\ndirect://\n.\n"},
        {"two in order", {"http://a:1", "direct://"}, "PIP1\nhttp://a:1\ndirect://\n.\n"},
        {"2048 bytes", {long_entry}, "PIP1\n" + long_entry + "\n.\n"},
        {"2049 bytes", {long_entry + "p"}, std::nullopt},
        {"empty entry", {"direct://", ""}, std::nullopt},
        {"space", {"http://a b:1"}, std::nullopt},
        {"tab", {"http://a\tb:1"}, std::nullopt},
        {"delete", {"http://a\x7f:1"}, std::nullopt},
        {"zero byte", {std::string("http://a\0:1", 11)}, std::nullopt},
        {"high bytes pass", {"http://\xe4\xbe\x8b:1"}, "PIP1\nhttp://\xe4\xbe\x8b:1\n.\n"},
        {"seven long entries fit", std::vector<std::string>(7, long_entry),
         std::string("PIP1\n") +
             [&] {
                 std::string all;
                 for (int i = 0; i < 7; ++i) all += long_entry + "\n";
                 return all;
             }() +
             ".\n"},
        {"eight pass 16384 bytes", std::vector<std::string>(8, long_entry), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(proxy_block(c.entries), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Resolver
