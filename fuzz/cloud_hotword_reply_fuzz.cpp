// Arbitrary bytes as a stored cloud hotwords reply: the status alone on failure, and
// the word count of an accepted reply equal to its hotwords; the groups of the first
// entry's application never exceed the entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "speech/preparation/cloud_hotwords.h"
#include "speech/preparation/speech_unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Asr;
    static const Tesselink::Linux::Asr::PreparationUnicode unicode;
    const CloudHotwordReply reply =
        parse_cloud_hotword_reply(size, reinterpret_cast<const char*>(data), 200, false);
    if (reply.status != CloudHotwordStatus::ok) {
        if (!reply.entries.empty() || reply.word_count != 0) std::abort();
        return 0;
    }
    std::uint64_t words = 0;
    for (const CloudHotwordEntry& entry : reply.entries) words += entry.hotwords.size();
    if (words != reply.word_count) std::abort();
    if (reply.entries.empty()) return 0;
    const std::u16string& app = reply.entries.front().appName;
    const auto groups = application_hotword_groups(reply.entries, app, app, unicode);
    if (groups.size() > reply.entries.size()) std::abort();
    if (!app.empty() && groups.empty() &&
        !application_key(app, unicode).empty())  // the entry's own name always matches
        std::abort();
    return 0;
}
