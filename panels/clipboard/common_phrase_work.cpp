#include "common/ini_codec.h"
#include "panels/clipboard/clipboard_ui_preferences.h"
#include "panels/clipboard/native_clipboard_panel_impl.h"

namespace Tesselink::Linux {
namespace {

using json = nlohmann::json;

constexpr std::int64_t kPageSize = 20;
constexpr std::int64_t kMaxTotal = 100000;
constexpr std::size_t kMaxGroups = 100;
constexpr std::string_view kNotReady = "常用语服务未就绪或账号已变化";
constexpr std::string_view kSaveUnconfirmed = "常用语保存结果未确认，请刷新后检查，勿重复提交";

bool valid_utf8(const std::string& text) {
    return Storage::decode_utf8(text).has_value();
}

}  // namespace

json NativeClipboardPanel::Impl::rpc(json request, const KeepGoing& keep_going) {
    if (!keep_going()) return nullptr;
    request["version"] = 1;
    // Throws for a string that is not UTF-8, which ends the job.
    const std::string line = request.dump();
    const std::string reply = options.transport
                                  ? options.transport(line, keep_going)
                                  : socket_round_trip(options.socket_name, line, keep_going);
    if (!keep_going() || reply.size() > CommonPhraseWire::kMaxReply) return nullptr;
    return parse_reply_line(reply);
}

void NativeClipboardPanel::Impl::phrase_work(const Job& job, Result& result,
                                             const KeepGoing& keep_going) {
    const std::optional<ClipboardAccountScope> account = account_source();
    if (!account) {
        result.status = ClipboardStatus::stale;
        return;
    }
    const std::string expected = account->scope.empty() ? "guest" : account->scope;

    const json context = rpc({{"operation", "context"}}, keep_going);
    const std::string scope = string_member(context, "scope");
    const std::string epoch = string_member(context, "epoch");
    if (!reply_ok(context) || epoch.empty() || scope != expected) {
        result.message = kNotReady;
        return;
    }

    const bool listing = job.kind == JobKind::load || job.kind == JobKind::new_phrase;
    if (!listing) {
        const bool creating_first =
            job.listed_epoch.empty() && job.kind == JobKind::save_phrase && job.phrase.id.empty();
        if (job.listed_scope != scope || job.account_key != account->scope ||
            job.account_digest != account->fingerprint ||
            !(job.listed_epoch == epoch || creating_first)) {
            result.status = ClipboardStatus::stale;
            return;
        }
    }

    switch (job.kind) {
        case JobKind::load:
        case JobKind::new_phrase: {
            const std::int64_t offset = job.page < 1 ? 0 : kPageSize * (job.page - 1);
            const json reply = rpc({{"operation", "query"},
                                    {"scope", scope},
                                    {"epoch", epoch},
                                    {"group_id", job.group_id},
                                    {"search", job.query},
                                    {"offset", offset},
                                    {"limit", kPageSize}},
                                   keep_going);
            const auto phrases = reply.find("phrases");
            if (!reply_ok(reply) || phrases == reply.end() || !phrases->is_array() ||
                phrases->size() > static_cast<std::size_t>(kPageSize)) {
                result.message = string_member(reply, "message");
                return;
            }
            const std::int64_t total = integer_member(reply, "total", -1);
            if (total < 0 || total > kMaxTotal) return;
            std::vector<CommonPhrase> collected;
            for (const json& element : *phrases) {
                CommonPhrase phrase;
                phrase.id = string_member(element, "id");
                phrase.content = string_member(element, "content");
                phrase.revision = integer_member(element, "revision", 0);
                if (phrase.id.empty() || phrase.content.empty() || phrase.revision < 1 ||
                    !valid_utf8(phrase.content)) {
                    return;
                }
                phrase.tag = string_member(element, "tag");
                phrase.input_code = string_member(element, "input_code");
                phrase.group_id = string_member(element, "group_id");
                phrase.code_mode = string_member(element, "code_mode");
                collected.push_back(std::move(phrase));
            }
            std::vector<PhraseGroup> groups;
            if (const auto it = reply.find("groups"); it != reply.end() && it->is_array()) {
                for (const json& element : *it) {
                    std::string id = string_member(element, "id");
                    if (id.empty() || groups.size() >= kMaxGroups) continue;
                    groups.push_back({std::move(id), string_member(element, "name")});
                }
            }
            result.phrases = std::move(collected);
            result.groups = std::move(groups);
            result.listing.page = job.page < 1 ? 1 : job.page;
            result.listing.page_count =
                total > kPageSize ? static_cast<std::int32_t>((total + kPageSize - 1) / kPageSize)
                                  : 1;
            result.listing.scope = account->scope;
            result.listing.fingerprint = account->fingerprint;
            result.scope = scope;
            result.epoch = epoch;
            result.status = ClipboardStatus::ok;
            result.listing_ready = job.kind == JobKind::load;
            result.new_phrase = job.kind == JobKind::new_phrase;
            break;
        }
        case JobKind::activate: {
            const json reply = rpc({{"operation", "resolve"},
                                    {"scope", scope},
                                    {"epoch", epoch},
                                    {"entity_id", job.phrase.id},
                                    {"expected_revision", job.phrase.revision}},
                                   keep_going);
            std::string content = string_member(reply, "content");
            if (!reply_ok(reply) || content.empty() ||
                content == CommonPhraseWire::kImagePlaceholder || !valid_utf8(content)) {
                result.status = ClipboardStatus::stale;
                return;
            }
            NativePanelAction action;
            action.type = job.copy ? NativePanelAction::kCopyText : NativePanelAction::kCommitText;
            action.text = std::move(content);
            result.action = std::move(action);
            result.status = ClipboardStatus::ok;
            break;
        }
        case JobKind::change:
            break;
        case JobKind::save_phrase: {
            const bool update = !job.phrase.id.empty();
            const std::string request_id =
                job.request_id.empty() ? new_request_id() : job.request_id;
            const json reply = rpc({{"operation", update ? "update_phrase" : "create_phrase"},
                                    {"scope", scope},
                                    {"epoch", epoch},
                                    {"request_id", request_id},
                                    {"entity_id", job.phrase.id},
                                    {"expected_revision", update ? job.phrase.revision : 0},
                                    {"fields",
                                     {{"content", job.text},
                                      {"tag", job.tag},
                                      {"group_id", job.group_id},
                                      {"input_code", job.input_code},
                                      {"code_mode", job.code_mode}}},
                                    {"ids", json::array()}},
                                   keep_going);
            if (!reply_ok(reply)) {
                const std::string message = string_member(reply, "message");
                result.message = message.empty() ? std::string(kSaveUnconfirmed) : message;
                return;
            }
            result.status = ClipboardStatus::ok;
            result.saved = true;
            break;
        }
        case JobKind::manage_phrases: {
            const auto same_account = [this, &account] {
                const auto now = account_source();
                return now && *now == *account;
            };
            const auto writer_keep_going = [&] { return keep_going() && same_account(); };
            if (!write_own_preferences(job.preference_tab, job.preference_continuous,
                                       writer_keep_going, scope, job.group_id, true)) {
                result.message = ClipboardUiPreferences::kManagerWriteFailed;
                return;
            }
            NativePanelAction action;
            action.type = NativePanelAction::kOpenSettingsPage;
            action.page = ClipboardSettingsPage::kDailyPhrase;
            result.action = std::move(action);
            result.status = ClipboardStatus::ok;
            break;
        }
    }

    if (!keep_going()) {
        result.status = ClipboardStatus::cancelled;
        result.action.reset();
        return;
    }
    const std::optional<ClipboardAccountScope> after = account_source();
    if (!after || after->scope != account->scope || after->fingerprint != account->fingerprint) {
        result.status = ClipboardStatus::stale;
        result.action.reset();
    }
}

}  // namespace Tesselink::Linux
