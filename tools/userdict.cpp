// tesselink-userdict: asks the running host's user-dictionary owner for a
// snapshot, an apply or the clearing of the pinyin dictionary through the
// data root's request lane, and prints the owner's reply as one JSON line.
//
//   tesselink-userdict --help
//   tesselink-userdict [--data-root DIR] snapshot [--scoped]
//   tesselink-userdict [--data-root DIR] clear-pinyin
//   tesselink-userdict [--data-root DIR] apply [--engine-epoch EPOCH] TYPE FILE [TYPE FILE]...
//
// TYPE is pinyin, english, stroke, wubi, website or mail; FILE holds that
// type's entries as synced text ("word TAB code TAB frequency" lines, or
// "word TAB 0" for english, website and mail). The data root defaults to the
// host's own ("Tesselink" under XDG_DATA_HOME or ~/.local/share). A scoped
// snapshot and an apply need the signed-in account of the data root's
// "config/account_session.json"; an apply without --engine-epoch first asks a
// scoped snapshot for the running owner's epoch.
//
// Exit status: 0 when the reply is ok, 1 when it is not (the reply is still
// printed) or when no request could be made: no host holds the data root, the
// lane is blocked or no account is signed in (one line on standard error
// instead), 2 for a usage error or a FILE that cannot be used (nothing printed).

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/ini_codec.h"
#include "common/native_config_path.h"
#include "common/utf8.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/owner_exchange.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_json.h"
#include "dictionary/owner_request.h"
#include "dictionary/request_record.h"
#include "dictionary/synced_text.h"
#include "dictionary/user_dictionary_readers.h"
#include "dictionary/user_dictionary_types.h"
#include "platform/zyengine/user_dict_format.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;

constexpr const char* kUsage =
    "usage: tesselink-userdict [--data-root DIR] snapshot [--scoped] | clear-pinyin | "
    "apply [--engine-epoch EPOCH] TYPE FILE [TYPE FILE]...";

constexpr int kExitOk = 0;
constexpr int kExitNotOk = 1;
constexpr int kExitUsage = 2;

struct TypeName {
    std::string_view name;
    std::int32_t type;
};
constexpr TypeName kTypeNames[] = {
    {"pinyin", kPinyinType}, {"english", kEnglishType}, {"stroke", kStrokeType},
    {"wubi", kWubiType},     {"website", kWebsiteType}, {"mail", kMailType},
};

// Set by SIGINT, SIGTERM and SIGHUP: a scoped exchange then gives up at its
// next step and removes its own files before the reply is printed.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_signal(int) {
    interrupted.store(true);
}

void catch_signals() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

int usage_error(const std::string& what) {
    const std::string line = "tesselink-userdict: " + what + "\n" + kUsage + "\n";
    std::fputs(line.c_str(), stderr);
    return kExitUsage;
}

int input_error(const std::string& what) {
    const std::string line = "tesselink-userdict: " + what + "\n";
    std::fputs(line.c_str(), stderr);
    return kExitUsage;
}

std::optional<std::int32_t> type_of_name(std::string_view name) {
    for (const TypeName& known : kTypeNames) {
        if (known.name == name) return known.type;
    }
    return std::nullopt;
}

int print_reply(const OwnerReply& reply) {
    const nlohmann::json object = {
        {"engine_epoch", reply.engine_epoch},
        {"entries", entries_to_json(reply.entries)},
        {"error", reply.error},
        {"ok", reply.ok},
        {"operation_id", reply.operation_id},
        {"results", results_to_json(reply.results)},
    };
    std::string text;
    try {
        text = compact_json_text(object);
    } catch (const nlohmann::json::exception&) {
        // The receipt's texts were JSON strings, so this takes a broken owner.
        return input_error("the reply holds text that is not UTF-8");
    }
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return reply.ok ? kExitOk : kExitNotOk;
}

OwnerReply failed_reply(std::string error) {
    OwnerReply reply;
    reply.error = std::move(error);
    return reply;
}

// The exit status for a data root that is not there, after its one line.
int no_data_root(const fs::path& root) {
    std::fputs(("tesselink-userdict: no data root: " + root.string() +
                " (missing, or not a private folder of this user; start TesselinkHost once, or "
                "name another with --data-root)\n")
                   .c_str(),
               stderr);
    return kExitUsage;
}

// A "slot.lock" that no requester of this user can ever take (a directory, a
// file of another user) would only make the exchange wait out its deadline:
// name it instead. The exit status then.
std::optional<int> refuse_blocked_slot(const fs::path& canonical) {
    const fs::path slot = canonical / kOwnerLaneDirectory / kSlotLockFile;
    struct stat about {};
    if (::lstat(slot.c_str(), &about) != 0) return std::nullopt;
    std::string what;
    if (!S_ISREG(about.st_mode))
        what = "it is not a regular file";
    else if (about.st_uid != ::geteuid())
        what = "it belongs to uid " + std::to_string(about.st_uid);
    if (what.empty()) return std::nullopt;
    std::fputs(("tesselink-userdict: " + slot.string() + " blocks the lane: " + what +
                "; remove it and try again\n")
                   .c_str(),
               stderr);
    return kExitNotOk;
}

// A data root that is not there, or a lane no requester can take: the exit
// status after its one line.
std::optional<int> refuse_unreachable_lane(const fs::path& root) {
    const fs::path canonical = private_directory(root);
    if (canonical.empty()) return no_data_root(root);
    return refuse_blocked_slot(canonical);
}

// Nobody serves the lane of a data root no host runs on: an exchange there could
// only wait out its deadline, and would leave the lane's folders behind. The exit
// status after its one line.
std::optional<int> refuse_without_host(const fs::path& root) {
    const fs::path canonical = private_directory(root);
    if (owner_serves(canonical)) return std::nullopt;
    std::fputs(("tesselink-userdict: no host holds the data root " + canonical.string() +
                " (start TesselinkHost on it, or name its data root with --data-root)\n")
                   .c_str(),
               stderr);
    return kExitNotOk;
}

// A scoped exchange belongs to the signed-in account of the data root; without
// one the owner could only refuse it, so say why instead. The exit status then.
std::optional<int> refuse_without_account(const fs::path& root) {
    if (const auto refused = refuse_unreachable_lane(root)) return refused;
    const fs::path canonical = private_directory(root);
    if (!account_identity_of(canonical)) {
        std::fputs(("tesselink-userdict: no account is signed in under " + canonical.string() +
                    ": an apply and a scoped snapshot belong to one (the settings application "
                    "writes config/account_session.json when you sign in)\n")
                       .c_str(),
                   stderr);
        return kExitNotOk;
    }
    return refuse_without_host(root);
}

// One scoped exchange (an apply, or a snapshot with the account scope) over
// the account of the data root's account session.
OwnerReply run_scoped(const fs::path& root, OwnerAction action, std::string engine_epoch,
                      std::vector<OwnerEntry> entries) {
    const fs::path canonical = private_directory(root);
    const std::optional<AccountIdentity> identity =
        canonical.empty() ? std::nullopt : account_identity_of(canonical);
    if (!identity) return failed_reply(std::string(kOwnerRequestInvalid));
    OwnerRequest request;
    request.action = action;
    request.operation_id = random_token();
    request.account_scope = identity->account_scope;
    request.session_fingerprint = identity->session_fingerprint;
    request.engine_epoch = std::move(engine_epoch);
    request.user_root = canonical;
    request.entries = std::move(entries);
    if (request.operation_id.empty()) return failed_reply(std::string(kOwnerIdUnavailable));
    std::optional<OwnerReply> delivered;
    (void)make_file_owner_exchange(canonical)(
        std::move(request), [] { return !interrupted.load(); },
        [&delivered](OwnerReply reply) { delivered = std::move(reply); });
    return delivered ? std::move(*delivered) : failed_reply(std::string(kOwnerRetiredOrTimeout));
}

// The first line the owner would refuse to stage although it parses, as
// "LINE: reason"; empty when there is none. The owner sends the text on as
// strict UTF-8 and the engine stores a pinyin word only with one syllable per
// character, so those are checked here, where the line can still be named.
std::string first_refused_line(std::string_view text, std::int32_t type) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::uint64_t number = 0;
    // Lines are numbered as an editor shows them: empty ones count, and a CR LF
    // ends one line.
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end != std::string_view::npos && text[end] == '\r' && next < text.size() &&
            text[next] == '\n')
            ++next;
        text.remove_prefix(next);
        const std::string at = std::to_string(++number) + ": ";
        if (line.empty()) continue;
        if (line.find('\0') != std::string_view::npos) return at + "holds a NUL byte";
        const std::optional<std::u16string> decoded = Tesselink::Storage::decode_utf8(line);
        if (!decoded) return at + "is not UTF-8";
        if (type != kPinyinType) continue;
        const std::u16string_view units = *decoded;
        const std::size_t first_tab = units.find(u'\t');
        const std::size_t second_tab = units.find(u'\t', first_tab + 1);
        const auto word_view = trim_space_view(first_tab, units.data());
        const auto code_view =
            trim_space_view(second_tab - first_tab - 1, units.data() + first_tab + 1);
        const std::string word =
            Tesselink::Storage::encode_utf8(std::u16string_view(word_view.second, word_view.first));
        const std::string code =
            Tesselink::Storage::encode_utf8(std::u16string_view(code_view.second, code_view.first));
        const auto syllables = ZY_W::UserDict::parse_pinyin_code(code);
        if (!syllables) return at + "\"" + code + "\" is not pinyin the engine knows";
        if (!ZY_W::UserDict::pinyin_storable({word, *syllables, 1}))
            return at +
                   "the word and its pinyin do not match (one syllable for each of 1 to 16 "
                   "characters the engine can store)";
    }
    return {};
}

// The entry of one TYPE FILE pair, or the line that says why not.
struct ReadEntry {
    std::optional<OwnerEntry> entry;
    std::string error;
};

ReadEntry read_entry(std::string_view type_name, const fs::path& file) {
    const std::optional<std::int32_t> type = type_of_name(type_name);
    if (!type) return {std::nullopt, "unknown type: " + std::string(type_name)};
    std::string text;
    try {
        std::error_code error;
        const auto size = fs::file_size(file, error);
        if (error) {
            return {std::nullopt, "cannot read: " + file.string() + " (" + error.message() + ")"};
        }
        if (size > kMaxOwnerEntryTextBytes) {
            return {std::nullopt, "too large: " + file.string() + " (more than 64 MiB)"};
        }
        text = DictionaryStorage::read_bounded_file(file, static_cast<std::int64_t>(size));
    } catch (const std::exception& failure) {
        return {std::nullopt, "cannot read: " + file.string() + " (" + failure.what() + ")"};
    }
    EntryMap parsed;
    std::string why;
    if (!parse_synced_text(text.size(), text.data(), *type, parsed, why)) {
        return {std::nullopt, "not " + std::string(type_name) + " entries: " + file.string() +
                                  (why.empty() ? std::string() : " (" + why + ")")};
    }
    // No dictionary holds more; the owner could only fail the whole apply.
    if (parsed.size() > static_cast<std::size_t>(kMaxUserDictionaryItems)) {
        return {std::nullopt, "cannot apply " + file.string() + ": " +
                                  std::to_string(parsed.size()) +
                                  " entries, more than the 1000000 a dictionary holds"};
    }
    if (const std::string refused = first_refused_line(text, *type); !refused.empty())
        return {std::nullopt, "cannot apply " + file.string() + ":" + refused};
    return {OwnerEntry{*type, std::string(find_user_dictionary_type(*type)->snapshot_name),
                       std::move(text)},
            {}};
}

int apply_files(const fs::path& root, std::vector<std::string_view> arguments) {
    std::string epoch;
    if (!arguments.empty() && arguments.front() == "--engine-epoch") {
        if (arguments.size() < 2) return usage_error("--engine-epoch needs a value");
        epoch = arguments[1];
        if (!is_safe_token(epoch, kMaxOwnerTokenBytes)) {
            return usage_error("not an engine epoch: " + epoch);
        }
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.empty() || arguments.size() % 2 != 0) {
        return usage_error("apply needs TYPE FILE pairs");
    }
    std::vector<OwnerEntry> entries;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        ReadEntry read = read_entry(arguments[i], fs::path(arguments[i + 1]));
        if (!read.entry) return input_error(read.error);
        for (const OwnerEntry& earlier : entries) {
            if (earlier.type == read.entry->type) {
                return usage_error("type given twice: " + std::string(arguments[i]));
            }
        }
        total += read.entry->text.size();
        if (total > kMaxOwnerEntryTextBytes) {
            return input_error("files larger than 64 MiB together");
        }
        entries.push_back(std::move(*read.entry));
    }
    if (const auto refused = refuse_without_account(root)) return *refused;
    if (epoch.empty()) {
        OwnerReply snapshot = run_scoped(root, OwnerAction::snapshot, {}, {});
        if (!snapshot.ok) return print_reply(snapshot);
        epoch = snapshot.engine_epoch;
    }
    return print_reply(run_scoped(root, OwnerAction::apply, epoch, std::move(entries)));
}

fs::path default_data_root() {
    const std::string config = native_config_path();
    return config.empty() ? fs::path() : data_root_of(config);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments.front() == "--help" || arguments.front() == "-h")) {
        std::puts(kUsage);
        return kExitOk;
    }
    fs::path root;
    if (!arguments.empty() && arguments.front() == "--data-root") {
        if (arguments.size() < 2) return usage_error("--data-root needs a directory");
        // The exchange takes only absolute roots; a command line may be relative.
        std::error_code error;
        root = fs::absolute(fs::path(arguments[1]), error);
        if (error) return usage_error("no such data root: " + std::string(arguments[1]));
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    } else {
        root = default_data_root();
        if (root.empty()) return usage_error("no data root: set HOME or XDG_DATA_HOME");
    }
    if (arguments.empty()) return usage_error("no command");
    const std::string_view command = arguments.front();
    arguments.erase(arguments.begin());

    catch_signals();
    try {
        if (command == "snapshot") {
            if (arguments.empty()) {
                if (const auto refused = refuse_unreachable_lane(root)) return *refused;
                if (const auto refused = refuse_without_host(root)) return *refused;
                return print_reply(local_pinyin_snapshot(root));
            }
            if (arguments.size() == 1 && arguments.front() == "--scoped") {
                if (const auto refused = refuse_without_account(root)) return *refused;
                return print_reply(run_scoped(root, OwnerAction::snapshot, {}, {}));
            }
            return usage_error("snapshot takes only --scoped");
        }
        if (command == "clear-pinyin") {
            if (!arguments.empty()) return usage_error("clear-pinyin takes no arguments");
            if (const auto refused = refuse_unreachable_lane(root)) return *refused;
            if (const auto refused = refuse_without_host(root)) return *refused;
            return print_reply(local_pinyin_clear(root));
        }
        if (command == "apply") return apply_files(root, std::move(arguments));
    } catch (const std::exception& failure) {
        return input_error(std::string("failed: ") + failure.what());
    }
    return usage_error("unknown command: " + std::string(command));
}
