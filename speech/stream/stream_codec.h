#pragma once

// The speech stream's two directions: the request frame the speech program writes to
// the fcitx5 side, and the reply line that side writes back. Every function is pure
// and never throws for bad input; an empty result is the only failure signal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Tesselink::Linux::NativeAsr {

enum class StreamOp : std::int32_t {
    begin = 0,
    voice_context = 1,
    update = 2,
    end = 3,
    heartbeat = 4,
    finish = 5,
    cancel = 6,
    close = 7,
};

struct StreamRequest {
    StreamOp op = StreamOp::begin;
    std::u16string session;     // 1 to 128 units
    std::u16string request_id;  // 1 to 128 units
    bool remote_voice = false;
    bool observe_corrections = false;
    bool include_non_voice = false;
    bool capsule_preview = false;  // begin only
    std::u16string context_scope;  // at most 128 units on begin and voice_context
    std::u16string text;
    std::int32_t confirmed_length = 0;
    bool keep_active = false;
    std::u16string learning_raw;
    bool learning_final = false;
    std::int32_t learning_stage = 0;

    friend bool operator==(const StreamRequest&, const StreamRequest&) = default;
};

struct StreamReply {
    bool ok = false;
    std::u16string request_id;
    std::string raw_json = "{}";  // the reply object as it arrived, UTF-8, no LF, no BOM
    std::u16string error;
    bool has_target = false;
    std::u16string target_app_id;
    std::u16string target_app_name;
    std::u16string target_reason;
    bool editor_delivered = false;
    std::u16string clipboard_text;
    bool end_requested = false;
    bool write_receipt_unknown = false;  // set only by the client; never on the wire

    friend bool operator==(const StreamReply&, const StreamReply&) = default;
};

inline constexpr std::u16string_view kStreamPrefix = u"ASR_STREAM:";
// Longest request JSON, in UTF-16 units; with the prefix the text is 262144 bytes.
inline constexpr std::uint64_t kMaxRequestJsonUnits = 0x1FFF5;
inline constexpr std::uint64_t kMaxFrameTextBytes = 0x40000;
// Longest reply line before its line feed, in bytes.
inline constexpr std::uint64_t kMaxReplyBytes = 0x100000;
inline constexpr std::uint64_t kMaxIdUnits = 128;

// The wire name of an operation; empty for a value outside the eight.
[[nodiscard]] std::string_view stream_op_name(StreamOp op);

// The whole frame (4-byte little-endian length, then UTF-16LE text), or empty.
[[nodiscard]] std::string encode_stream_request(const StreamRequest& request);
// The JSON text of a request, without the "ASR_STREAM:" prefix.
[[nodiscard]] std::optional<StreamRequest> decode_stream_request(std::u16string_view json);
[[nodiscard]] std::optional<StreamRequest> decode_stream_frame(std::string_view frame);
// decode_stream_request through the general JSON reader alone. decode_stream_request
// reads plain requests a quicker way, which must agree with it; for tests and fuzzing.
[[nodiscard]] std::optional<StreamRequest> decode_stream_request_generally(
    std::u16string_view json);

// A parsed reply object (hex form) that carries a boolean "ok" and a proper request id
// and whose known members have their kinds.
[[nodiscard]] bool validate_stream_reply(const nlohmann::json& value);
// One line, its final line feed included.
[[nodiscard]] std::optional<StreamReply> decode_stream_reply(std::string_view line);
// decode_stream_reply through the general JSON reader alone, which its quicker reading
// of plain replies must agree with; for tests and fuzzing.
[[nodiscard]] std::optional<StreamReply> decode_stream_reply_generally(std::string_view line);

// The serving side's writer: one line ending in a line feed, or empty. Members of
// raw_json the record does not know are carried along, on one line.
[[nodiscard]] std::string encode_stream_reply(const StreamReply& reply);

}  // namespace Tesselink::Linux::NativeAsr
