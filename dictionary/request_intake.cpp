#include "dictionary/request_intake.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "common/monotonic_clock.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_json.h"

namespace Tesselink::Linux::UserDictionary {

namespace {

constexpr std::size_t kNonceBytes = 32;

// A numeric member read with a default: missing reads 0, a number that is not
// a non-negative integer matches nothing (none), anything else is an error.
std::optional<std::uint64_t> defaulted_number(const nlohmann::json& request,
                                              std::string_view name) {
    const auto member = request.find(name);
    if (member == request.end()) return 0;
    if (member->is_number_unsigned()) return member->get<std::uint64_t>();
    if (member->is_number()) return std::nullopt;
    throw LaneMemberError("request member of the wrong type: " + std::string(name));
}

// A required integer member, signed or unsigned; none when missing or of
// another type. `above_int64` reports an unsigned value too large for int64.
struct Integer {
    std::int64_t value = 0;
    bool above_int64 = false;
};

std::optional<Integer> required_integer(const nlohmann::json& request, std::string_view name) {
    const auto member = request.find(name);
    if (member == request.end() || !member->is_number_integer()) return std::nullopt;
    if (member->is_number_unsigned()) {
        const auto number = member->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return Integer{0, true};
        }
        return Integer{static_cast<std::int64_t>(number), false};
    }
    return Integer{member->get<std::int64_t>(), false};
}

// Later than now and at most kMaxRequestLifetimeMs ahead of it.
bool expiry_in_range(const Integer& expiry, std::int64_t now) {
    return !expiry.above_int64 && expiry.value > now && expiry.value - now <= kMaxRequestLifetimeMs;
}

constexpr bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// Only as much structure as tells an entry's text from everything else; a
// document this walk misreads is malformed, and the parser refuses it after.
struct RequestMemberBudget::Walk {
    struct Level {
        bool object = false;
        bool expect_key = false;
        bool entries = false;  // the request's "entries" array
        bool entry = false;    // an object inside it
        std::string key;       // the member being read, as written (short keys only)
        bool key_long = false;
    };
    enum class Text { none, key, action, entry_text, other };
    // The request's action as far as read: only an apply holds entries.
    enum class Action { unread, apply, other };
    std::vector<Level> levels;
    Text text = Text::none;  // the string being read, if any
    bool escaped = false;    // its last byte was a backslash
    // Of a "\u" escape in an entry's text: the hex digits still to come, and the value.
    int unicode_digits = 0;
    std::uint32_t unicode = 0;
    std::string action_text;  // the action's word as read (short words only)
    Action action = Action::unread;
    std::uint64_t texts = 0;  // the entries' texts as they read (escapes undone)
    std::uint64_t other = 0;  // every other byte of the file, white space too
    bool fits = true;

    // What the entries' texts may hold: a text counts as theirs unless the request
    // says it does an apply, which is the only action that has entries.
    [[nodiscard]] bool text_is_entries() const {
        return text == Text::entry_text && action != Action::other;
    }
    void count_other(std::uint64_t n) {
        other += n;
        fits = fits && other <= kMaxRequestOtherBytes;
    }
    void count_text(std::uint64_t n) {
        texts += n;
        fits = fits && texts <= kMaxOwnerEntryTextBytes;
    }
};

// Longer than any key or action word the walk looks for.
constexpr std::size_t kLongestKnownKey = 8;
constexpr std::size_t kLongestAction = 12;

RequestMemberBudget::RequestMemberBudget() : walk_(std::make_unique<Walk>()) {}
RequestMemberBudget::~RequestMemberBudget() = default;

namespace {

constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-8 bytes one "\u" escape stands for; a surrogate is half of a four-byte pair.
constexpr std::uint64_t utf8_bytes_of_escape(std::uint32_t unit) {
    if (unit < 0x80) return 1;
    if (unit < 0x800 || (unit >= 0xD800 && unit <= 0xDFFF)) return 2;
    return 3;
}

}  // namespace

bool RequestMemberBudget::feed(std::string_view bytes) {
    Walk& w = *walk_;
    for (std::size_t i = 0; i < bytes.size() && w.fits;) {
        if (w.text != Walk::Text::none) {
            Walk::Level* level = w.levels.empty() ? nullptr : &w.levels.back();
            const bool entries = w.text_is_entries();
            if (w.unicode_digits > 0) {
                // An entry's "\u" escape: it counts as the bytes it stands for.
                const int digit = hex_value(bytes[i++]);
                w.unicode = w.unicode << 4 | static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
                if (--w.unicode_digits == 0 || digit < 0) {
                    w.unicode_digits = 0;
                    w.count_text(utf8_bytes_of_escape(w.unicode));
                }
                continue;
            }
            if (w.escaped) {
                // The byte a backslash escapes ends nothing.
                w.escaped = false;
                const char c = bytes[i++];
                if (entries && c == 'u') {
                    w.unicode_digits = 4;
                    w.unicode = 0;
                } else if (entries) {
                    w.count_text(1);
                } else {
                    w.count_other(1);
                }
                continue;
            }
            // The plain bytes up to the next quote or backslash, at once.
            std::size_t plain = bytes.find_first_of("\"\\", i);
            if (plain == std::string_view::npos) plain = bytes.size();
            const std::string_view piece = bytes.substr(i, plain - i);
            if (w.text == Walk::Text::key && level && !level->key_long) {
                if (level->key.size() + piece.size() <= kLongestKnownKey)
                    level->key += piece;
                else
                    level->key_long = true;
            } else if (w.text == Walk::Text::action) {
                if (w.action_text.size() + piece.size() <= kLongestAction)
                    w.action_text += piece;
                else
                    w.action = Walk::Action::other;
            }
            if (entries)
                w.count_text(piece.size());
            else
                w.count_other(piece.size());
            i = plain;
            if (i == bytes.size() || !w.fits) break;
            const char c = bytes[i++];
            if (c == '\\') {
                w.escaped = true;
                if (!entries) w.count_other(1);
                if (w.text == Walk::Text::key && level) level->key_long = true;
                // An action spelled with escapes is no word the walk reads as an apply.
                if (w.text == Walk::Text::action) w.action = Walk::Action::other;
            } else {
                w.count_other(1);
                if (w.text == Walk::Text::key && level) level->expect_key = false;
                if (w.text == Walk::Text::action && w.action == Walk::Action::unread)
                    w.action = w.action_text == "apply" ? Walk::Action::apply : Walk::Action::other;
                w.text = Walk::Text::none;
            }
            continue;
        }
        const char c = bytes[i++];
        w.count_other(1);
        if (is_json_space(c)) continue;
        if (c == '"') {
            Walk::Level* level = w.levels.empty() ? nullptr : &w.levels.back();
            if (level && level->object && level->expect_key) {
                w.text = Walk::Text::key;
                level->key.clear();
                level->key_long = false;
            } else if (level && level->entry && !level->key_long && level->key == "text") {
                w.text = Walk::Text::entry_text;
            } else if (w.levels.size() == 1 && level->object && !level->key_long &&
                       level->key == "action") {
                w.text = Walk::Text::action;
                w.action_text.clear();
                // A second action member: whichever the parser keeps, it is no plain apply.
                if (w.action != Walk::Action::unread) w.action = Walk::Action::other;
            } else {
                w.text = Walk::Text::other;
            }
            w.escaped = false;
            continue;
        }
        if (c == '{' || c == '[') {
            Walk::Level level;
            level.object = c == '{';
            level.expect_key = level.object;
            if (w.levels.size() == 1 && w.levels.back().object) {
                level.entries =
                    !level.object && !w.levels.back().key_long && w.levels.back().key == "entries";
            } else if (!w.levels.empty() && w.levels.back().entries) {
                level.entry = level.object;
            }
            w.levels.push_back(std::move(level));
        } else if ((c == '}' || c == ']') && !w.levels.empty()) {
            w.levels.pop_back();
        } else if (c == ',' && !w.levels.empty() && w.levels.back().object) {
            w.levels.back().expect_key = true;
        }
    }
    return w.fits;
}

bool request_members_fit(std::string_view text) {
    RequestMemberBudget budget;
    return budget.feed(text);
}

std::shared_ptr<RequestRecord> intake_request(const LaneIntake& lane) {
    const std::filesystem::path request_path = lane.owner_dir / kRequestFile;
    const std::filesystem::path slot_path = lane.owner_dir / kSlotLockFile;

    const FileCapture::Stamp seen = lstat_stamp(request_path);
    if (lane.remembered_stamp) {
        if (*lane.remembered_stamp && **lane.remembered_stamp == seen) return nullptr;
        *lane.remembered_stamp = seen;
    }

    // Walked as it is read, so that a member longer than a request holds is refused
    // before the rest of the file is read.
    RequestMemberBudget budget;
    const PrivateCapture request_file =
        capture_private_file(lane.user_root, request_path, kMaxRequestTextBytes,
                             [&budget](std::string_view bytes) { return budget.feed(bytes); });
    if (!request_file.ok) return nullptr;
    const PrivateCapture slot = capture_private_file(lane.user_root, slot_path, kMaxSlotLockBytes);
    if (!slot.ok) return nullptr;
    const nlohmann::json json =
        parse_json_within(request_file.content, {kMaxRequestValues, kMaxRequestDepth});
    if (!json.is_object()) return nullptr;

    if (defaulted_number(json, "schema_version") != 1u) return nullptr;
    if (json_string_member(json, "kind") != kRequestKind) return nullptr;
    if (json_string_member(json, "user_root") != lane.user_root.native()) return nullptr;

    // An owner that cannot read its own boot id has nothing to compare with.
    const std::string boot = boot_identity();
    if (boot.empty() || json_string_member(json, "boot") != boot) return nullptr;

    const std::optional<Integer> expires_monotonic = required_integer(json, "expires_monotonic_ms");
    const std::optional<Integer> expires_wall = required_integer(json, "expires_wall_ms");
    if (!expires_monotonic || !expires_wall) return nullptr;

    const std::optional<std::uint64_t> lease_device = defaulted_number(json, "lease_device");
    const std::optional<std::uint64_t> lease_inode = defaulted_number(json, "lease_inode");
    if (lease_device != slot.stamp.device || lease_inode != slot.stamp.inode) return nullptr;
    if (json_string_member(json, "lease_sha256") !=
        hex_digest(slot.content, DigestAlgorithm::sha256)) {
        return nullptr;
    }

    const std::optional<Integer> lease_pid = required_integer(json, "lease_pid");
    if (!lease_pid || lease_pid->above_int64 || lease_pid->value < 1 ||
        lease_pid->value > std::numeric_limits<std::int32_t>::max()) {
        return nullptr;
    }
    const int pid = static_cast<int>(lease_pid->value);
    const std::string process_start = json_string_member(json, "lease_process_start");
    if (process_start.empty()) return nullptr;

    const std::string_view slot_text = slot.content;
    if (slot_text.substr(0, slot_text.find('\n')) != std::to_string(pid)) return nullptr;
    if (process_start_time(pid) != process_start) return nullptr;

    auto pin = std::make_shared<ProcessPin>();
    pin->fd = open_process_fd(pid);
    if (pin->fd < 0 || pinned_process_exited(pin->fd)) return nullptr;
    // The pid may have been reused between the first reading and the pin.
    if (process_start_time(pid) != process_start) return nullptr;

    auto request = std::make_shared<OwnerRequest>();
    request->user_root = lane.user_root;
    request->operation_id = json_string_member(json, "operation_id");
    request->account_scope = json_string_member(json, "account_scope");
    request->session_fingerprint = json_string_member(json, "session_fingerprint");
    request->engine_epoch = json_string_member(json, "engine_epoch");
    const std::optional<OwnerAction> action = action_of_word(json_string_member(json, "action"));
    if (!action) return nullptr;
    request->action = *action;
    if (!request->engine_epoch.empty() && request->engine_epoch != lane.engine_epoch) {
        return nullptr;
    }
    const auto entries_member = json.find("entries");
    if (entries_member == json.end()) return nullptr;
    std::optional<std::vector<OwnerEntry>> entries = entries_from_json(*entries_member);
    if (!entries) return nullptr;
    request->entries = std::move(*entries);
    if (!request_is_well_formed(*request)) return nullptr;

    auto record = std::make_shared<RequestRecord>();
    record->user_root = lane.user_root;
    record->owner_dir = lane.owner_dir;
    record->request = request;
    record->request_nonce = json_string_member(json, "request_nonce");
    record->boot = boot;
    if (record->request_nonce.size() != kNonceBytes ||
        !is_safe_token(record->request_nonce, kNonceBytes)) {
        return nullptr;
    }

    const std::int64_t steady_now =
        lane.clock.steady_ms ? lane.clock.steady_ms() : static_cast<std::int64_t>(monotonic_ms());
    const std::int64_t wall_now = lane.clock.wall_ms ? lane.clock.wall_ms() : wall_clock_ms();
    if (!expiry_in_range(*expires_monotonic, steady_now) ||
        !expiry_in_range(*expires_wall, wall_now)) {
        return nullptr;
    }
    record->expires_monotonic =
        std::chrono::steady_clock::time_point(std::chrono::milliseconds(expires_monotonic->value));
    record->expires_wall_ms = expires_wall->value;

    record->request_stamp = request_file.stamp;
    record->slot_stamp = slot.stamp;
    record->root_stamp = lstat_stamp(lane.user_root);
    record->owner_dir_stamp = lstat_stamp(lane.owner_dir);
    record->pin = std::move(pin);
    if (!record->lease_valid()) return nullptr;

    if (lane.current && lane.current->request_nonce == record->request_nonce) return nullptr;
    return record;
}

}  // namespace Tesselink::Linux::UserDictionary
