/*
 * Reads the cloud hotwords reply into typed entries and picks those that belong to the target
 * application. Reading checks the transport, the JSON, the error code and then the data, and stops
 * at the first failure, so a result has either the full list of entries or none. Selection reduces
 * the entries' application names and the target's name and program to the same key form, so that
 * plain equality decides a match.
 */
#include "speech/preparation/cloud_hotwords.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/json_values.h"
#include "common/unicode_space.h"
#include "speech/preparation/learning_ledger.h"
#include "speech/preparation/speech_skills.h"
#include "speech/preparation/speech_unicode.h"

namespace Tesselink::Asr {
namespace {

// Starts from a fresh reply, so entries read before a bad element are not returned.
CloudHotwordReply failed(CloudHotwordStatus status, double err_code = 0) {
    CloudHotwordReply reply;
    reply.status = status;
    reply.err_code = err_code;
    return reply;
}

bool non_blank(std::u16string_view text) {
    return !trim_unicode_space(text).empty();
}

}  // namespace

CloudHotwordReply parse_cloud_hotword_reply(std::size_t body_size, const char* body,
                                            std::int32_t reply_status, bool transport_failed) {
    if (reply_status != 200 || transport_failed) return failed(CloudHotwordStatus::reply_failed);
    // A null body is read as empty text, whatever size came with it.
    const std::string_view text = body ? std::string_view(body, body_size) : std::string_view();
    const std::optional<nlohmann::json> document = JsonValues::parse_object_utf8(text, false);
    if (!document) return failed(CloudHotwordStatus::not_json);
    return read_cloud_hotword_reply(*document);
}

CloudHotwordReply read_cloud_hotword_reply(const nlohmann::json& document) {
    if (!document.is_object()) return failed(CloudHotwordStatus::not_json);
    const nlohmann::json& code = member_or_null(document, "err_code");
    if (!code.is_number()) return failed(CloudHotwordStatus::bad_err_code);
    const double err_code = code.get<double>();
    // JSON may write the code as a floating number: 3.0 is accepted as 3, while 3.5, having a
    // fraction, is refused.
    if (!std::isfinite(err_code) || std::floor(err_code) != err_code)
        return failed(CloudHotwordStatus::bad_err_code);
    if (err_code != 0) {
        CloudHotwordReply reply = failed(CloudHotwordStatus::service_error, err_code);
        reply.err_msg = string_value(member_or_null(document, "err_msg"));
        return reply;
    }
    const nlohmann::json& data = member_or_null(document, "data");
    if (!data.is_array()) return failed(CloudHotwordStatus::bad_data, err_code);
    CloudHotwordReply reply;
    reply.err_code = err_code;
    reply.entries.reserve(data.size());
    for (const nlohmann::json& element : data) {
        const nlohmann::json& app = member_or_null(element, "appName");
        const nlohmann::json& type = member_or_null(element, "type");
        const nlohmann::json& hotwords = member_or_null(element, "hotwords");
        if (!element.is_object() || !app.is_string() || !type.is_string() || !hotwords.is_array())
            return failed(CloudHotwordStatus::bad_entry, err_code);
        // One word that is not a string fails the whole reply, not just its entry.
        if (!std::all_of(hotwords.begin(), hotwords.end(),
                         [](const nlohmann::json& word) { return word.is_string(); }))
            return failed(CloudHotwordStatus::bad_hotword, err_code);
        CloudHotwordEntry entry{string_value(app), string_value(type), {}};
        entry.hotwords.reserve(hotwords.size());
        for (const nlohmann::json& word : hotwords) entry.hotwords.push_back(string_value(word));
        // Counts words over all entries; a word listed twice counts twice.
        reply.word_count += entry.hotwords.size();
        reply.entries.push_back(std::move(entry));
    }
    reply.status = CloudHotwordStatus::ok;
    return reply;
}

std::u16string application_key(std::u16string_view text, const PreparationUnicode& unicode) {
    std::u16string key = unicode.fold_case(trim_unicode_space(unicode.normalize_nfkc(text)));
    // Runs after case folding, so "Editor.EXE" becomes "editor". Only one suffix goes: "a.app.exe"
    // becomes "a.app".
    if (key.size() > 3 && (key.ends_with(u".exe") || key.ends_with(u".app")))
        key.resize(key.size() - 4);
    return key;
}

std::vector<HotwordGroup> application_hotword_groups(const std::vector<CloudHotwordEntry>& entries,
                                                     std::u16string_view application_id,
                                                     std::u16string_view application_name,
                                                     const PreparationUnicode& unicode) {
    std::set<std::u16string> keys;
    if (non_blank(application_name)) keys.insert(application_key(application_name, unicode));
    if (non_blank(application_id)) {
        std::u16string program(application_id);
        // Backslashes become slashes so that one search finds the file name in both Windows and
        // POSIX paths.
        std::replace(program.begin(), program.end(), u'\\', u'/');
        const std::size_t slash = program.rfind(u'/');
        if (slash != std::u16string::npos) program.erase(0, slash + 1);
        const std::u16string key = application_key(program, unicode);
        const std::size_t dot = key.rfind(u'.');
        // "C:\Tools\Note.Pad.exe" gives the key "note.pad", so both "pad" and "note.pad" are
        // inserted. The short form lets a dotted id match an entry that names only its last part.
        keys.insert(dot == std::u16string::npos ? key : key.substr(dot + 1));
        keys.insert(key);
    }
    std::vector<HotwordGroup> groups;
    // A target with neither a usable name nor an id gets no groups.
    if (keys.empty()) return groups;
    for (const CloudHotwordEntry& entry : entries) {
        // Several entries may match; each gives its own group, in the order of the reply.
        if (!keys.contains(application_key(entry.appName, unicode))) continue;
        HotwordGroup group;
        group.enabled = true;
        group.provided = true;
        // When only the name is known there is no id to tie the group to, so it applies globally.
        group.scope = application_id.empty() ? u"global" : u"apps";
        group.apps = {std::u16string(application_id)};
        group.words = entry.hotwords;
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace Tesselink::Asr
