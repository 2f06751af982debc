/*
 * Checks a parsed learning ledger against its format and turns one history entry into a weight for
 * a word. Loading parses the text, validates the result and records a failure as a "halted" member
 * in the document itself, so that state travels with the ledger. Scoring first asks whether the
 * word is blocked, which consults that member and the suppression map, and only then reads the
 * history. Nothing is cached between calls; the ledger and the key function are passed in each
 * time. Strings are held in hex form, so text is decoded before it is measured or hashed.
 */
#include "speech/preparation/learning_ledger.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "common/json_values.h"
#include "common/utf8.h"
#include "speech/preparation/speech_skills.h"
#include "speech/preparation/speech_unicode.h"

namespace Tesselink::Asr {
namespace {

constexpr std::size_t kMaxHistory = 128;
constexpr std::size_t kMaxHistoryEvents = 1024;
constexpr std::size_t kMaxSources = 4;
// Counted in UTF-16 units, whereas the word limit below counts UTF-8 bytes.
constexpr std::size_t kMaxAppUnits = 255;
constexpr std::size_t kMaxWordBytes = 64;
constexpr std::int64_t kLearningWindow = 2592000;  // 30 days
constexpr std::int64_t kDay = 86400;

// The integer a JSON number stands for exactly; nothing for fractions and non-numbers.
std::optional<std::int64_t> integer_value(const nlohmann::json& value) {
    // Unsigned numbers have to be tested first, because is_number_integer is true for them as well
    // and reading 2^63 as signed would turn it negative.
    if (value.is_number_unsigned()) {
        const std::uint64_t number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // A float such as 3.0 counts as 3, while 2.5 is refused because trunc changes it. The
        // range test precedes the cast, since converting an out-of-range double to an integer is
        // undefined.
        const double number = value.get<double>();
        // -2^63 is exact in a double; 2^63 is not within the signed range.
        if (!std::isfinite(number) || std::trunc(number) != number ||
            number < -9223372036854775808.0 || number >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

bool integer_in(const nlohmann::json& value, std::int64_t low, std::int64_t high) {
    const std::optional<std::int64_t> number = integer_value(value);
    return number && *number >= low && *number <= high;
}

bool at_least(const nlohmann::json& value, std::int64_t low) {
    return integer_in(value, low, std::numeric_limits<std::int64_t>::max());
}

bool is_true(const nlohmann::json& value) {
    return value.is_boolean() && value.get<bool>();
}

// Every entry named by a key and holding a value that passes `check`.
template <typename Check>
bool keyed_entries_valid(const nlohmann::json& map, Check check) {
    if (!map.is_object()) return false;
    // An empty object passes, as it has no entry that could fail.
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!is_ledger_key(it.key()) || !check(it.value())) return false;
    }
    return true;
}

bool source_valid(const nlohmann::json& source) {
    return source.is_object() && is_ledger_word(member_or_null(source, "previous")) &&
           at_least(member_or_null(source, "last"), 1) &&
           integer_in(member_or_null(source, "events"), 0, 1000) &&
           integer_in(member_or_null(source, "phonetic"), 0, 3);
}

bool history_entry_valid(const std::string& name, const nlohmann::json& entry,
                         const LearningKeyFunction& key) {
    if (!entry.is_object()) return false;
    const nlohmann::json& word = member_or_null(entry, "word");
    const nlohmann::json& app = member_or_null(entry, "app");
    if (!is_ledger_word(word) || !is_ledger_word(member_or_null(entry, "previous"))) return false;
    const std::u16string app_text = string_value(app);
    if (!app.is_string() || app_text.empty() || app_text.size() > kMaxAppUnits) return false;
    // The entry must be filed under the digest of its own app and word, so a lookup by key cannot
    // return data of another word. The digest is put into the stored form before the comparison,
    // because `name` is the raw member name.
    if (name != JsonValues::key(key(app_text, string_value(word)))) return false;
    // The policy must be exactly 2, and at least one event is required here, while a source may
    // have 0.
    if (!at_least(member_or_null(entry, "last"), 1) ||
        !integer_in(member_or_null(entry, "policy"), 2, 2) ||
        !integer_in(member_or_null(entry, "phonetic"), 0, 3) ||
        !integer_in(member_or_null(entry, "events"), 1, 1000) ||
        !integer_in(member_or_null(entry, "selected_errors"), 0, 1000) ||
        !integer_in(member_or_null(entry, "confirmed"), 0, 1000))
        return false;
    // Sources are optional; an empty array is accepted.
    if (has_object_member(entry, "sources")) {
        const nlohmann::json& sources = member_or_null(entry, "sources");
        if (!sources.is_array() || sources.size() > kMaxSources) return false;
        if (!std::all_of(sources.begin(), sources.end(), source_valid)) return false;
    }
    return true;
}

bool history_event_valid(const nlohmann::json& event) {
    return event.is_object() && at_least(member_or_null(event, "expires"), 1) &&
           member_or_null(event, "confirmed").is_boolean();
}

bool suppressed(const nlohmann::json& ledger, std::u16string_view application,
                std::u16string_view word, const LearningKeyFunction& key) {
    const nlohmann::json& map = member_or_null(ledger, "suppressed");
    // Keys cost two digests; most ledgers suppress nothing.
    if (!map.is_object() || map.empty()) return false;
    // The presence of the key is enough, because validation accepts no value but true in this map.
    return has_object_member(map, key(application, word)) ||
           has_object_member(map, key(u"*", word));
}

}  // namespace

std::string learning_key(std::u16string_view application, std::u16string_view word,
                         const PreparationUnicode& unicode, const Sha256Function& sha256) {
    if (!sha256) throw std::invalid_argument("learning SHA256 facility required");
    std::string bytes = Storage::encode_utf8(application);
    // The NUL keeps the two parts apart: application "ab" with word "c" and application "a" with
    // word "bc" would otherwise hash the same bytes. The application is hashed as given, so its
    // letter case matters, unlike that of the word.
    bytes.push_back('\0');
    bytes += Storage::encode_utf8(unicode.fold_case(unicode.normalize_nfc(word)));
    return sha256(bytes);
}

LearningLedger load_learning_ledger(std::string_view utf8, const LearningKeyFunction& key) {
    // Empty text skips validation and is not halted, although it has no version. A stored "{}"
    // does go through validation and fails there on the version.
    if (utf8.empty()) return nlohmann::json::object();
    std::optional<nlohmann::json> parsed;
    // The size is tested before parsing, so an oversized text costs no parse and continues as an
    // empty, halted object.
    if (utf8.size() <= kMaxLearningLedgerBytes) parsed = JsonValues::parse_object_utf8(utf8, false);
    LearningLedger ledger = parsed ? std::move(*parsed) : nlohmann::json::object();
    // Moving the value out leaves the optional engaged, so `parsed` still tells whether parsing
    // succeeded.
    if (!parsed || learning_ledger_invalid(ledger, key)) ledger[JsonValues::key("halted")] = true;
    return ledger;
}

bool learning_ledger_invalid(const LearningLedger& ledger, const LearningKeyFunction& key) {
    // Without a key function the history names cannot be verified, so the ledger counts as
    // invalid.
    if (!key || !ledger.is_object()) return true;
    // The version is demanded outright; the maps below are checked only when present.
    if (!integer_in(member_or_null(ledger, "version"), 1, 1)) return true;
    const auto present = [&](std::string_view name) { return has_object_member(ledger, name); };
    if (present("suppressed") &&
        !keyed_entries_valid(member_or_null(ledger, "suppressed"), is_true))
        return true;
    if (present("groups") && !keyed_entries_valid(member_or_null(ledger, "groups"), is_true))
        return true;
    const auto positive = [](const nlohmann::json& value) { return at_least(value, 1); };
    if (present("cooldowns") && !keyed_entries_valid(member_or_null(ledger, "cooldowns"), positive))
        return true;
    if (present("events") && !keyed_entries_valid(member_or_null(ledger, "events"), positive))
        return true;
    if (present("history")) {
        const nlohmann::json& history = member_or_null(ledger, "history");
        // The size limit comes before the loop and so bounds the digests computed in it to 128.
        if (!history.is_object() || history.size() > kMaxHistory) return true;
        for (auto it = history.begin(); it != history.end(); ++it) {
            if (!is_ledger_key(it.key()) || !history_entry_valid(it.key(), it.value(), key))
                return true;
        }
    }
    if (present("history_events")) {
        const nlohmann::json& events = member_or_null(ledger, "history_events");
        if (!events.is_object() || events.size() > kMaxHistoryEvents) return true;
        if (!keyed_entries_valid(events, history_event_valid)) return true;
    }
    return false;
}

bool learning_blocked(const LearningLedger& ledger, std::u16string_view word,
                      std::u16string_view application, std::int64_t /*now*/,
                      const LearningKeyFunction& key) {
    if (is_true(member_or_null(ledger, "halted"))) return true;
    // Suppression cannot be looked up without keys, so the word is treated as blocked.
    if (!key) return true;
    return suppressed(ledger, application, word, key);
}

std::int64_t learning_score(const LearningLedger& ledger, std::u16string_view word,
                            std::u16string_view application, std::int64_t now,
                            const LearningKeyFunction& key) {
    if (learning_blocked(ledger, word, application, now, key)) return 0;
    const nlohmann::json& history = member_or_null(ledger, "history");
    if (!history.is_object() || history.empty()) return 0;
    const nlohmann::json& entry = member_or_null(history, key(application, word));
    // The fallback lies below the 32-bit range, so an entry without a usable count leaves with 0
    // at the next test.
    const std::int64_t events = integer_value(member_or_null(entry, "events"))
                                    .value_or(std::numeric_limits<std::int64_t>::min());
    if (events == 0 || events < std::numeric_limits<std::int32_t>::min() ||
        events > std::numeric_limits<std::int32_t>::max())
        return 0;
    const std::int64_t last = integer_value(member_or_null(entry, "last")).value_or(0);
    // An entry dated after `now` weighs nothing, and one exactly 30 days old still counts. With
    // `last` at least 0 and not above `now`, the subtraction cannot overflow.
    if (last < 0 || now < last || now - last > kLearningWindow) return 0;
    const std::int64_t confirmed = integer_value(member_or_null(entry, "confirmed")).value_or(0);
    const bool counts = confirmed >= 1 && confirmed <= std::numeric_limits<std::int32_t>::max();
    const std::int64_t bonus = counts ? 1000000 : 0;
    // Each full day of age costs 1000. An entry 3 days old with 5 events scores 30000 - 3000 + 5 =
    // 27005, or 1027005 once confirmed. In a valid ledger an unconfirmed word reaches at most
    // 30100, so it stays below every confirmed one, and at 30 days the event count alone keeps the
    // score positive.
    return bonus + 30000 - 1000 * ((now - last) / kDay) + std::min<std::int64_t>(events, 100);
}

bool is_ledger_key(std::string_view member_name) {
    const std::optional<std::u16string> name = JsonValues::units_of_hex(member_name);
    if (!name || name->size() != 64) return false;
    return std::all_of(name->begin(), name->end(), [](char16_t unit) {
        // Upper-case digits are refused, since computed keys are lower case and would not match
        // them.
        return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f');
    });
}

bool is_ledger_word(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    // The limit applies to the encoded size: 21 characters of three bytes each take 63 bytes and
    // pass, 22 take 66 and fail.
    const std::size_t bytes = Storage::encode_utf8(string_value(value)).size();
    return bytes >= 1 && bytes <= kMaxWordBytes;
}

std::u16string string_value(const nlohmann::json& value) {
    if (!value.is_string()) return {};
    // A string that is not valid hex form also gives empty text, which the word and app checks
    // above then refuse.
    return JsonValues::units_of_hex(value.get_ref<const std::string&>()).value_or(u"");
}

}  // namespace Tesselink::Asr
