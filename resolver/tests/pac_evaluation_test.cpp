// Proxy auto-configuration scripts evaluated by the real program: the answer
// forms, script files, scripts over HTTP and HTTPS, and the run-time libraries
// present or refused. Every run closes the libraries it opened before the
// reply and writes nothing on standard error.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "resolver/tests/resolver_support.h"
#include "tests/peers/cloud_service_peer.h"
#include "tests/peers/test_certificates.h"
#include "tests/support/disk_faults.h"

namespace Tesselink::Linux::Resolver {
namespace {

using namespace Testing;
using Peers::CloudServicePeer;
using Peers::TestCertificate;
using Peers::TlsServiceOnce;
using Tesselink::Testing::read_file;
using Tesselink::Testing::write_file;

constexpr std::size_t kMiB = 1048576;
// The default address asked about. Its host is the plain name localhost, which matters in the
// script that branches on the host and for GNOME, whose default ignore list holds localhost.
const std::string kUrl = "https://localhost:8443/v1";

// A script whose FindProxyForURL returns `expression` (JavaScript).
std::string script_returning(const std::string& expression) {
    // The expression is pasted in as source, not quoted, so a caller passes either a js_string()
    // literal or bare JavaScript such as undefined.
    return "function FindProxyForURL(url, host) { return " + expression + "; }\n";
}

// `text` as a JavaScript string literal.
std::string js_string(const std::string& text) {
    std::string literal = "\"";
    for (const char c : text) {
        // Plain char may be signed. Without the cast a byte from 0x80 up could be negative, pass
        // the test below 0x20 and index kHex out of range.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += c;
        } else if (byte < 0x20) {
            // Two hex digits are always written, so the byte 0x01 becomes \x01 and a digit or
            // letter that follows it in the text is not drawn into the escape.
            static constexpr char kHex[] = "0123456789abcdef";
            literal += "\\x";
            literal += kHex[byte >> 4];
            literal += kHex[byte & 0xf];
        } else {
            literal += c;
        }
    }
    return literal + "\"";
}

// A script of exactly `size` bytes (a trailing comment fills it) answering "PROXY big:1".
std::string script_of_size(std::size_t size) {
    std::string script = script_returning("\"PROXY big:1\"") + "//";
    // One byte is left for the final newline: for 1000 the text is filled to 999 and the newline
    // makes 1000. A size smaller than the function itself would cut the script off, so callers
    // stay well above it.
    script.resize(size - 1, 'x');
    return script + "\n";
}

std::string proxy_reply(const std::vector<std::string>& entries) {
    // The expected reply starts with a PIP1 line, holds one entry per line in the order given and
    // ends with a line that is a single dot.
    std::string block = "PIP1\n";
    for (const auto& entry : entries) block += entry + "\n";
    return block + ".\n";
}

std::string http_answer(const std::string& status, const std::string& body,
                        const std::string& headers = "") {
    // Each extra header must bring its own CRLF, because the CRLF after them is the blank line
    // that ends the header block. The length comes from body.size(), so a zero byte inside the
    // body is counted and sent.
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

// One run of the test variant with a "pac+" location; checks what every run
// must leave behind: no library handle open or mapped at the reply, nothing on
// standard error.
struct PacRun {
    Peers::CapturedRun run;
    // The text of the library log after the run: "load" lines name the libraries asked for in
    // their order, and "open" and "mapped" lines are what ask_with_script checks.
    std::string log;
};

// Runs the test variant once and applies the checks common to all script runs. They use EXPECT
// because the ASSERT macros cannot be used in a function that returns a value. Comparing exit code
// and output is left to expect(), since these differ by case.
PacRun ask_with_script(const ResolverHome& home, const std::string& location,
                       std::vector<std::string> extra = {}, const std::string& url = kUrl) {
    const auto log = home.path() / "libraries.log";
    // Several tests reuse one home for many runs, so an earlier log is removed first; otherwise
    // its lines could be taken for those of this run.
    std::filesystem::remove(log);
    extra.push_back("https_proxy=pac+" + location);
    extra.push_back("TESSELINK_RESOLVER_TEST_LOG=" + log.string());
    // Members in a braced list are initialised from left to right, so the program has finished
    // before its log is read. Swapping the two members of PacRun would break this.
    PacRun result{ask_proxy(Variant::test, url, home.environment(extra)), read_file(log)};
    EXPECT_EQ(result.run.err, "");
    // The count is required to be zero only when the log has an "open" line. A run that ends
    // before writing one, such as a script stopped by a signal, is not failed here.
    if (result.log.find("open ") != std::string::npos) {
        EXPECT_NE(result.log.find("open 0\n"), std::string::npos) << result.log;
    }
    EXPECT_EQ(result.log.find("mapped libpacparser"), std::string::npos) << result.log;
    EXPECT_EQ(result.log.find("mapped libcurl"), std::string::npos) << result.log;
    return result;
}

struct Expectation {
    int exit_code;
    std::string out;
};

// Exit code 3 together with the kPacUnavailable text. Exit code 3 with empty output is a different
// result, which the control byte case below expects.
const Expectation kUnavailable{3, kPacUnavailable};

// Compares the whole of standard output, so an extra entry, a changed order or a missing final dot
// fails as well.
void expect(const PacRun& result, const Expectation& want) {
    EXPECT_EQ(result.run.exit_code, want.exit_code);
    EXPECT_EQ(result.run.out, want.out);
}

// Each case evaluates one answer string. A single bad item makes the complete answer unavailable:
// "DIRECT;;DIRECT" does not fall back to the two good entries around the empty one.
TEST(PacScript, AnswersBecomeProxyEntries) {
    std::string sixteen;
    std::vector<std::string> sixteen_direct;
    for (int i = 0; i < 16; ++i) {
        // The text ends in a semicolon, which is allowed once at the end, so it still counts as
        // sixteen entries. Appending one more DIRECT gives the seventeenth, which is refused.
        sixteen += "DIRECT;";
        sixteen_direct.emplace_back("direct://");
    }
    // Six letters and 16378 blanks make exactly 16384 bytes, and the answer is still DIRECT once
    // the blanks are trimmed. One more blank makes it unavailable, which shows that the limit
    // applies to the untrimmed answer.
    const std::string padded = "DIRECT" + std::string(16384 - 6, ' ');
    struct Case {
        const char* name;
        std::string expression;  // what FindProxyForURL returns
        Expectation want;
    };
    // In the control byte case the C++ literal is split after \x01, because a hex escape takes all
    // hex digits that follow and would otherwise swallow the b and become 0x1b. The script
    // answers, but the entry cannot stand in a reply, so that run ends with 3 and no output.
    const std::vector<Case> cases = {
        {"proxy then direct",
         js_string("PROXY h:1; DIRECT"),
         {0, proxy_reply({"http://h:1", "direct://"})}},
        {"any letter case",
         js_string("pRoXy h:1;dIrEcT"),
         {0, proxy_reply({"http://h:1", "direct://"})}},
        {"direct with an argument", js_string("DIRECT x"), kUnavailable},
        {"socks is socks4", js_string("SOCKS s:1080"), {0, proxy_reply({"socks4://s:1080"})}},
        {"socks4", js_string("SOCKS4 s:1080"), {0, proxy_reply({"socks4://s:1080"})}},
        {"socks5", js_string("SOCKS5 s:1080"), {0, proxy_reply({"socks5://s:1080"})}},
        {"https", js_string("HTTPS h:443"), {0, proxy_reply({"https://h:443"})}},
        {"http", js_string("HTTP h:80"), {0, proxy_reply({"http://h:80"})}},
        {"tab and blanks", js_string(" \tPROXY\t h:1 \t"), {0, proxy_reply({"http://h:1"})}},
        {"proxy without argument", js_string("PROXY"), kUnavailable},
        {"unknown kind", js_string("FTP h:21"), kUnavailable},
        {"empty item", js_string("DIRECT;;DIRECT"), kUnavailable},
        {"one trailing semicolon", js_string("DIRECT;"), {0, kDirectBlock}},
        {"blank after the last semicolon", js_string("DIRECT; "), kUnavailable},
        {"sixteen entries", js_string(sixteen), {0, proxy_reply(sixteen_direct)}},
        {"seventeen entries", js_string(sixteen + "DIRECT"), kUnavailable},
        {"empty answer", js_string(""), kUnavailable},
        {"control byte in an entry",
         js_string("PROXY a\x01"
                   "b:1"),
         {3, ""}},
        {"16384 bytes", js_string(padded), {0, kDirectBlock}},
        {"16385 bytes", js_string(padded + " "), kUnavailable},
        {"no string", "undefined", kUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case keeps the script of one case from being read by the next.
        const ResolverHome home;
        ASSERT_TRUE(write_file(home.path() / "proxy.pac", script_returning(c.expression)));
        expect(ask_with_script(home, "file://" + (home.path() / "proxy.pac").string()), c.want);
    }
}

TEST(PacScript, TheScriptSeesTheUrlAndItsHost) {
    const std::string script = R"(function FindProxyForURL(url, host) {
  if (isPlainHostName(host)) return "PROXY plain.test:1; DIRECT";
  if (dnsDomainIs(host, ".tesselink.test")) return "SOCKS5 domain.test:1080";
  if (shExpMatch(url, "https://127.0.0.*/v1*")) return "HTTPS literal.test:443";
  return "DIRECT";
})";
    struct Case {
        const char* name;
        std::string url;
        Expectation want;
    };
    // The domain case relies on kUnifiedHost lying under .tesselink.test. The pattern case shows
    // that the script receives the path too, not just the host.
    const Case cases[] = {
        {"plain host",
         "https://localhost:8443/v1",
         {0, proxy_reply({"http://plain.test:1", "direct://"})}},
        {"domain",
         std::string("https://") + kUnifiedHost + "/v1",
         {0, proxy_reply({"socks5://domain.test:1080"})}},
        {"pattern", "https://127.0.0.1/v1/x", {0, proxy_reply({"https://literal.test:443"})}},
        {"none of them", "https://127.0.0.1/other", {0, kDirectBlock}},
    };
    const ResolverHome home;
    ASSERT_TRUE(write_file(home.path() / "proxy.pac", script));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect(ask_with_script(home, "file://" + (home.path() / "proxy.pac").string(), {}, c.url),
               c.want);
    }
    // Three ways for a script to give no answer: a missing closing brace that does not parse, an
    // exception while it runs, and a script that never defines FindProxyForURL. None of them may
    // turn into a direct connection.
    for (const auto& broken : {"function FindProxyForURL(url, host) { return \"DIRECT\"; ",
                               "function FindProxyForURL(url, host) { throw 1; }", "var x = 1;"}) {
        SCOPED_TRACE(broken);
        ASSERT_TRUE(write_file(home.path() / "broken.pac", broken));
        expect(ask_with_script(home, "file://" + (home.path() / "broken.pac").string()),
               kUnavailable);
    }
}

// Most refused locations here point at a file that exists and would answer, so a wrong decoding
// shows up as the big:1 reply and not merely as another error.
TEST(PacScript, FilesAreReadByTheirDecodedPath) {
    const ResolverHome home;
    const std::string dir = home.path().string();
    const Expectation big{0, proxy_reply({"http://big:1"})};
    ASSERT_TRUE(write_file(home.path() / "sub/proxy.pac", script_of_size(1000)));
    ASSERT_TRUE(write_file(home.path() / "sp ace.pac", script_of_size(1000)));
    ASSERT_TRUE(write_file(home.path() / "exact.pac", script_of_size(kMiB)));
    // The limit includes its last byte: 1048576 bytes are evaluated, 1048577 are refused rather
    // than cut to size. As the filler is a comment, a script cut short would still evaluate and go
    // unnoticed without this case.
    ASSERT_TRUE(write_file(home.path() / "over.pac", script_of_size(kMiB + 1)));
    ASSERT_TRUE(write_file(home.path() / "empty.pac", ""));
    std::filesystem::create_directories(home.path() / "dir.pac");
    std::filesystem::create_symlink(home.path() / "sub/proxy.pac", home.path() / "link.pac");
    struct Case {
        const char* name;
        std::string location;
        Expectation want;
    };
    // Escapes are decoded before the file is opened, so %2F works as a slash and %73 as the letter
    // s. With %00 the decoded path would end early for a C call and name the good script, hence
    // the refusal. A query or fragment is not stripped to reach the file, and no host but an empty
    // one or localhost is accepted.
    const std::vector<Case> cases = {
        {"plain path", "file://" + dir + "/sub/proxy.pac", big},
        {"encoded slash", "file://" + dir + "/sub%2Fproxy.pac", big},
        {"encoded space, lower-case digits", "file://" + dir + "/sp%20ace.pac", big},
        {"encoded letters", "file://" + dir + "/%73ub/proxy.pac", big},
        {"localhost host", "file://localhost" + dir + "/sub/proxy.pac", big},
        {"symbolic link", "file://" + dir + "/link.pac", big},
        {"exactly 1 MiB", "file://" + dir + "/exact.pac", big},
        {"1 MiB and a byte", "file://" + dir + "/over.pac", kUnavailable},
        {"empty file", "file://" + dir + "/empty.pac", kUnavailable},
        {"directory", "file://" + dir + "/dir.pac", kUnavailable},
        {"missing file", "file://" + dir + "/missing.pac", kUnavailable},
        {"bad escape", "file://" + dir + "/sub%zzproxy.pac", kUnavailable},
        {"short escape", "file://" + dir + "/sub/proxy.pac%2", kUnavailable},
        {"zero byte", "file://" + dir + "/sub/proxy.pac%00", kUnavailable},
        {"query", "file://" + dir + "/sub/proxy.pac?x", kUnavailable},
        {"fragment", "file://" + dir + "/sub/proxy.pac#x", kUnavailable},
        {"other host", "file://example.org" + dir + "/sub/proxy.pac", kUnavailable},
        {"no path", "file://", kUnavailable},
        {"relative", "file:sub/proxy.pac", kUnavailable},
        {"ftp is no script location", "ftp://127.0.0.1/proxy.pac", kUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = ask_with_script(home, c.location);
        expect(result, c.want);
        // libcurl must not even be loaded for a file location, whether the case succeeds or is
        // refused.
        EXPECT_EQ(result.log.find("load libcurl"), std::string::npos) << "no fetch for a file";
    }
}

// One server answers all paths, and the count of its requests shows what each run really sent.
TEST(PacScript, ScriptsAreFetchedOverHttpWithoutFollowingOrProxies) {
    const std::string script = script_returning("\"PROXY fetched:1\"");
    const Expectation fetched{0, proxy_reply({"http://fetched:1"})};
    const std::string exact = script_of_size(kMiB);
    // The handler refers to script and exact by reference, so both are declared before the peer
    // and outlive it.
    CloudServicePeer peer({[&](const CloudServicePeer::Request& request) {
        const std::string& line = request.request_line;
        // The blank after the path makes the match cover the whole path and not just its
        // beginning.
        if (line.starts_with("GET /ok.pac ")) return http_answer("200 OK", script);
        if (line.starts_with("GET /created.pac ")) return http_answer("201 Created", script);
        // The target is a script that works. Following the redirect would therefore give the
        // fetched:1 answer and a second request, and both checks in the loop would notice.
        if (line.starts_with("GET /moved.pac ")) {
            return http_answer("301 Moved Permanently", "", "Location: /ok.pac\r\n");
        }
        if (line.starts_with("GET /empty.pac ")) return http_answer("200 OK", "");
        // The script before the zero byte is complete, so treating the body as a C string would
        // evaluate it. The expected result is that the whole body is refused.
        if (line.starts_with("GET /zero.pac ")) {
            return http_answer("200 OK", script + std::string(1, '\0'));
        }
        if (line.starts_with("GET /exact.pac ")) return http_answer("200 OK", exact);
        if (line.starts_with("GET /over.pac ")) return http_answer("200 OK", exact + " ");
        return http_answer("404 Not Found", "missing");
    }});
    ASSERT_TRUE(peer.started());
    // Nothing answers on this port. It serves as the proxy that must not be used, and at the end
    // as a script server that refuses the connection.
    const Peers::ClosedPort nobody;
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
    struct Case {
        const char* name;
        std::string path;
        Expectation want;
    };
    const std::vector<Case> cases = {
        {"200", "/ok.pac", fetched},
        {"201", "/created.pac", fetched},
        {"redirect not followed", "/moved.pac", kUnavailable},
        {"404", "/missing.pac", kUnavailable},
        {"empty body", "/empty.pac", kUnavailable},
        {"zero byte", "/zero.pac", kUnavailable},
        {"exactly 1 MiB", "/exact.pac", {0, proxy_reply({"http://big:1"})}},
        {"1 MiB and a byte", "/over.pac", kUnavailable},
    };
    const ResolverHome home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer keeps the requests of earlier cases, so each case compares against the count
        // from before its own run.
        const std::size_t before = peer.requests().size();
        // libcurl would take these from the environment; the fetch must not.
        const auto result =
            ask_with_script(home, base + c.path,
                            {"http_proxy=http://127.0.0.1:" + std::to_string(nobody.port()),
                             "HTTP_PROXY=http://127.0.0.1:" + std::to_string(nobody.port())});
        expect(result, c.want);
        const auto requests = peer.requests();
        // This stops the test if the request is missing, before back() is read. A fetch sent
        // through the proxy from the environment would also leave the count unchanged.
        ASSERT_EQ(requests.size(), before + 1) << "one request, no redirect followed";
        EXPECT_TRUE(requests.back().request_line.starts_with("GET " + c.path + " "));
        EXPECT_NE(result.log.find("load libcurl.so.4\n"), std::string::npos);
    }
    const auto refused =
        ask_with_script(home, "http://127.0.0.1:" + std::to_string(nobody.port()) + "/ok.pac");
    expect(refused, kUnavailable);
}

TEST(PacScript, ASlowServerIsGivenUpAfterFiveSeconds) {
    // The peer takes the request but holds its answer until release(), so the run has to give up
    // by itself.
    CloudServicePeer held({{}, true});
    ASSERT_TRUE(held.started());
    const ResolverHome home;
    const auto start = std::chrono::steady_clock::now();
    const auto result =
        ask_with_script(home, "http://127.0.0.1:" + std::to_string(held.port()) + "/slow.pac");
    const auto took = std::chrono::steady_clock::now() - start;
    expect(result, kUnavailable);
    // The request did arrive, so the time was spent waiting for an answer and not on a connection
    // that failed.
    EXPECT_TRUE(held.wait_for_requests(1, std::chrono::seconds(1)));
    // Only a lower bound is checked, with half a second of slack below the budget. A loaded
    // machine can take longer without failing the test.
    EXPECT_GE(took, std::chrono::milliseconds(4500)) << "the fetch waits for its 5 s budget";
    held.release();
}

TEST(PacScript, RunsWithTheLibrariesThatArePresent) {
    const ResolverHome home;
    const auto file = home.path() / "proxy.pac";
    ASSERT_TRUE(write_file(file, script_returning("\"PROXY present:1\"")));
    const std::string location = "file://" + file.string();
    const Expectation evaluated{0, proxy_reply({"http://present:1"})};
    // The handler reads the same file on each request, so the file and HTTP cases evaluate an
    // identical script and differ only in the libraries they need.
    CloudServicePeer peer(
        {[&](const CloudServicePeer::Request&) { return http_answer("200 OK", read_file(file)); }});
    ASSERT_TRUE(peer.started());
    const std::string http = "http://127.0.0.1:" + std::to_string(peer.port()) + "/proxy.pac";
    // The refuse field is a colon-separated list of library names that the run must treat as
    // absent, and want_loads is the exact sequence of load attempts expected in the log.
    struct Case {
        const char* name;
        std::string refuse;
        std::string location;
        Expectation want;
        std::string want_loads;
    };
    // The versioned pacparser name is tried first and the plain one only after it fails, so
    // refusing just the first still evaluates. libcurl comes after pacparser, only for an HTTP
    // location, and has no second name to fall back on. A refused attempt is logged as well.
    const std::vector<Case> cases = {
        {"all present, file", "", location, evaluated, "load libpacparser.so.1\n"},
        {"all present, http", "", http, evaluated, "load libpacparser.so.1\nload libcurl.so.4\n"},
        {"pacparser refused", "libpacparser.so.1:libpacparser.so", location, kUnavailable,
         "load libpacparser.so.1\nload libpacparser.so\n"},
        {"only the versioned name refused", "libpacparser.so.1", location, evaluated,
         "load libpacparser.so.1\nload libpacparser.so\n"},
        {"libcurl refused, http", "libcurl.so.4", http, kUnavailable,
         "load libpacparser.so.1\nload libcurl.so.4\n"},
        {"libcurl refused, file", "libcurl.so.4", location, evaluated, "load libpacparser.so.1\n"},
        {"gio refused", "libgio-2.0.so.0", location, evaluated, "load libpacparser.so.1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> extra;
        if (!c.refuse.empty()) extra.push_back("TESSELINK_RESOLVER_TEST_REFUSE=" + c.refuse);
        const auto result = ask_with_script(home, c.location, extra);
        expect(result, c.want);
        EXPECT_TRUE(result.log.starts_with(c.want_loads)) << result.log;
        // The search starts behind the expected lines, so together with the prefix check above any
        // additional load fails the case.
        EXPECT_EQ(result.log.find("load ", c.want_loads.size()), std::string::npos) << result.log;
    }
}

TEST(PacScript, GnomeAndKdeScriptSettingsAreEvaluated) {
    const ResolverHome home;
    const auto file = home.path() / "proxy.pac";
    ASSERT_TRUE(write_file(file, script_returning("\"SOCKS5 desktop:1080\"")));
    // ProxyType=2 selects the script setting, and the file goes where XDG_CONFIG_HOME points in
    // the run below.
    ASSERT_TRUE(write_file(
        home.path() / "kde/kioslaverc",
        "[Proxy Settings]\nProxyType=2\nProxy Config Script=file://" + file.string() + "\n"));
    const std::string want = proxy_reply({"socks5://desktop:1080"});
    // The shipped variant is asked directly here, without ask_with_script, so there is no library
    // log to check and the error output is compared by hand.
    const auto kde =
        ask_proxy(Variant::shipped, kUrl,
                  home.environment({"XDG_CURRENT_DESKTOP=KDE", "XDG_CONFIG_HOME={home}/kde"}));
    EXPECT_EQ(kde.out, want);
    EXPECT_EQ(kde.err, "");
    // The KDE half has already been checked at this point. The skip leaves the function, so
    // everything below needs gsettings.
    if (::access("/usr/bin/gsettings", X_OK) != 0) GTEST_SKIP() << "gsettings is not installed";
    // The same environment serves the gsettings calls and the resolver. With the keyfile backend
    // and this configuration directory the resolver reads what was just set, and the user's own
    // settings stay untouched.
    const auto gnome_environment = home.environment(
        {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME={home}/gnome", "XDG_CURRENT_DESKTOP=GNOME"});
    Peers::CapturedRunOptions options;
    options.environment = gnome_environment;
    // gsettings parses values as GVariant text, so the strings carry their own single quotes
    // inside the argument.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"mode", "'auto'"},
                                     {"autoconfig-url", "'file://" + file.string() + "'"}}) {
        ASSERT_EQ(Peers::run_captured(
                      {"/usr/bin/gsettings", "set", "org.gnome.system.proxy", key, value}, options)
                      .exit_code,
                  0);
    }
    // The host is not localhost because GNOME's default ignore list contains it, and the script
    // would then not be asked.
    const auto gnome = ask_proxy(Variant::shipped, std::string("https://") + kUnifiedHost + "/",
                                 gnome_environment);
    EXPECT_EQ(gnome.out, want);
    EXPECT_EQ(gnome.err, "");
}

// HTTPS against the system's trust store, which holds the test authority in a
// mount namespace of this test's own.
class PacOverHttps : public ::testing::Test {
protected:
    // The private mounts must be entered before the bind, or it would replace the trust store for
    // the whole system. An empty reason means success; where either step is not permitted, the
    // test is skipped and not failed.
    void SetUp() override {
        if (const auto why = Tesselink::Testing::enter_private_mounts(); !why.empty()) {
            GTEST_SKIP() << "no private trust store: " << why;
        }
        const auto bundle = files_.path() / "ca-certificates.crt";
        ASSERT_TRUE(write_file(bundle, authority_.pem()));
        // The bind hides the system's own bundle, so the test authority is the only one in that
        // file.
        if (::mount(bundle.c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND,
                    nullptr) != 0) {
            GTEST_SKIP() << "cannot bind the test bundle over the system's";
        }
    }
    Tesselink::Testing::TempDir files_{"resolver-trust"};
    // The same authority is written to the bundle and issues the certificates in the test; a
    // second call to authority() would make one that the bundle does not hold.
    TestCertificate authority_ = TestCertificate::authority("Tesselink test authority");
};

TEST_F(PacOverHttps, EvaluatesOnlyWithAVerifiedCertificateForTheHost) {
    const std::string script = script_returning("\"HTTPS verified:443\"");
    struct Case {
        const char* name;
        TestCertificate certificate;
        Expectation want;
    };
    // Each refused case breaks one condition only: the self-signed certificate has the right name
    // but no known issuer, and the other one has the known issuer but a different name.
    std::vector<Case> cases;
    cases.push_back({"issued by the test authority",
                     TestCertificate::issued_by(authority_, "DNS:localhost"),
                     {0, proxy_reply({"https://verified:443"})}});
    cases.push_back(
        {"unknown authority", TestCertificate::self_signed("DNS:localhost"), kUnavailable});
    cases.push_back({"wrong host name", TestCertificate::issued_by(authority_, "DNS:other.test"),
                     kUnavailable});
    const ResolverHome home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServiceOnce service(c.certificate, http_answer("200 OK", script));
        const auto result = ask_with_script(
            home, "https://localhost:" + std::to_string(service.port()) + "/proxy.pac");
        expect(result, c.want);
    }
}

TEST(PacScript, AScriptThatNeverEndsIsStoppedByTheCpuLimit) {
    const ResolverHome home;
    ASSERT_TRUE(write_file(home.path() / "loop.pac",
                           "function FindProxyForURL(url, host) { while (true) {} }\n"));
    const auto result = ask_with_script(home, "file://" + (home.path() / "loop.pac").string());
    EXPECT_EQ(result.run.out, "");
    // The value -1 goes with an end by signal, where there is no exit code. No reply may have been
    // written before that.
    EXPECT_EQ(result.run.exit_code, -1);
    // At the hard limit, which equals the soft one, the kernel sends SIGKILL.
    EXPECT_TRUE(result.run.signal == SIGKILL || result.run.signal == SIGXCPU) << result.run.signal;
}

}  // namespace
}  // namespace Tesselink::Linux::Resolver
