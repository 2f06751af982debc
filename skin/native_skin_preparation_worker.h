#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "skin/native_skin_source_records.h"
#include "skin/prepared_native_skin_generation.h"

namespace Tesselink::Linux {

inline constexpr char kPreparationPortRequired[] = "capture port required";
inline constexpr char kPreparationDeadlineExceeded[] = "skin capture/prepare deadline exceeded";
inline constexpr std::size_t kPreparationErrorLimit = 512;  // bytes
inline constexpr std::size_t kCaptureRequestTextLimit = 4096;

// What one preparation hands back to the skin controller.
struct NativeSkinPreparationResult {
    std::uint64_t token = 0;                                         // as submitted
    std::shared_ptr<const PreparedNativeSkinGeneration> generation;  // empty on failure
    std::string error;  // empty on success; at most 512 bytes, whole UTF-8 characters
};

// One background thread that captures skin state through the port and
// prepares generations from it, one at a time, and that holds the active and
// the transition generation. Every public operation but the constructor and
// destructor is for the host's main thread and only takes a short lock; the
// port and the preparation run on the worker thread.
class NativeSkinPreparationWorker {
public:
    // Throws std::invalid_argument (kSkinPolicyRequired, then
    // kPreparationPortRequired); nothing is left running on a throw. `motion`
    // prepares the motion of skins that have one.
    NativeSkinPreparationWorker(NativeSkinResourcePolicy policy,
                                std::shared_ptr<NativeSkinSourceCapture> port,
                                NativeSkinMotionPreparation motion = no_skin_motion_preparation());
    // Waits for a preparation in progress, then joins the thread.
    ~NativeSkinPreparationWorker();
    NativeSkinPreparationWorker(const NativeSkinPreparationWorker&) = delete;
    NativeSkinPreparationWorker& operator=(const NativeSkinPreparationWorker&) = delete;
    NativeSkinPreparationWorker(NativeSkinPreparationWorker&&) = delete;
    NativeSkinPreparationWorker& operator=(NativeSkinPreparationWorker&&) = delete;

    // Queues `request` under `token`, replacing a request not yet started.
    // False, with `request` untouched, for token 0, a text over 4096 bytes, a
    // token not above the last accepted one, or a stopping worker.
    [[nodiscard]] bool submit(std::uint64_t token, NativeSkinCaptureRequest&& request);
    // The finished result, once; empty when none is waiting.
    [[nodiscard]] std::optional<NativeSkinPreparationResult> take_result();
    // Asks the thread to write pending receipts; false once stopping.
    [[nodiscard]] bool request();
    // Closes the taken result `token`: with `accept` its generation becomes the
    // active one, else it is dropped. False, changing nothing, out of turn.
    [[nodiscard]] bool request_transition(std::uint64_t token, bool accept);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace Tesselink::Linux
