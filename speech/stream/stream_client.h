#pragma once

// Carries speech stream requests to the fcitx5 side: one fresh connection per request,
// the peer checked by user id and executable name, one frame out, one reply line back,
// all within one deadline. The exchange runs on the client's own thread; one request
// at a time, with no queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "speech/stream/stream_codec.h"

namespace Tesselink::Linux::NativeAsr {

// Default-built, it is the configuration of the speech program's one client.
struct ClientConfiguration {
    std::string socket_name;              // empty: "Tesselink_ASR_Stream_v1_" + getuid()
    std::string peer_process = "fcitx5";  // the peer's executable file name, exactly
    std::int64_t uid = -1;                // the peer's user id; negative: our own
    std::int32_t timeout_ms = 1500;       // one whole exchange; 1 to 1500, anything else fails
};

class Client {
public:
    // Hands a task to the owner thread; false when the owner no longer takes tasks.
    using Post = std::function<bool(std::function<void()>)>;
    using Completion = std::function<void(const StreamReply&)>;

    Client(Post post, ClientConfiguration configuration);
    // Shuts down and joins the thread; an unanswered request never completes.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Accepts the request (its request_id is replaced by the next number) or refuses
    // it at once, calling the completion on this thread with the failure reply.
    // Accepted requests complete on the owner thread through post.
    void submit(StreamRequest request, Completion completion);
    // Fails the request in flight and an accepted one not yet sent.
    void cancel();

    // For tests: the number the next accepted request is given.
    void set_next_request_number(std::uint64_t number);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The reply that stands for no answer at all.
[[nodiscard]] StreamReply failure_reply(bool write_receipt_unknown);

}  // namespace Tesselink::Linux::NativeAsr
