#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "panels/clipboard/common_phrase_client.h"
#include "panels/clipboard/pinyin_reading_table.h"
#include "panels/clipboard/tests/clipboard_test_support.h"
#include "tests/peers/child_process.h"
#include "tests/support/private_runtime_dir.h"

namespace Tesselink::Linux {
namespace {

using ClipboardTesting::TempDir;
using namespace std::chrono_literals;

// A listener at `path` that serves one connection at a time: it reads up to the
// first line feed (or until the client stops sending), then writes `chunks` one by
// one with a pause between them, and closes.
class RawPeer {
public:
    RawPeer(const std::string& path, std::vector<std::string> chunks) : chunks_(std::move(chunks)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 8) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~RawPeer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    [[nodiscard]] bool bound() const { return bound_; }
    [[nodiscard]] int accepted() const { return accepted_.load(); }
    [[nodiscard]] std::size_t received() const { return received_.load(); }

private:
    void serve() {
        while (!stop_) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 10) != 1) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++accepted_;
            std::string in;
            char block[65536];
            while (in.find('\n') == std::string::npos) {
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 2000) != 1) break;
                const ssize_t n = ::read(client, block, sizeof block);
                if (n <= 0) break;
                in.append(block, static_cast<std::size_t>(n));
            }
            received_ = in.size();
            for (const auto& chunk : chunks_) {
                if (::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
                std::this_thread::sleep_for(2ms);
            }
            ::close(client);
        }
    }

    std::vector<std::string> chunks_;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<std::size_t> received_{0};
    std::thread thread_;
};

// A socket path of exactly `length` bytes inside `dir`.
std::string path_of_length(const std::filesystem::path& dir, std::size_t length) {
    std::string path = dir.string() + "/";
    path.append(length - path.size(), 's');
    return path;
}

TEST(SocketRoundTrip, PathsUpTo107BytesAreUsedAndLongerOnesAreNeverTried) {
    TempDir dir;
    const std::string path107 = path_of_length(dir.path(), 107);
    RawPeer peer(path107, {"{\"ok\":true}\n"});
    ASSERT_TRUE(peer.bound());
    EXPECT_EQ(socket_round_trip(path107, "{}", {}), "{\"ok\":true}");
    EXPECT_EQ(peer.accepted(), 1);
    // Cut to 107 bytes, this path would reach the listener above.
    EXPECT_EQ(socket_round_trip(path107 + "x", "{}", {}), "");
    EXPECT_EQ(socket_round_trip("", "{}", {}), "");
    EXPECT_EQ(peer.accepted(), 1);
}

TEST(SocketRoundTrip, RequestsUpTo512KiBAreSent) {
    TempDir dir;
    const std::string path = (dir.path() / "s").string();
    RawPeer peer(path, {"{}\n"});
    ASSERT_TRUE(peer.bound());
    EXPECT_EQ(socket_round_trip(path, std::string(524288, 'r'), {}), "{}");
    EXPECT_EQ(peer.received(), 524289u) << "the request and its line feed";
    EXPECT_EQ(socket_round_trip(path, std::string(524289, 'r'), {}), "");
    EXPECT_EQ(peer.accepted(), 1);
}

TEST(SocketRoundTrip, JoinsASplitReplyAndStopsAtTheFirstLineFeed) {
    TempDir dir;
    const std::string path = (dir.path() / "s").string();
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string want;
    };
    std::vector<std::string> bytes;
    for (const char c : std::string("{\"ok\":true,\"message\":\"分段\"}\n"))
        bytes.emplace_back(1, c);
    const Case cases[] = {
        {"one byte per write", bytes, "{\"ok\":true,\"message\":\"分段\"}"},
        {"bytes after the line feed", {"{\"a\":1}\n{\"b\"", ":2}\n"}, "{\"a\":1}"},
        {"closed before the line feed", {"{\"ok\":", "true}"}, ""},
        {"nothing", {}, ""},
        {"an empty line", {"\n"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        RawPeer peer(path, c.chunks);
        ASSERT_TRUE(peer.bound());
        EXPECT_EQ(socket_round_trip(path, "{}", {}), c.want);
    }
}

TEST(SocketRoundTrip, NoListenerOrAStopRequestFailsQuietly) {
    TempDir dir;
    const std::string path = (dir.path() / "s").string();
    EXPECT_EQ(socket_round_trip(path, "{}", {}), "");
    RawPeer peer(path, {"{}\n"});
    EXPECT_EQ(socket_round_trip(path, "{}", [] { return false; }), "");
    EXPECT_EQ(socket_round_trip(path, "{}", []() -> bool { throw 1; }), "");
    EXPECT_EQ(peer.received(), 0u) << "no request byte leaves when told to stop";
}

TEST(SocketRoundTrip, APeerOfAnotherUserReceivesNothing) {
    ASSERT_EQ(::geteuid(), 0u) << "needs root to run a listener of another user";
    Testing::PrivateRuntimeDir runtime;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Peers::ChildProcess child;
    ASSERT_TRUE(child.start({TESSELINK_DAILY_PHRASE_SERVICE, "--text", "/home/u/.local/tesselink",
                             "--foreign-user", "--report-fd", std::to_string(fds[1])},
                            fds[1]));
    ::close(fds[1]);
    UniqueFd report(fds[0]);
    const auto ready = Peers::read_line(report.get(), 20s);
    ASSERT_TRUE(ready && ready->starts_with("ready ")) << ready.value_or("no line");
    const std::string path = ready->substr(6);
    EXPECT_EQ(socket_round_trip(path, "{\"operation\":\"context\",\"version\":1}", {}), "");
    EXPECT_EQ(Peers::read_line(report.get(), 20s), "closed 0");
}

std::string nested(int depth) {
    // `depth` arrays and objects around the innermost value, the top object included.
    std::string text = "{\"v\":";
    for (int i = 1; i < depth; ++i) text += "[";
    text += "1";
    for (int i = 1; i < depth; ++i) text += "]";
    return text + "}";
}

TEST(CommonPhraseReply, AcceptsOnlyObjectsNestedLessThan64Deep) {
    struct Case {
        const char* name;
        std::string line;
        bool object;
    };
    const Case cases[] = {
        {"nested 63", nested(63), true},
        {"nested 64", nested(64), false},
        {"top-level array", "[{\"ok\":true}]", false},
        {"string", "\"ok\"", false},
        {"malformed", "{\"ok\":tru}", false},
        {"empty", "", false},
        {"trailing garbage", "{\"ok\":true} x", false},
        {"object", "{\"ok\":true}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_reply_line(c.line).is_object(), c.object);
    }
}

TEST(CommonPhraseReply, AccessorsTakeOnlyTheirOwnTypes) {
    const auto reply = nlohmann::json::parse(
        R"({"ok":"true","s":"text","n":5,"neg":-3,"f":2.0,"big":18446744073709551615,"b":true})");
    EXPECT_FALSE(reply_ok(reply)) << "\"ok\" as a string";
    EXPECT_TRUE(reply_ok(nlohmann::json::parse(R"({"ok":true})")));
    EXPECT_FALSE(reply_ok(nlohmann::json::parse(R"({"ok":false})")));
    EXPECT_FALSE(reply_ok(nlohmann::json::parse(R"([true])")));
    EXPECT_EQ(string_member(reply, "s"), "text");
    EXPECT_EQ(string_member(reply, "n"), "");
    EXPECT_EQ(string_member(nlohmann::json(nullptr), "s"), "");
    EXPECT_EQ(integer_member(reply, "n", -1), 5);
    EXPECT_EQ(integer_member(reply, "neg", -1), -3);
    EXPECT_EQ(integer_member(reply, "f", -1), -1) << "a floating-point number is no integer";
    EXPECT_EQ(integer_member(reply, "b", -1), -1);
    EXPECT_EQ(integer_member(reply, "big", -1), -1);
    EXPECT_EQ(integer_member(reply, "missing", 7), 7);
}

TEST(AutomaticInputCode, TakesTheFirstLettersOfUpToThreeHanCharacters) {
    struct Case {
        const char* name;
        std::u16string text;
        std::string want;
    };
    const Case cases[] = {
        {"two characters", u"中文", "zw"},
        {"letters between", u"a中b文c字d", "zwz"},
        {"more than three", u"中文字典", "zwz"},
        {"no Han", u"hello, 123", ""},
        {"empty", u"", ""},
        {"U+3400 first", u"\u3400中文", ""},
        {"U+3400 after three", u"中文字\u3400", "zwz"},
        {"a Han character outside the table", u"中\U00020000", ""},
        {"an unpaired surrogate is skipped", u"\xD800中", "z"},
        {"U+4E00", u"\u4E00", "y"},
        {"U+9FA5", u"\u9FA5", "y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(automatic_input_code(c.text), c.want);
    }
}

TEST(PinyinReadingTable, HoldsToneLessSyllablesOfTheUnifiedBlockOnly) {
    using namespace PinyinReadingTable;
    EXPECT_EQ(syllable_of(0x4E00), "yi");
    EXPECT_EQ(syllable_of(0x4E2D), "zhong");
    EXPECT_EQ(syllable_of(0x6587), "wen");
    EXPECT_EQ(syllable_of(0x9FA5), "yu");
    EXPECT_EQ(syllable_of(0x7EFF), "lv") << "ü written as v";
    EXPECT_EQ(syllable_of(0x3400), "");
    EXPECT_EQ(syllable_of(0x4DBF), "");
    EXPECT_EQ(syllable_of(0xA000), "");
    EXPECT_EQ(kSyllableNames[0], "");
    EXPECT_EQ(kSyllableNames[1], "'");
    EXPECT_EQ(kSyllableNames[2], "a");
    EXPECT_EQ(kSyllableNames[416], "zuo");
    std::size_t with_reading = 0;
    for (std::size_t i = 0; i < kEntryCount; ++i) {
        if (kEntries[i] == 0) continue;
        ++with_reading;
        EXPECT_GE(kEntries[i], 2u);
        EXPECT_LT(kEntries[i], kSyllableCount);
        EXPECT_GE(kFirst + i, 0x4E00u);
    }
    EXPECT_EQ(with_reading, kReadingCount);
    EXPECT_GT(kReadingCount, 20000u);
}

TEST(CommonPhraseEditor, SignatureIsACompactArrayOfTheFiveStrings) {
    EXPECT_EQ(make_edit_signature("你好", "tag", "nh", "g1", "manual"),
              R"(["你好","tag","nh","g1","manual"])");
    EXPECT_EQ(make_edit_signature("a\"b", "", "", "", ""), R"(["a\"b","","","",""])");
    EXPECT_NE(make_edit_signature("ab", "", "", "", ""), make_edit_signature("a", "b", "", "", ""));
}

TEST(CommonPhraseEditor, RequestIdsAre32FreshHexDigits) {
    std::set<std::string> ids;
    for (int i = 0; i < 64; ++i) {
        const std::string id = new_request_id();
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 64u);
}

}  // namespace
}  // namespace Tesselink::Linux
