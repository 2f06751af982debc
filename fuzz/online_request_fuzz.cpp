#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "speech/online/online_request_document.h"

namespace {

using namespace Tesselink::Linux::Asr;
using nlohmann::json;

// The input's fields, separated by NUL bytes; missing ones are empty.
std::vector<std::string> fields_of(const std::uint8_t* data, std::size_t size, std::size_t count) {
    std::vector<std::string> fields(count);
    std::size_t field = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && field + 1 < count) {
            ++field;
        } else {
            fields[field].push_back(static_cast<char>(data[i]));
        }
    }
    return fields;
}

std::u16string units(const std::string& bytes) {
    return fuzz_units(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

// A prepared session whose device description and string members come from the input:
// the document is either refused with one of its named errors or parses back to itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> f = fields_of(data, size, 12);
    NativePreparationSnapshot snapshot;
    snapshot.device_description = f[0];
    snapshot.client_version = f[1];
    snapshot.client_name = f[2];
    snapshot.account_key = units(f[3]);
    snapshot.account_cookie_header = units(f[4]);
    NativePreparedSpeechSession session;
    session.snapshot = std::make_shared<const NativePreparationSnapshot>(std::move(snapshot));
    session.voice_context = f[5];
    session.target_app_id = units(f[6]);
    session.vendor_tag = units(f[7]);
    session.dialect = units(f[8]);
    session.skills_app_name = units(f[9]);
    if (!f[10].empty()) session.skills.push_back(units(f[10]));
    if (!f[11].empty()) session.hotwords.push_back(units(f[11]));
    try {
        const OnlineRequestDocument document = online_request_json(session, "uuid", 1);
        const json parsed = json::parse(document.text);
        if (!parsed.is_object() || parsed.dump() != document.text) std::abort();
        if (parsed["common"]["product"] != "tesselink_input") std::abort();
        if (document.rewrite_requested == session.skills.empty()) std::abort();
    } catch (const std::invalid_argument& error) {
        if (std::string_view(error.what()) != kMetadataRequiredError) std::abort();
    } catch (const json::parse_error&) {
    } catch (const json::out_of_range& error) {
        if (error.id != 406) std::abort();  // a number too large for a double
    } catch (const json::type_error& error) {
        if (error.id != 316) std::abort();  // invalid UTF-8 in a copied string
    }
    return 0;
}
