// The common-phrase side of a panel job over arbitrary reply lines: the first line
// answers the context question, the rest the operation. Whatever comes back, the
// job ends with a status and a message the panel knows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "panels/clipboard/native_clipboard_panel_impl.h"

namespace {

using namespace Tesselink::Linux;
using Impl = NativeClipboardPanel::Impl;

void check(bool condition) {
    if (!condition) std::abort();
}

// The two canned replies that the transport hands out. They are globals because the panel outlives
// a single input, so each run replaces them before it executes a job.
std::string g_context;
std::string g_reply;

// Builds the panel once and keeps it for the whole process, so state inside it can carry over from
// one input to the next.
Impl& panel() {
    static Impl* impl = [] {
        NativeClipboardPanel::Options options;
        options.database_path = std::filesystem::temp_directory_path() / "tl-phrase-fuzz.db";
        options.account_source = [] { return ClipboardAccountScope{"", "guest"}; };
        options.transport = [](const std::string& line, const std::function<bool()>&) {
            // The reply is picked by the request's operation, not by its turn: each context
            // request gets the first line, however often it is asked, and any other request gets
            // the rest.
            return line.find("\"operation\":\"context\"") != std::string::npos ? g_context
                                                                               : g_reply;
        };
        auto* made = new Impl(std::move(options));
        made->target = make_shared_flag(true);
        return made;
    }();
    return *impl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto split = rest.find('\n');
    g_context = std::string(rest.substr(0, split));
    // Without a line feed the whole remainder becomes the context reply and the operation gets an
    // empty one.
    g_reply = split == std::string_view::npos ? std::string() : std::string(rest.substr(split + 1));

    Impl& impl = panel();
    static constexpr JobKind kKinds[] = {JobKind::load,       JobKind::activate,
                                         JobKind::change,     JobKind::save_phrase,
                                         JobKind::new_phrase, JobKind::manage_phrases};
    // The first byte picks the kind and also, through its top two bits, the epoch and the phrase
    // id: 0xc1 is 193, and 193 % 6 is 1, so it runs activate with an empty epoch and id "p1".
    Impl::Job job = impl.make_job(kKinds[data[0] % 6]);
    job.generation = impl.generation.load();
    job.phrases_tab = true;
    job.listed_scope = "guest";
    job.listed_epoch = (data[0] & 0x80) ? "" : "e1";
    job.account_digest = "guest";
    job.phrase.id = (data[0] & 0x40) ? "p1" : "";
    job.phrase.revision = 1;
    job.request_id = "r";

    Impl::Result result;
    try {
        result = impl.execute(job);
    } catch (...) {
        return 0;  // the IO thread turns this into status 1
    }
    const int status = static_cast<int>(result.status);
    check(status == 0 || status == 1 || status == 3 || status == 5);
    static const std::set<std::string> kMessages = {
        "", "常用语服务未就绪或账号已变化", "常用语保存结果未确认，请刷新后检查，勿重复提交",
        "常用语分组保存失败，请重试"};
    const auto reply = parse_reply_line(g_reply);
    // A message outside the fixed set is accepted only if it equals the "message" member of the
    // operation's reply.
    check(kMessages.count(result.message) == 1 ||
          result.message == string_member(reply, "message"));
    // An action may accompany status 0 only.
    if (status != 0) check(!result.action);
    check(result.phrases.size() <= 20 && result.groups.size() <= 100);
    for (const auto& phrase : result.phrases) check(!phrase.id.empty() && phrase.revision >= 1);
    return 0;
}
