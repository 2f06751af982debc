/*
 * Fetches a complete snapshot through a request function given by the caller and turns it into an
 * index. load_snapshot first asks for the context, which names the epoch and scope, then queries
 * page after page under them, while page_header and take_rows check each reply. One bad reply, or
 * a change between pages, gives up the whole load instead of returning part of it. The JSON
 * helpers answer missing members and wrong types with neutral values, so a malformed reply fails a
 * check rather than throwing.
 */
#include "dictionary/daily_phrase_snapshot.h"

#include <cmath>
#include <unordered_set>
#include <vector>

#include "common/sha256.h"

namespace Tesselink::Linux::DailyPhraseIpc {
namespace {

constexpr std::size_t kSocketHashDigits = 24;
constexpr double kTwoTo63 = 9223372036854775808.0;

bool valid_scope(std::string_view scope) {
    return scope == kGuestScope ||
           (scope.starts_with(kAccountScopePrefix) && scope.size() > kAccountScopePrefix.size());
}

std::optional<std::int64_t> integral_double(double value, bool non_negative) {
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    // 2^63 is exact as a double but INT64_MAX is not, so the upper bound is tested with >= against
    // 2^63, while -2^63 itself fits. The range has to be checked before the cast, which is
    // undefined for values outside it.
    if (value >= kTwoTo63 || value < (non_negative ? 0.0 : -kTwoTo63)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

struct Page {
    std::int64_t total = 0;
    std::int64_t revision = 0;
    bool hints = false;
};

nlohmann::json query_request(const std::string& scope, const std::string& epoch,
                             std::int64_t offset) {
    return {{"operation", kOperationQuery},
            {"scope", scope},
            {"epoch", epoch},
            {"group_id", ""},
            {"search", ""},
            {"offset", offset},
            {"limit", kPageRows}};
}

// The page's header, when it is one the load can go on with at `offset`.
std::optional<Page> page_header(const nlohmann::json& reply, std::int64_t offset) {
    if (!is_true(member(reply, "ok"))) return std::nullopt;
    const auto total = non_negative_integer(member(reply, "total"));
    const auto revision = non_negative_integer(member(reply, "revision"));
    const auto& hints = member(reply, "hints_enabled");
    const auto& rows = member(reply, "phrases");
    if (!total || !revision || !hints.is_boolean() || *total > kMaxRows || !rows.is_array() ||
        *total < offset)
        return std::nullopt;
    // Only the last page may be short: with pages of, say, 100 rows and a total of 250, offset 200
    // must bring exactly 50. The load steps by whole pages, so a shorter one would leave a gap.
    if (rows.size() != static_cast<std::size_t>(std::min(*total - offset, kPageRows)))
        return std::nullopt;
    return Page{*total, *revision, hints.get<bool>()};
}

// Appends the page's rows, leaving out those too long to commit; false at the
// first invalid or repeated one.
bool take_rows(const nlohmann::json& rows, std::unordered_set<std::string>& ids,
               std::vector<DailyPhrase::Phrase>& out) {
    for (const auto& row : rows) {
        const auto& id = member(row, "id");
        const auto& content = member(row, "content");
        const auto& input_code = member(row, "input_code");
        const auto& pinyin = member(row, "pinyin");
        const auto revision = non_negative_integer(member(row, "revision"));
        if (!id.is_string() || id.get_ref<const std::string&>().empty()) return false;
        if (!content.is_string() || content.get_ref<const std::string&>().empty()) return false;
        if (!input_code.is_string() || !pinyin.is_string() || !revision) return false;
        // `ids` spans all pages, so a row that turns up on two of them fails the load. Rows too
        // long to keep are recorded as well.
        if (!ids.insert(id.get<std::string>()).second) return false;
        if (content.get_ref<const std::string&>().size() > kMaxPhraseContentBytes) continue;
        out.push_back({id.get<std::string>(), content.get<std::string>(),
                       input_code.get<std::string>(), pinyin.get<std::string>(), *revision});
    }
    return true;
}

}  // namespace

std::string socket_name(std::string_view text) {
    return std::string(kSocketNamePrefix) + sha256_hex(text).substr(0, kSocketHashDigits);
}

std::optional<LoadedSnapshot> load_snapshot(
    const RequestFunction& request, std::shared_ptr<const DailyPhrase::CandidateIndex> current,
    std::string_view previous_scope) {
    const nlohmann::json context = request({{"operation", kOperationContext}});
    const std::string epoch = string_of(member(context, "epoch"));
    const std::string scope = string_of(member(context, "scope"));
    if (!is_true(member(context, "ok")) || !member(context, "epoch").is_string() || epoch.empty() ||
        !member(context, "scope").is_string() || !valid_scope(scope))
        return std::nullopt;
    // An index does not record its scope, so one from another scope could match on epoch and
    // revision below and be handed back. `current` is a by-value copy; the caller's pointer stays
    // as it is.
    if (!previous_scope.empty() && previous_scope != scope) current.reset();

    std::vector<DailyPhrase::Phrase> rows;
    std::unordered_set<std::string> ids;
    std::optional<Page> first;
    std::int64_t offset = 0;
    // Runs at least once, since even an empty snapshot takes its revision and hints flag from the
    // first page.
    do {
        const nlohmann::json reply = request(query_request(scope, epoch, offset));
        const auto page = page_header(reply, offset);
        if (!page) return std::nullopt;
        // A differing header means the snapshot changed between requests, and pages of two states
        // must not be mixed.
        if (first && (page->total != first->total || page->revision != first->revision ||
                      page->hints != first->hints))
            return std::nullopt;
        if (!take_rows(member(reply, "phrases"), ids, rows)) return std::nullopt;
        if (!first) {
            first = page;
            // An unchanged snapshot costs one page. Returning the same object also lets a caller
            // that compares pointers, as CandidateReader does, see that nothing changed.
            if (current && current->epoch == epoch && current->revision == page->revision &&
                current->hints_enabled == page->hints)
                return LoadedSnapshot{scope, std::move(current)};
        }
        offset += kPageRows;
    } while (offset < first->total);

    return LoadedSnapshot{scope, std::make_shared<const DailyPhrase::CandidateIndex>(
                                     epoch, first->revision, first->hints, std::move(rows))};
}

// The reference points into `value` or to the shared null, so `value` must outlive its use.
const nlohmann::json& member(const nlohmann::json& value, std::string_view name) {
    static const nlohmann::json null_value;
    if (!value.is_object()) return null_value;
    const auto at = value.find(name);
    return at == value.end() ? null_value : *at;
}

bool is_true(const nlohmann::json& value) {
    return value.is_boolean() && value.get<bool>();
}

std::string string_of(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Missing, fractional and out-of-range values all read as 0; non_negative_integer is for callers
// that must tell these from a real 0.
std::int64_t integer_of(const nlohmann::json& value) {
    // Tested first because is_number_integer also holds for unsigned values, and one above
    // INT64_MAX would wrap when read as signed.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) return integral_double(value.get<double>(), false).value_or(0);
    return 0;
}

// Accepts 5 and 5.0 alike; -1 and 5.5 give nothing.
std::optional<std::int64_t> non_negative_integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        return v >= 0 ? std::optional<std::int64_t>(v) : std::nullopt;
    }
    if (value.is_number_float()) return integral_double(value.get<double>(), true);
    return std::nullopt;
}

namespace {

// Thrown by the parser callback to stop at the nesting limit.
struct ReplyTooDeep {};

}  // namespace

nlohmann::json parse_reply(std::string_view line) {
    // A line of brackets would otherwise cost the parser far more memory
    // than the line itself.
    const nlohmann::json::parser_callback_t limit_nesting =
        [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            // Throwing ends the parse at once; returning false would only drop the value and read
            // on.
            if (depth > kMaxReplyNesting) throw ReplyTooDeep{};
            return true;
        };
    try {
        nlohmann::json value =
            nlohmann::json::parse(line.begin(), line.end(), limit_nesting, false);
        // With exceptions off, a malformed line yields a discarded value, which is no object and
        // so becomes null too.
        if (!value.is_object()) return nullptr;
        return value;
    } catch (const ReplyTooDeep&) {
        return nullptr;
    }
}

}  // namespace Tesselink::Linux::DailyPhraseIpc
