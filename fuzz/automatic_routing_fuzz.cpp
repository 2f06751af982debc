// The automatic router under arbitrary interleavings of its owner's calls and its
// inner rounds' events: no round ever receives a byte out of order or twice, at most
// one of them receives audio, and nothing is accepted past the pending limit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "speech/offline/automatic_recognition.h"

namespace {

using namespace Tesselink::Linux::Asr;

// A synchronous inner round: it keeps what it is given and reports when told.
class Inner final : public NativeRecognitionSession {
public:
    explicit Inner(NativeRecognitionEvents events) : events(std::move(events)) {}
    void start() override {}
    bool append_audio(const char* data, std::size_t size) override {
        return submit_audio(data, size) == kSubmitAccepted;
    }
    // Refusal is decided before anything is stored, so a refused chunk leaves no trace in
    // received. An empty chunk is accepted without touching the pointer.
    int submit_audio(const char* data, std::size_t size) override {
        if (refusing || closed) return kSubmitRoundClosed;
        if (size > 0) received.append(data, size);
        return kSubmitAccepted;
    }
    void finish() override { closed = true; }
    void cancel() override { closed = true; }
    void join() override {}

    NativeRecognitionEvents events;
    // The bytes this round accepted, in arrival order; the loop compares them with the start of
    // the accepted stream.
    std::string received;
    bool refusing = false;
    bool closed = false;
};

}  // namespace

// The first byte configures the run: bit 0 makes the online factory return null, bit 1 does the
// same for the offline one, and bit 2 gives the owner a final text handler. Each byte after it is
// one operation.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    std::shared_ptr<Inner> online;
    std::shared_ptr<Inner> offline;
    // Keeps a second reference to the round, so the loop can fire its events and read what it
    // received. If the factory is called again, only the newest round is inspected.
    NativeRecognitionFactory online_factory = [&](NativeRecognitionEvents events) {
        if (mode & 1) return std::shared_ptr<NativeRecognitionSession>();
        online = std::make_shared<Inner>(std::move(events));
        return std::shared_ptr<NativeRecognitionSession>(online);
    };
    NativeRecognitionFactory offline_factory = [&](NativeRecognitionEvents events) {
        if (mode & 2) return std::shared_ptr<NativeRecognitionSession>();
        offline = std::make_shared<Inner>(std::move(events));
        return std::shared_ptr<NativeRecognitionSession>(offline);
    };
    NativeRecognitionEvents owner;
    owner.on_text = [](std::u16string, std::uint64_t, bool) {};
    owner.on_has_text = [](bool) {};
    if (mode & 4) owner.on_final_text = [](std::u16string, std::optional<std::int64_t>) {};
    std::string accepted;
    std::uint64_t counter = 0;
    {
        // This pointer is released at the end of the block, while the variables captured by
        // reference in the factories still exist.
        const std::shared_ptr<NativeRecognitionSession> router =
            make_automatic_recognition(online_factory, offline_factory, owner);
        router->start();
        for (std::size_t at = 1; at < size; ++at) {
            const std::uint8_t op = data[at];
            // The top bit selects the round. The pointer is null until its factory has made one,
            // hence the tests on target below.
            Inner* const target = (op & 0x80) ? offline.get() : online.get();
            switch (op & 0x0f) {
                case 0:
                case 1:
                case 2: {
                    // Chunks up to 96 KiB, so the pending limit is reached within one input.
                    std::string chunk((op >> 4 & 7) * 16384 + (op & 1), '\0');
                    // Each byte's value follows from its position in the stream: 0, 16, 32, 49 for
                    // the first four. Skipped, repeated or reordered audio therefore shows up as a
                    // mismatch.
                    for (char& byte : chunk) byte = static_cast<char>(counter++ * 131 >> 3);
                    if (router->submit_audio(chunk.data(), chunk.size()) == kSubmitAccepted) {
                        accepted += chunk;
                    } else {
                        // Rewinds the pattern after a refusal, so the next chunk continues exactly
                        // where the accepted stream ends. Without this, a refused chunk would look
                        // like a gap.
                        counter -= chunk.size();
                    }
                    break;
                }
                case 3:
                    router->finish();
                    break;
                case 4:
                    router->cancel();
                    break;
                case 5:
                    if (target && target->events.on_ready) target->events.on_ready();
                    break;
                case 6:
                    if (target && target->events.on_online_unavailable) {
                        target->events.on_online_unavailable(u"unavailable");
                    }
                    break;
                case 7:
                    if (target && target->events.on_failure) target->events.on_failure(u"failed");
                    break;
                case 8:
                    if (target && target->events.on_text)
                        target->events.on_text(u" x", 1, op & 0x10);
                    break;
                case 9:
                    if (target) target->refusing = !target->refusing;
                    break;
                case 10:
                    if (target && target->events.on_final_text) {
                        target->events.on_final_text(u"x", std::nullopt);
                    }
                    break;
                // Operations 11 to 15 pass a null pointer with a length of 0 or 2. The result is
                // ignored and the accepted stream stays as it was.
                default:
                    (void)router->submit_audio(nullptr, op & 0x10 ? 2 : 0);
                    break;
            }
            if (accepted.size() > kAutomaticPendingLimit + 16 * 1024 * 1024) std::abort();
            const std::size_t got_online = online ? online->received.size() : 0;
            const std::size_t got_offline = offline ? offline->received.size() : 0;
            if (got_online > 0 && got_offline > 0) std::abort();
            // A prefix is enough, because the router may still hold accepted bytes it has not
            // passed on. If the round has more bytes than were accepted, compare stops at the
            // shorter length and reports a difference, so surplus audio also aborts.
            if (got_online > 0 && accepted.compare(0, got_online, online->received) != 0) {
                std::abort();
            }
            if (got_offline > 0 && accepted.compare(0, got_offline, offline->received) != 0) {
                std::abort();
            }
        }
        router->join();
    }
    return 0;
}
