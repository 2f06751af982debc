#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Linux {

// Categories of an entry's text.
inline constexpr std::int32_t kClipboardCategoryText = 2;
inline constexpr std::int32_t kClipboardCategoryNumber = 3;
inline constexpr std::int32_t kClipboardCategoryLink = 4;

// Link, number (any script's decimal digits, one optional leading "-" and at
// most one inner "."), or text. Pure.
[[nodiscard]] std::int32_t classify_clipboard_text(std::string_view text);

// The links of an entry: URLs and every run of ASCII letters, digits and
// "?:-_.=@+%&" longer than 3 bytes, in order of first appearance without
// repeats. Nothing when one such token is the whole content. Each is a view
// into `content`. Linear in the content's length. `keep_going`, when set, is
// asked as the scan goes on; once it says stop (or throws) the links found so far
// come back and the caller is to drop them.
[[nodiscard]] std::vector<std::string_view> extract_clipboard_links(
    std::string_view content, const std::function<bool()>& keep_going = {});

}  // namespace Tesselink::Linux
