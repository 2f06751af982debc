#include "panels/clipboard/common_phrase_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "panels/clipboard/pinyin_reading_table.h"

namespace Tesselink::Linux {
namespace {

bool ask(const PhraseKeepGoing& keep_going) {
    if (!keep_going) return true;
    try {
        return keep_going();
    } catch (...) {
        return false;
    }
}

class Socket {
public:
    Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_;
};

bool connect_to(int fd, const std::string& path, std::chrono::steady_clock::time_point deadline,
                const PhraseKeepGoing& keep_going) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINPROGRESS) return false;
    if (!wait_socket_ready(fd, POLLOUT, deadline, keep_going)) return false;
    int error = -1;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool peer_is_us(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           length == sizeof credentials && credentials.uid == ::geteuid();
}

bool is_han(char32_t c) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range kRanges[] = {
        {0x2E80, 0x2E99},   {0x2E9B, 0x2EF3},   {0x2F00, 0x2FD5},   {0x3005, 0x3005},
        {0x3007, 0x3007},   {0x3021, 0x3029},   {0x3038, 0x303B},   {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},   {0xF900, 0xFA6D},   {0xFA70, 0xFAD9},   {0x16FE2, 0x16FE3},
        {0x16FF0, 0x16FF6}, {0x20000, 0x2A6DF}, {0x2A700, 0x2B81D}, {0x2B820, 0x2CEAD},
        {0x2CEB0, 0x2EBE0}, {0x2EBF0, 0x2EE5D}, {0x2F800, 0x2FA1D}, {0x30000, 0x3134A},
        {0x31350, 0x33479},
    };
    const auto* it = std::lower_bound(std::begin(kRanges), std::end(kRanges), c,
                                      [](const Range& r, char32_t v) { return r.last < v; });
    return it != std::end(kRanges) && it->first <= c;
}

}  // namespace

bool wait_socket_ready(int fd, short events, std::chrono::steady_clock::time_point deadline,
                       const PhraseKeepGoing& keep_going) {
    for (;;) {
        if (!ask(keep_going)) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pollfd entry{fd, events, 0};
        const int count = ::poll(&entry, 1, 20);
        if (count > 0) return true;
        if (count < 0 && errno != EINTR) return false;
    }
}

std::string socket_round_trip(const std::string& path, std::string_view request,
                              const PhraseKeepGoing& keep_going) {
    if (path.empty() || path.size() > CommonPhraseWire::kMaxPath ||
        path.find('\0') != std::string::npos || request.size() > CommonPhraseWire::kMaxRequest) {
        return {};
    }
    Socket socket;
    if (socket.fd() < 0) return {};
    const auto deadline = std::chrono::steady_clock::now() + CommonPhraseWire::kDeadline;
    if (!connect_to(socket.fd(), path, deadline, keep_going)) return {};
    if (!peer_is_us(socket.fd())) return {};

    std::string out(request);
    out.push_back('\n');
    std::size_t sent = 0;
    while (sent < out.size()) {
        if (!ask(keep_going)) break;
        const ssize_t n = ::send(socket.fd(), out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return {};
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_socket_ready(socket.fd(), POLLOUT, deadline, keep_going)) return {};
        } else {
            return {};
        }
    }

    std::string buffer;
    char block[8192];
    for (;;) {
        if (!ask(keep_going)) return {};
        if (const auto end = buffer.find('\n'); end != std::string::npos) {
            buffer.resize(end);
            return buffer;
        }
        const ssize_t n = ::recv(socket.fd(), block, sizeof block, MSG_DONTWAIT);
        if (n > 0) {
            if (buffer.size() + static_cast<std::size_t>(n) > CommonPhraseWire::kMaxReply)
                return {};
            buffer.append(block, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return {};
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_socket_ready(socket.fd(), POLLIN, deadline, keep_going)) return {};
        } else {
            return {};
        }
    }
}

nlohmann::json parse_reply_line(std::string_view line) {
    if (line.size() > CommonPhraseWire::kMaxReply) return nullptr;
    bool rejected = false;
    const nlohmann::json::parser_callback_t depth_check =
        [&rejected](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth >= CommonPhraseWire::kMaxDepth) rejected = true;
            return !rejected;
        };
    nlohmann::json value = nlohmann::json::parse(line, depth_check, false);
    if (rejected || value.is_discarded() || !value.is_object()) return nullptr;
    return value;
}

bool reply_ok(const nlohmann::json& value) {
    if (!value.is_object()) return false;
    const auto it = value.find("ok");
    return it != value.end() && it->is_boolean() && it->get<bool>();
}

std::string string_member(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) return {};
    const auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::int64_t integer_member(const nlohmann::json& value, std::string_view name,
                            std::int64_t fallback) {
    if (!value.is_object()) return fallback;
    const auto it = value.find(name);
    if (it == value.end()) return fallback;
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(INT64_MAX) ? fallback : static_cast<std::int64_t>(v);
    }
    return fallback;
}

std::string automatic_input_code(std::u16string_view text) {
    std::string code;
    for (std::size_t i = 0; i < text.size() && code.size() < 3; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (!is_han(c)) continue;
        const std::string_view syllable = PinyinReadingTable::syllable_of(c);
        if (syllable.empty()) return {};
        code.push_back(syllable.front());
    }
    return code;
}

std::string make_edit_signature(std::string_view content, std::string_view label,
                                std::string_view input_code, std::string_view group,
                                std::string_view code_mode) {
    const nlohmann::json fields = {content, label, input_code, group, code_mode};
    return fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string new_request_id() {
    unsigned char bytes[16];
    std::size_t have = 0;
    while (have < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        have += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char b : bytes) {
        id.push_back(kHex[b >> 4]);
        id.push_back(kHex[b & 15]);
    }
    return id;
}

}  // namespace Tesselink::Linux
