// The owner's durable record of the files the engine uses: "current.json"
// and "previous.json" in the lane, and the generation records that vouch for
// a mapping's entries inside the generations directory.

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_json.h"
#include "dictionary/owner_storage.h"
#include "dictionary/owner_storage_members.h"
#include "dictionary/user_dictionary_types.h"

namespace Tesselink::Linux {

namespace fs = std::filesystem;
using nlohmann::json;
using UserDictionary::OwnerStorageMemberError;

namespace UserDictionary {

std::optional<std::int64_t> integer_member(const json& object, std::string_view name,
                                           std::int64_t fallback) {
    const auto member = object.find(name);
    if (member == object.end()) return fallback;
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    if (member->is_number_integer()) return member->get<std::int64_t>();
    if (member->is_number_float()) {
        // A number all the same; only an exact whole value can match anything.
        const double value = member->get<double>();
        if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) > 9.0e15) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    throw OwnerStorageMemberError("member \"" + std::string(name) + "\" is not a number");
}

bool record_header_matches(const json& document, std::string_view kind, const fs::path& user_root) {
    if (!document.is_object()) return false;
    if (integer_member(document, "schema_version", 0) != 1) return false;
    if (json_string_member(document, "kind") != kind) return false;
    return json_string_member(document, "user_root") == user_root.native();
}

json parse_without_exceptions(std::string_view text) {
    return json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace UserDictionary

using UserDictionary::integer_member;
using UserDictionary::record_header_matches;

namespace {

// Trailing components of `path` removed `count` times.
fs::path without_last(fs::path path, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) path = path.parent_path();
    return path;
}

std::size_t component_count(std::string_view relative) {
    std::size_t count = 0;
    for ([[maybe_unused]] const fs::path& part : fs::path(relative)) ++count;
    return count;
}

json mapping_document(const fs::path& user_root, const std::string& engine_epoch,
                      std::uint64_t mapping_revision,
                      const std::vector<UserDictionaryMappingEntry>& mapping) {
    return {
        {"dictionaries", UserDictionary::mapping_to_json(user_root, mapping)},
        {"engine_epoch", engine_epoch},
        {"kind", UserDictionary::kActualMappingKind},
        {"mapping_revision", mapping_revision},
        {"schema_version", 1},
        {"user_root", user_root.native()},
    };
}

}  // namespace

std::function<bool()> NativeUserDictionaryOwner::State::publishing() {
    if (!before_change) return disk_current();
    return [self = shared_from_this()] {
        self->change_ahead();
        return self->disk_is_current();
    };
}

bool NativeUserDictionaryOwner::State::generation_location_valid(const fs::path& full,
                                                                 std::int32_t type) {
    const UserDictionary::UserDictionaryTypeInfo* row =
        UserDictionary::find_user_dictionary_type(type);
    if (!row) return false;
    const fs::path directory = without_last(full, component_count(row->relative_path));
    const UserDictionary::PrivateCapture record = UserDictionary::capture_private_file(
        user_root, directory / UserDictionary::kGenerationRecordFile,
        UserDictionary::kMaxMappingFileBytes);
    if (!record.ok) return false;
    const json document = UserDictionary::parse_without_exceptions(record.content);
    if (!record_header_matches(document, UserDictionary::kGenerationKind, user_root)) return false;
    const std::string nonce = UserDictionary::json_string_member(document, "nonce");
    if (!UserDictionary::is_safe_token(nonce, UserDictionary::kNonceBytes) ||
        nonce.size() != UserDictionary::kNonceBytes || nonce != directory.filename().native()) {
        return false;
    }
    const std::string epoch = UserDictionary::json_string_member(document, "engine_epoch");
    if (!UserDictionary::is_safe_token(epoch, UserDictionary::kMaxEpochBytes) ||
        epoch != directory.parent_path().filename().native()) {
        return false;
    }
    return directory.parent_path().parent_path() == generations_dir &&
           directory / row->relative_path == full;
}

bool NativeUserDictionaryOwner::State::parse_actual_mapping(
    const json& document, std::vector<UserDictionaryMappingEntry>& mapping) {
    if (!record_header_matches(document, UserDictionary::kActualMappingKind, user_root)) {
        return false;
    }
    const auto dictionaries = document.find("dictionaries");
    if (dictionaries == document.end() || !dictionaries->is_array() || dictionaries->empty() ||
        dictionaries->size() > UserDictionary::user_dictionary_types.size()) {
        return false;
    }
    std::set<std::int64_t> seen;
    for (const json& element : *dictionaries) {
        if (!element.is_object()) {
            throw OwnerStorageMemberError("a \"dictionaries\" element is not an object");
        }
        const std::optional<std::int64_t> type = integer_member(element, "type", 0);
        const UserDictionary::UserDictionaryTypeInfo* row =
            type ? UserDictionary::find_user_dictionary_type(*type) : nullptr;
        if (!row || !seen.insert(*type).second) return false;

        const std::string text = UserDictionary::json_string_member(element, "path");
        // A NUL would cut the name short where the engine opens it.
        if (text.empty() || text.find('\0') != std::string::npos) return false;
        const fs::path relative(text);
        if (relative.has_root_directory() || relative.has_root_name()) return false;
        const fs::path full = (user_root / relative).lexically_normal();
        if (!path_is_within(user_root, full)) return false;

        if (full != (user_root / row->relative_path).lexically_normal()) {
            const fs::path inside = full.lexically_relative(generations_dir);
            if (inside.empty() || *inside.begin() == "..") return false;
            if (!generation_location_valid(full, row->type)) return false;
        }
        mapping.push_back({full.native(), static_cast<std::uint32_t>(row->type)});
    }
    return true;
}

bool NativeUserDictionaryOwner::State::read_actual_mapping(
    std::string_view name, std::vector<UserDictionaryMappingEntry>& mapping) {
    const UserDictionary::PrivateCapture file = UserDictionary::capture_private_file(
        user_root, owner_dir / name, UserDictionary::kMaxMappingFileBytes);
    if (!file.ok) return false;
    return parse_actual_mapping(UserDictionary::parse_without_exceptions(file.content), mapping);
}

bool NativeUserDictionaryOwner::State::write_actual_mapping(
    const NativeUserDictionarySnapshot& next, const NativeUserDictionarySnapshot& prior) {
    if (!next.valid || next.entries.empty() ||
        next.entries.size() > UserDictionary::user_dictionary_types.size()) {
        return false;
    }
    const json current = mapping_document(user_root, engine_epoch, next.generation, next.entries);
    std::vector<UserDictionaryMappingEntry> checked;
    if (!parse_actual_mapping(current, checked)) return false;

    const std::vector<UserDictionaryMappingEntry> replaced =
        prior.valid && !prior.entries.empty() ? prior.entries : current_mapping;
    const bool keeps_previous =
        replaced.empty() || UserDictionary::same_mapping(replaced, next.entries);
    if (!keeps_previous) {
        const json previous = mapping_document(user_root, engine_epoch, prior.generation, replaced);
        checked.clear();
        if (!parse_actual_mapping(previous, checked)) return false;
        if (!UserDictionary::publish_private_file(
                user_root, owner_dir / UserDictionary::kPreviousMappingFile,
                UserDictionary::compact_json_text(previous), publishing())) {
            return false;
        }
    }
    if (!UserDictionary::publish_private_file(
            user_root, owner_dir / UserDictionary::kCurrentMappingFile,
            UserDictionary::compact_json_text(current), publishing())) {
        return false;
    }
    if (!keeps_previous) previous_mapping = replaced;
    current_mapping = next.entries;
    engine_mapping = current_mapping;
    sweep_cursor.reset();
    sweep_done = false;
    return true;
}

}  // namespace Tesselink::Linux
