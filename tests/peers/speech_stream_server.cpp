/*
 * Answers speech stream requests on a Unix socket as a script file dictates, one connection at a
 * time and one request per connection. serve_speech_stream loads the rules, opens the socket and
 * loops; serve_connection reads a length-prefixed frame, logs it on standard output, picks a rule
 * and sends the reply that reply_line builds from it. The rules live as long as the server and
 * remember whether they were used, so the answer depends on the order of earlier requests. End of
 * input on standard input stops the server, even during a delayed answer.
 */
#include "tests/peers/speech_stream_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json_values.h"
#include "common/runtime_endpoint.h"
#include "common/utf8.h"
#include "speech/stream/stream_codec.h"

namespace Tesselink::Peers {

namespace {

using Linux::NativeAsr::StreamReply;
using Linux::NativeAsr::StreamRequest;

// Limits each single wait for data, not the whole frame: the time starts anew whenever some bytes
// have arrived.
constexpr int kFrameReadTimeoutMs = 10000;

// One script line: the operation it answers, or "*", and its percent-decoded fields. `used` is set
// when pick_rule first hands the rule out and is not cleared again.
struct Rule {
    std::string op;
    std::map<std::string, std::string> fields;
    bool used = false;
};

// One line on standard output, written whole by one call: the tests read these, and
// a request line carries the whole text.
void say(std::string line) {
    line += '\n';
    // The write below bypasses stdio, so text still in its buffer must go out first to keep the
    // lines in order.
    std::fflush(stdout);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Lets script values hold spaces and '#', which would otherwise split or cut the line:
// "no%20speech%23" gives "no speech#". A '%' without two hex digits after it stays as it is, so
// "5%" and "%zz" come out unchanged.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = Asr::JsonValues::hex_digit_value(text[i + 1]);
            const int low = Asr::JsonValues::hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Appends the bytes with white space, controls, DEL and '%' as %XX. Request texts run
// to a quarter of a megabyte, so runs that need no escape are appended whole.
void append_percent_encoded(std::string& out, std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Bytes from 0x80 up are not escaped, so UTF-8 text stays readable in the log. With these
    // escapes a logged value holds no space or newline and ends at the next space.
    const auto escaped = [](unsigned char byte) {
        return byte <= 0x20 || byte == '%' || byte == 0x7F;
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t run = i;
        while (run < bytes.size() && !escaped(static_cast<unsigned char>(bytes[run]))) ++run;
        out.append(bytes, i, run - i);
        if (run == bytes.size()) break;
        const auto byte = static_cast<unsigned char>(bytes[run]);
        // For example, a space (0x20) becomes '%', '2', '0', and "a b%" is logged as "a%20b%25".
        // The array has no terminator, hence the explicit length.
        const char code[3] = {'%', kDigits[byte >> 4], kDigits[byte & 0xF]};
        out.append(code, 3);
        i = run + 1;
    }
}

// Reads one rule per line, such as "* delay_ms=50 error=no%20speech". None when the file cannot be
// opened or a word after the operation has no '='. An empty script is valid and gives every
// request the plain ok reply.
std::optional<std::vector<Rule>> read_script(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::vector<Rule> rules;
    std::string line;
    while (std::getline(in, line)) {
        // Cut before the words are split and decoded, so a '#' inside a value has to be written as
        // %23.
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream words(line);
        Rule rule;
        if (!(words >> rule.op)) {
            continue;
        }
        std::string word;
        while (words >> word) {
            const std::size_t equals = word.find('=');
            if (equals == std::string::npos) {
                return std::nullopt;
            }
            // The first '=' splits the word, so a value may contain more of them. When a name is
            // repeated on a line, the last value wins.
            rule.fields[word.substr(0, equals)] = percent_decode(word.substr(equals + 1));
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

// Hands out the rules for an operation in script order, then keeps repeating the last one. With
// two rules, ok=0 then ok=1, requests get 0, 1, 1 and so on. The pointer refers into `rules`, so
// the vector must not grow while it is in use.
Rule* pick_rule(std::vector<Rule>& rules, std::string_view op) {
    for (const std::string_view wanted : {op, std::string_view("*")}) {
        Rule* last = nullptr;
        for (Rule& rule : rules) {
            if (rule.op != wanted) {
                continue;
            }
            last = &rule;
            if (!rule.used) {
                rule.used = true;
                return &rule;
            }
        }
        // Returning here keeps "*" for operations that no rule names; used-up rules do not fall
        // through to it.
        if (last) {
            return last;
        }
    }
    return nullptr;
}

std::u16string utf16(const std::string& text) {
    return Storage::decode_utf8_lossy(text, false);
}

// Builds one reply for `request_id`; without a rule it is a bare success. Fields of StreamReply
// are set directly, while the others are collected as JSON text in raw_json. An empty result makes
// serve_connection report "bad-rule".
std::string reply_line(const Rule* rule, const std::u16string& request_id) {
    StreamReply reply;
    reply.ok = true;
    reply.request_id = request_id;
    if (rule == nullptr) {
        return Linux::NativeAsr::encode_stream_reply(reply);
    }
    const auto& f = rule->fields;
    const auto flag = [&f](const char* name) {
        const auto it = f.find(name);
        return it != f.end() && it->second == "1";
    };
    const auto text = [&f](const char* name) {
        const auto it = f.find(name);
        return it == f.end() ? std::u16string() : utf16(it->second);
    };
    // ok stays true unless the script names it; then any value other than "1" means false.
    if (f.contains("ok")) {
        reply.ok = flag("ok");
    }
    reply.has_target = flag("has_target");
    reply.editor_delivered = flag("editor_delivered");
    reply.end_requested = flag("end_requested");
    reply.clipboard_text = text("clipboard_text");
    reply.target_app_id = text("target_app_id");
    reply.target_app_name = text("target_app_name");
    reply.target_reason = text("target_reason");
    reply.error = text("error");

    // Members enter this object only when the script names them, so a test can tell an absent
    // member from one that is false.
    std::string raw = "{";
    const auto add = [&raw](const std::string& name, const std::string& value) {
        // A size above 1 means that something follows the opening brace, so a comma is due.
        raw += raw.size() > 1 ? "," : "";
        raw += "\"" + name + "\":" + value;
    };
    for (const char* name : {"defer_delivery", "correction_available"}) {
        if (f.contains(name)) {
            add(name, flag(name) ? "true" : "false");
        }
    }
    for (const char* name : {"has_input_focus", "input_focus_known"}) {
        if (const auto it = f.find(name); it != f.end()) {
            // Values other than "1" and "0" go out as JSON strings, which lets a script send the
            // wrong type: has_input_focus=maybe yields "maybe" in quotes.
            add(name, it->second == "1"   ? "true"
                      : it->second == "0" ? "false"
                                          : Asr::JsonValues::quote(utf16(it->second)));
        }
    }
    if (f.contains("correction_reason")) {
        add("correction_reason", Asr::JsonValues::quote(text("correction_reason")));
    }
    if (const auto it = f.find("scene"); it != f.end()) {
        // Inserted without quoting, so the script supplies ready JSON here, with any spaces
        // written as %20.
        add("scene", it->second);
    }
    raw += "}";
    reply.raw_json = raw;
    return Linux::NativeAsr::encode_stream_reply(reply);
}

// A count from the script; 0 when it is not one.
int count_of(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a positive number that fits an int: "12" gives 12, while "12x", "-3"
    // and an overflowing value give 0.
    return error == std::errc() && end == text.data() + text.size() && value > 0 ? value : 0;
}

std::int64_t monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened before multiplying, so the product is computed in 64 bits: 2 s and 5
    // ns give 2000000005.
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Reads exactly `size` bytes; false on end of stream, an error or a stall. With
// `arrived` set the bytes are likely there already and are taken without a poll first.
bool read_exact(int fd, char* out, std::size_t size, bool arrived) {
    if (!arrived) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, kFrameReadTimeoutMs) <= 0) {
            return false;
        }
    }
    std::size_t done = 0;
    while (done < size) {
        // MSG_DONTWAIT keeps recv from blocking, so waiting happens in poll, where the timeout
        // applies.
        const ssize_t n = ::recv(fd, out + done, size - done, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, kFrameReadTimeoutMs) <= 0) {
                return false;
            }
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void send_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; the SIGPIPE raised
        // otherwise would by default end the server.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the client gave up; nothing to report
        }
        done += static_cast<std::size_t>(n);
    }
}

// Waits before answering; false when the client hung up or standard input closed
// meanwhile, so that a client that gave up does not hold up the next connection.
bool delay_answer(int fd, int timeout_ms) {
    // A fixed deadline, so that early wake-ups do not lengthen the delay. A timeout of 0, which
    // count_of gives for a bad number, returns true at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        // POLLRDHUP also reports a client that has shut down only its sending side, so such a
        // client counts as gone.
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {fd, POLLRDHUP, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            return false;
        }
        if ((fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            return false;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
            char byte = 0;
            // A byte on standard input is swallowed and the wait goes on. At end of input the
            // answer is dropped, and the main loop then sees the same end and stops.
            if (::read(STDIN_FILENO, &byte, 1) <= 0) {
                return false;
            }
        }
    }
}

// Handles one request; the caller closes `fd` on every path. The request is logged before any
// delay, so a test can see it arrive while the answer is still held back. Bad frames return before
// pick_rule and use up no rule.
void serve_connection(int fd, std::vector<Rule>& rules) {
    char header[4];
    if (!read_exact(fd, header, sizeof header, false)) {
        say("bad-frame");
        return;
    }
    std::uint64_t length = 0;
    for (int i = 0; i < 4; ++i) {
        // The length is little-endian: bytes 05 01 00 00 mean 5 + 256 = 261. The cast to unsigned
        // char keeps bytes from 0x80 up from being sign-extended.
        length |= std::uint64_t{static_cast<unsigned char>(header[i])} << (8 * i);
    }
    // Checked before the buffer is resized, so a wild length cannot force a huge allocation.
    if (length > Linux::NativeAsr::kMaxFrameTextBytes) {
        say("bad-frame");
        return;
    }
    std::string frame(header, sizeof header);
    // The header stays in front, because the decoder takes the frame together with its length.
    frame.resize(4 + length);
    if (!read_exact(fd, frame.data() + 4, length, true)) {
        say("bad-frame");
        return;
    }
    const std::optional<StreamRequest> request = Linux::NativeAsr::decode_stream_frame(frame);
    if (!request) {
        say("bad-frame");
        return;
    }
    const std::string op(Linux::NativeAsr::stream_op_name(request->op));
    const std::string text = Storage::encode_utf8(request->text);
    std::string logged;
    logged.reserve(64 + 3 * (request->session.size() + request->request_id.size()) + text.size());
    logged += "request ";
    logged += op;
    logged += " session=";
    append_percent_encoded(logged, Storage::encode_utf8(request->session));
    logged += " id=";
    append_percent_encoded(logged, Storage::encode_utf8(request->request_id));
    logged += " text=";
    append_percent_encoded(logged, text);
    logged += " mono_ns=";
    logged += std::to_string(monotonic_ns());
    say(std::move(logged));

    const Rule* rule = pick_rule(rules, op);
    const auto field = [rule](const char* name) -> std::string {
        if (rule == nullptr) {
            return {};
        }
        const auto it = rule->fields.find(name);
        return it == rule->fields.end() ? std::string() : it->second;
    };
    // The delay comes before the test for "close", so a rule with both hangs up only after
    // waiting.
    if (const std::string delay = field("delay_ms"); !delay.empty()) {
        if (!delay_answer(fd, count_of(delay))) {
            say("abandoned");
            return;
        }
    }
    if (field("close") == "1") {
        return;
    }
    std::string out;
    // Replies for other requests go ahead of the real one: foreign=2 sends the ids "foreign-0" and
    // "foreign-1" first.
    if (const std::string foreign = field("foreign"); !foreign.empty()) {
        for (int i = 0; i < count_of(foreign); ++i) {
            out += reply_line(nullptr, u"foreign-" + utf16(std::to_string(i)));
        }
    }
    if (field("invalid") == "1") {
        // A line whose "ok" is a string instead of a boolean, also sent ahead of the real reply.
        out += "{\"ok\":\"yes\"}\n";
    }
    std::string line = reply_line(rule, request->request_id);
    if (line.empty()) {
        say("bad-rule");
        return;
    }
    if (field("crlf") == "1") {
        // Puts the carriage return before the line's last character, its newline. The line is
        // known not to be empty here.
        line.insert(line.size() - 1, "\r");
    }
    if (field("bom") == "1") {
        // The mark precedes the real reply, not the whole output: after foreign or invalid lines
        // it stands in the middle of the stream.
        line.insert(0, "\xEF\xBB\xBF");
    }
    send_all(fd, out + line);
}

}  // namespace

// Blocks until standard input ends and then returns 0, removing the socket file. A failed setup
// returns 1 with a message on standard error.
int serve_speech_stream(const std::string& script_path) {
    std::optional<std::vector<Rule>> rules = read_script(script_path);
    if (!rules) {
        std::fprintf(stderr, "fcitx5: cannot read the speech stream script %s\n",
                     script_path.c_str());
        return 1;
    }
    const std::optional<std::string> path =
        Linux::runtime_endpoint_path("Tesselink_ASR_Stream_v1_" + std::to_string(::getuid()));
    if (!path) {
        std::fprintf(stderr, "fcitx5: no runtime endpoint path (XDG_RUNTIME_DIR unusable)\n");
        return 1;
    }
    sockaddr_un address{};
    // The path must be shorter than sun_path: the zeroed address then supplies the terminating
    // null after the memcpy.
    if (path->size() >= sizeof address.sun_path || !Linux::remove_stale_socket(*path)) {
        std::fprintf(stderr, "fcitx5: cannot use the speech stream socket %s\n", path->c_str());
        return 1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path->data(), path->size());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // chmod comes before listen because a socket that is only bound refuses connections, so no
    // client gets in before the mode is 0600. Up to the backlog, clients wait here while another
    // is served.
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path->c_str(), 0600) != 0 || ::listen(listener, 16) != 0) {
        std::fprintf(stderr, "fcitx5: cannot listen on %s: %s\n", path->c_str(),
                     std::strerror(errno));
        return 1;
    }
    // Printed only once connections are accepted, so a test may connect as soon as it reads this
    // line.
    say("listening");
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Standard input is looked at before the listener, so its end wins over a client waiting
        // at the same moment. Bytes that do arrive are discarded.
        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            char byte = 0;
            if (::read(STDIN_FILENO, &byte, 1) <= 0) {
                break;
            }
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept is passed over and the loop goes on with the next client.
            if (connection >= 0) {
                serve_connection(connection, *rules);
                ::close(connection);
            }
        }
    }
    ::close(listener);
    ::unlink(path->c_str());
    return 0;
}

}  // namespace Tesselink::Peers
