#include "speech/online/online_result.h"

#include <limits>

#include "common/base64.h"
#include "common/json_values.h"
#include "common/utf8.h"

namespace Tesselink::Linux::Asr {
namespace {

namespace Json = Tesselink::Asr::JsonValues;

constexpr std::u16string_view kResultTypeRewrite = u"rewrite";
constexpr std::u16string_view kResultTypeText = u"text";
constexpr std::u16string_view kContentTypeSource = u"src";
constexpr std::u16string_view kContentTypeAll = u"all";

std::optional<std::int32_t> int32_of(const nlohmann::json& value) {
    constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
    const std::int64_t number = Json::integer_value(value, kNone);
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(number);
}

std::optional<std::u16string> text_of(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return Json::units_of_hex(value.get_ref<const std::string&>());
}

bool is_true(const nlohmann::json& value) {
    return value.is_boolean() && value.get<bool>();
}

void read_segment(OnlineResult& result, const nlohmann::json& segment) {
    OnlineSegment& out = result.segment;
    out.index = int32_of(member_or_null(segment, "seg_index")).value_or(0);
    out.rewrite = result.result_type == kResultTypeRewrite;
    out.end = is_true(member_or_null(segment, "seg_end"));
    const std::u16string content_type =
        text_of(member_or_null(segment, "content_type")).value_or(u"");
    std::optional<std::u16string> content = text_of(member_or_null(segment, "content"));
    std::optional<std::u16string> rewritten = text_of(member_or_null(segment, "rewrite_content"));
    std::optional<std::u16string> polished = text_of(member_or_null(segment, "all_text_polished"));

    if (polished && !polished->empty()) {
        out.polished = std::move(*polished);
        result.has_segment = true;
    } else if (out.rewrite) {
        if (rewritten && !rewritten->empty()) {
            out.text = std::move(rewritten);
        } else {
            out.text = std::move(content);
        }
        result.has_segment = true;
    } else if (result.result_type == kResultTypeText &&
               (content_type == kContentTypeSource || content_type == kContentTypeAll)) {
        out.text = std::move(content);
        result.has_segment = true;
    }
}

}  // namespace

std::string audio_frame_json(const std::uint8_t* audio, std::size_t bytes, unsigned status) {
    if (bytes > kMaxAudioFrameBytes || status > kAudioStatusEnd || bytes % 2 != 0 ||
        (status == kAudioStatusEnd && bytes != 0) || (bytes != 0 && audio == nullptr))
        return {};
    const std::string base64 =
        bytes == 0 ? std::string()
                   : base64_encode(std::string_view(reinterpret_cast<const char*>(audio), bytes));
    std::string text;
    text.reserve(base64.size() + 23);
    text += R"({"audio":")";
    text += base64;
    text += R"(","status":)";
    text.push_back(static_cast<char>('0' + status));
    text.push_back('}');
    return text;
}

const nlohmann::json& member_or_null(const nlohmann::json& value, std::string_view ascii_name) {
    static const nlohmann::json null_value;
    if (!value.is_object()) return null_value;
    const auto found = value.find(Json::key(ascii_name));
    return found == value.end() ? null_value : *found;
}

OnlineResult read_online_result(const char16_t* units, std::size_t count) {
    OnlineResult result;
    if (units == nullptr || count == 0) return result;
    try {
        const std::u16string text = Storage::decode_utf8_lossy(
            Storage::encode_utf8(std::u16string_view(units, count)), true);
        const std::optional<nlohmann::json> message = Json::parse_object(text, true);
        if (!message) return result;
        result.parsed = true;
        const nlohmann::json& error_code = member_or_null(*message, "err_code");
        result.has_error_code = error_code.is_number();
        result.error_code = int32_of(error_code).value_or(-1);

        const nlohmann::json& data = member_or_null(*message, "data");
        result.session_id = text_of(member_or_null(data, "session_id")).value_or(u"");
        result.result_type = text_of(member_or_null(data, "result_type")).value_or(u"");
        result.session_end = is_true(member_or_null(data, "session_end"));
        const nlohmann::json& segment = member_or_null(data, "result");
        if (segment.is_object()) {
            const nlohmann::json& polished = member_or_null(segment, "all_text_polished");
            result.has_polished = segment.contains(Json::key("all_text_polished"));
            result.polished_is_text = polished.is_string();
        }
        read_segment(result, segment);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return OnlineResult{};
    }
    return result;
}

}  // namespace Tesselink::Linux::Asr
