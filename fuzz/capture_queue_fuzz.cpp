// Fuzzed submissions and replies over three lanes of the offline capture queue. Checks:
// at most one request with the sink, each callback called at most once, a lane's
// callbacks in submission order, and each lane served in one unbroken turn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "speech/offline/offline_capture_queue.h"

namespace {

using namespace Tesselink::Asr;

void check(bool holds) {
    if (!holds) std::abort();
}

struct Harness {
    struct Pending {
        int lane;
        InteractionCallback reply;
    };
    std::deque<Pending> with_sink;                // replies not given yet, oldest first
    std::vector<int> served_lanes;                // lane of every sink call
    std::vector<int> calls;                       // per submission: how many callback calls
    std::vector<int> submission_lane;             // per submission: its lane
    std::vector<int> last_completed{-1, -1, -1};  // per lane: last submission answered
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness h;
    auto queue = std::make_unique<Tesselink::Linux::Asr::OfflineCaptureQueue>();
    std::vector<InteractionSink> lanes;
    for (int lane = 0; lane < 3; ++lane) {
        lanes.push_back(
            queue->lane([&h, lane](const InteractionRequest& request, InteractionCallback reply) {
                // Only the failed request's own cancel may join a request whose reply came.
                check(h.with_sink.empty());
                (void)request;
                h.served_lanes.push_back(lane);
                h.with_sink.push_back({lane, std::move(reply)});
            }));
    }
    for (std::size_t at = 0; at + 1 < size; at += 2) {
        const std::uint8_t op = data[at];
        const std::uint8_t arg = data[at + 1];
        switch (op % 4) {
            case 0:
            case 1: {  // submit
                const int lane = arg % 3;
                const int id = static_cast<int>(h.calls.size());
                h.calls.push_back(0);
                h.submission_lane.push_back(lane);
                InteractionRequest request;
                request.kind = static_cast<InteractionRequestKind>((arg / 3) % 12);
                request.session = u"s";
                request.session += static_cast<char16_t>(u'0' + lane);
                lanes[lane](request, [&h, id, lane](const InteractionResult&) {
                    check(++h.calls[id] == 1);
                    check(h.last_completed[lane] < id);
                    h.last_completed[lane] = id;
                });
                break;
            }
            case 2: {  // reply to the oldest request with the sink
                if (h.with_sink.empty()) break;
                Harness::Pending pending = std::move(h.with_sink.front());
                h.with_sink.pop_front();
                InteractionResult reply;
                reply.ok = (arg & 1) != 0;
                reply.end_requested = (arg & 2) != 0;
                pending.reply(reply);
                if (arg & 4) pending.reply(reply);  // a second answer changes nothing
                break;
            }
            default:
                if (arg == 0xFF) queue.reset();  // later replies and submissions see it closed
                break;
        }
    }
    // Each lane's sink calls form one block: a lane never gets the turn back.
    std::vector<bool> finished(3, false);
    for (std::size_t i = 0; i < h.served_lanes.size(); ++i) {
        const int lane = h.served_lanes[i];
        check(!finished[lane]);
        if (i + 1 < h.served_lanes.size() && h.served_lanes[i + 1] != lane) finished[lane] = true;
    }
    queue.reset();
    return 0;
}
