#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Tesselink::Linux {

// The result page of the web search engine, ending in its query key and "=" so
// that the escaped text goes straight after it.
[[nodiscard]] std::string_view candidate_search_url_prefix();

// `prefix` followed by `text` (UTF-8) with every byte outside the unreserved
// URI set (letters, digits, "-", ".", "_", "~") percent-encoded, so the text can
// only ever add to the query and never reach the scheme, host or path. None for
// empty text or text holding a NUL. Pure.
[[nodiscard]] std::optional<std::string> candidate_search_url(
    std::string_view text, std::string_view prefix = candidate_search_url_prefix());

// Opens the search for `text` in the user's default browser through GIO; on
// failure prints one line on stderr. Blocks while the browser is started:
// serial worker only.
void open_candidate_search(std::string_view text);

}  // namespace Tesselink::Linux
