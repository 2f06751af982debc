#include "speech/online/online_request_document.h"

#include <stdexcept>

#include "common/random_uuid.h"
#include "common/unicode_space.h"
#include "common/utf8.h"
#include "speech/online/handshake_cipher.h"

namespace Tesselink::Linux::Asr {
namespace {

using nlohmann::json;

constexpr const char* kEmptyCommonMembers[] = {
    "m2",   "mid",   "os",    "os_version", "android_id",   "oaid",        "idfa",
    "idfv", "brand", "maker", "model",      "package_name", "member_type",
};

json common_object(const NativePreparationSnapshot& snapshot) {
    json common = json::object();
    for (const char* name : kEmptyCommonMembers) common[name] = "";
    common["channel"] = "17800001";
    common["cia"] = "cobalt";
    common["mem"] = "cobalt";
    common["product"] = kOnlineProduct;
    common["client_version"] = snapshot.client_version;
    common["client_code"] = client_build_number(snapshot.client_version);
    common["plugin_ver"] = 1;
    common["plugin_name"] = snapshot.client_name;
    common["func_info"] = json{{"scene", "input"}, {"list", json::array()}};
    json device = json::parse(snapshot.device_description);
    if (!device.is_object()) throw std::invalid_argument(std::string(kMetadataRequiredError));
    for (auto& [name, value] : device.items()) common[name] = std::move(value);
    common["cookie"] = Storage::encode_utf8(snapshot.account_cookie_header);
    common["product"] = kOnlineProduct;
    return common;
}

// The last path component of the target application, "\" taken as "/" too.
std::string host_application(std::u16string_view target) {
    std::string name = Storage::encode_utf8(Tesselink::Asr::trim_unicode_space(target));
    for (char& c : name)
        if (c == '\\') c = '/';
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name == "." || name == "..") return {};
    return name;
}

json input_object(const NativePreparedSpeechSession& session, const std::string& account) {
    json input = json::object();
    input["business"] = kOnlineProduct;
    input["asr_model"] = Storage::encode_utf8(session.vendor_tag);
    input["src"] = Storage::encode_utf8(session.dialect);
    input["dst"] = "zh";
    input["audio_format"] = "pcm";
    input["disable_translate"] = true;
    input["disable_tts"] = true;
    input["member_verify_type"] = 0;
    input["enable_twice_reco"] = true;
    input["func"] = "input";
    input["extra"] = json{{"ptt", "0"}};
    input["enable_asr_rewrite"] = false;
    if (!account.empty()) input["user_id"] = account;
    if (std::string host = host_application(session.target_app_id); !host.empty())
        input["host_app"] = std::move(host);
    input["enable_asr_rewrite3"] = !session.skills.empty();
    if (!session.skills.empty()) {
        input["skill_names"] = utf8_string_array(session.skills);
        if (!session.skills_app_name.empty())
            input["scene_app_name"] = Storage::encode_utf8(session.skills_app_name);
    }
    if (!session.hotwords.empty()) input["asr_hotword"] = utf8_string_array(session.hotwords);
    if (!session.voice_context.empty()) input["context"] = session.voice_context;
    return input;
}

}  // namespace

std::string random_uuid() {
    return random_uuid_hyphenated(kernel_random_bytes());
}

json utf8_string_array(const std::vector<std::u16string>& texts) {
    json array = json::array();
    for (const std::u16string& text : texts) array.push_back(Storage::encode_utf8(text));
    return array;
}

OnlineRequestDocument online_request_json(const NativePreparedSpeechSession& session,
                                          std::string uuid, std::int64_t timestamp_ms) {
    if (!session.snapshot || uuid.empty())
        throw std::invalid_argument(std::string(kPreparationRequiredError));
    const NativePreparationSnapshot& snapshot = *session.snapshot;
    const std::string account = Storage::encode_utf8(snapshot.account_key);
    json document = json::object();
    document["product"] = kOnlineProduct;
    document["zid"] = account;
    document["uuid"] = std::move(uuid);
    document["timestamp"] = timestamp_ms;
    document["session"] = "";
    document["common"] = common_object(snapshot);
    document["input"] = input_object(session, account);
    OnlineRequestDocument result;
    result.text = document.dump(-1, ' ', false, json::error_handler_t::strict);
    result.rewrite_requested = !session.skills.empty();
    return result;
}

}  // namespace Tesselink::Linux::Asr
