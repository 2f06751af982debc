#pragma once

// The daily-phrase service's socket name and the loading of one complete snapshot
// through its context and query requests. The client in daily_phrase_reader.h and
// the clipboard panel's common-phrase requests reach the same service this way.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "dictionary/daily_phrase_index.h"

namespace Tesselink::Linux::DailyPhraseIpc {

// Wire names, shared by the client, the loader and the service double.
inline constexpr std::string_view kSocketNamePrefix = "Tesselink_daily_phrase_";
inline constexpr std::string_view kOperationContext = "context";
inline constexpr std::string_view kOperationQuery = "query";
inline constexpr std::string_view kOperationSubscribe = "subscribe";
inline constexpr std::string_view kEventChanged = "changed";
inline constexpr std::string_view kGuestScope = "guest";
inline constexpr std::string_view kAccountScopePrefix = "account:";
inline constexpr std::int64_t kPageRows = 100;
inline constexpr std::int64_t kMaxRows = 10000;
// The longest text one commit carries: a longer phrase could never be typed, so it
// is not kept (10,000 of them would hold gigabytes).
inline constexpr std::size_t kMaxPhraseContentBytes = 60000;

// "Tesselink_daily_phrase_" and the first 24 hex digits of the SHA-256 of `text`
// (the host's user data directory path); runtime_endpoint_path gives its path.
[[nodiscard]] std::string socket_name(std::string_view text);

struct LoadedSnapshot {
    std::string scope;
    std::shared_ptr<const DailyPhrase::CandidateIndex> index;  // never empty
};

// One request and its reply object; a null (or any non-object) reply is a failure.
// May throw; the loader lets it pass.
using RequestFunction = std::function<nlohmann::json(const nlohmann::json& request)>;

// Loads the snapshot of the service's current scope: the context, then query pages of
// 100 rows. `current` is returned as it is (no further pages) when its epoch, revision
// and hints flag match the first page and the scope is still `previous_scope` (or that
// was empty). None when any reply breaks the protocol.
[[nodiscard]] std::optional<LoadedSnapshot> load_snapshot(
    const RequestFunction& request, std::shared_ptr<const DailyPhrase::CandidateIndex> current,
    std::string_view previous_scope);

// How replies are read. A member of a non-object, or a missing member, is null.
[[nodiscard]] const nlohmann::json& member(const nlohmann::json& value, std::string_view name);
// True only for a JSON true.
[[nodiscard]] bool is_true(const nlohmann::json& value);
// The text of a string, else empty.
[[nodiscard]] std::string string_of(const nlohmann::json& value);
// An integer, or an integral double, within the signed 64-bit range; else 0.
[[nodiscard]] std::int64_t integer_of(const nlohmann::json& value);
// An integer >= 0 within the signed 64-bit range (an integral double included).
[[nodiscard]] std::optional<std::int64_t> non_negative_integer(const nlohmann::json& value);
// How many levels below the root object a reply's values may nest; a reply
// needs a few.
inline constexpr int kMaxReplyNesting = 32;
// The line as a JSON object; null for anything else, also for values nested
// deeper than kMaxReplyNesting. Never throws for bad input.
[[nodiscard]] nlohmann::json parse_reply(std::string_view line);

}  // namespace Tesselink::Linux::DailyPhraseIpc
