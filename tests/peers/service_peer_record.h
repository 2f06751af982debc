#pragma once

// The record stream of the service-program double, written by the program and read
// by the library: the line "ready PATH\n" once listening, then one record per
// message received, "message NANOSECONDS LENGTH\n", the LENGTH bytes and "\n".
// NANOSECONDS is the monotonic clock when the message's stream ended.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Tesselink::Peers::ServicePeerRecord {

inline constexpr std::string_view kReady = "ready ";
inline constexpr std::string_view kMessage = "message ";

[[nodiscard]] inline std::string message_record(std::int64_t nanoseconds, std::string_view bytes) {
    std::string record(kMessage);
    record += std::to_string(nanoseconds);
    record += ' ';
    record += std::to_string(bytes.size());
    record += '\n';
    record += bytes;
    record += '\n';
    return record;
}

struct Message {
    std::int64_t nanoseconds = 0;
    std::string bytes;
};

// Takes the first whole message record off the front of `stream`; none while it is
// incomplete or when the front is not a message record (then `bad` is set).
[[nodiscard]] inline std::optional<Message> take_message(std::string& stream, bool& bad) {
    const auto end_of_line = stream.find('\n');
    if (end_of_line == std::string::npos) return std::nullopt;
    const std::string_view line(stream.data(), end_of_line);
    bad = true;
    if (!line.starts_with(kMessage)) return std::nullopt;
    const auto fields = line.substr(kMessage.size());
    const auto space = fields.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    Message message;
    std::uint64_t length = 0;
    const auto time = fields.substr(0, space);
    const auto size = fields.substr(space + 1);
    if (std::from_chars(time.data(), time.data() + time.size(), message.nanoseconds).ptr !=
            time.data() + time.size() ||
        std::from_chars(size.data(), size.data() + size.size(), length).ptr !=
            size.data() + size.size())
        return std::nullopt;
    bad = false;
    const std::uint64_t body = static_cast<std::uint64_t>(end_of_line) + 1;
    if (stream.size() < body + length + 1) return std::nullopt;
    if (stream[body + length] != '\n') {
        bad = true;
        return std::nullopt;
    }
    message.bytes = stream.substr(body, length);
    stream.erase(0, body + length + 1);
    return message;
}

}  // namespace Tesselink::Peers::ServicePeerRecord
