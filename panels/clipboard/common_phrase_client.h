#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tesselink::Linux {

// One phrase of a common-phrase listing.
struct CommonPhrase {
    std::string id;       // never empty in a listing
    std::string content;  // never empty, valid UTF-8
    std::int64_t revision = 0;
    std::string tag;
    std::string input_code;
    std::string group_id;
    std::string code_mode;  // "automatic", "manual" or "cleared"
    friend bool operator==(const CommonPhrase&, const CommonPhrase&) = default;
};

struct PhraseGroup {
    std::string id;  // never empty
    std::string name;
    friend bool operator==(const PhraseGroup&, const PhraseGroup&) = default;
};

namespace CommonPhraseWire {
inline constexpr std::size_t kMaxRequest = 524288;
inline constexpr std::size_t kMaxReply = 2097152;
inline constexpr std::size_t kMaxPath = 107;
inline constexpr int kMaxDepth = 64;
inline constexpr std::chrono::milliseconds kDeadline{1500};
inline constexpr std::string_view kImagePlaceholder = "[图片]";
}  // namespace CommonPhraseWire

// Absent means continue; false or a throw means stop.
using PhraseKeepGoing = std::function<bool()>;

// Waits until `fd` is ready for `events` (poll flags), in 20 ms steps so that a
// keep_going turning false is seen promptly. False at the deadline or when told to stop.
[[nodiscard]] bool wait_socket_ready(int fd, short events,
                                     std::chrono::steady_clock::time_point deadline,
                                     const PhraseKeepGoing& keep_going);

// One request line to the service at `path` and its reply line, both without the line
// feed, on a fresh connection to a peer of our own uid. Empty on any failure.
[[nodiscard]] std::string socket_round_trip(const std::string& path, std::string_view request,
                                            const PhraseKeepGoing& keep_going);

// The reply object of a line, or null when it is not one, or nests 64 deep.
[[nodiscard]] nlohmann::json parse_reply_line(std::string_view line);

[[nodiscard]] bool reply_ok(const nlohmann::json& value);
[[nodiscard]] std::string string_member(const nlohmann::json& value, std::string_view name);
[[nodiscard]] std::int64_t integer_member(const nlohmann::json& value, std::string_view name,
                                          std::int64_t fallback);

// Up to three first letters of the pinyin of the Han characters of `text`; empty when
// a Han character has no reading here.
[[nodiscard]] std::string automatic_input_code(std::u16string_view text);

// The editor's five strings as one compact JSON array, to notice edits.
[[nodiscard]] std::string make_edit_signature(std::string_view content, std::string_view label,
                                              std::string_view input_code, std::string_view group,
                                              std::string_view code_mode);

// 32 lower-case hex digits of 16 random bytes; empty when the kernel gives none.
[[nodiscard]] std::string new_request_id();

}  // namespace Tesselink::Linux
