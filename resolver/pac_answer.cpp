#include "resolver/pac_answer.h"

namespace Tesselink::Linux::Resolver {
namespace {

struct AnswerKind {
    std::string_view kind;
    std::string_view scheme;  // empty: "direct", which takes no argument
};

constexpr AnswerKind kKinds[] = {
    {"direct", ""},          {"proxy", "http://"},    {"http", "http://"},    {"https", "https://"},
    {"socks5", "socks5://"}, {"socks4", "socks4://"}, {"socks", "socks4://"},
};
constexpr std::string_view kDirectEntry = "direct://";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::string> entry_of(std::string_view item) {
    item = trim_blanks(item);
    if (item.empty()) return std::nullopt;
    std::size_t blank = 0;
    while (blank < item.size() && !is_blank(item[blank])) ++blank;
    std::string kind(item.substr(0, blank));
    for (char& c : kind) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const std::string_view argument = trim_blanks(item.substr(blank));
    for (const auto& known : kKinds) {
        if (kind != known.kind) continue;
        if (known.scheme.empty()) {
            if (!argument.empty()) return std::nullopt;
            return std::string(kDirectEntry);
        }
        if (argument.empty()) return std::nullopt;
        return std::string(known.scheme) + std::string(argument);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> parse_pac_answer(std::string_view answer) {
    if (answer.ends_with(';')) answer.remove_suffix(1);
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = answer.find(';', start);
        auto entry = entry_of(
            answer.substr(start, end == std::string_view::npos ? answer.npos : end - start));
        if (!entry || entries.size() == kMaxPacEntries) return std::nullopt;
        entries.push_back(std::move(*entry));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return entries;
}

}  // namespace Tesselink::Linux::Resolver
