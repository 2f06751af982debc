// Action hand-off: decoded sequences of submits (generation, round, cancel, copy,
// whether the owner queue takes the direct task), task runs on the owner side and
// closes. What is delivered, what waits and how often the hand-off gave up must
// match the reference model at every step, and nothing may be delivered after close.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "speech/tests/handoff_model.h"

using Tesselink::Linux::Asr::Testing::Action;
using Tesselink::Linux::Asr::Testing::HandoffDriver;
using Tesselink::Linux::Asr::Testing::HandoffModel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HandoffModel model;
    HandoffDriver real;
    bool closed = false;
    std::size_t delivered_at_close = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t op = data[i];
        switch (op % 4) {
            case 0:
            case 1: {
                // Bits: 2 cancel, 3 copy, 4 accepted; the next byte picks the key.
                const std::uint8_t key = i + 1 < size ? data[++i] : 0;
                const Action action{static_cast<std::uint64_t>(key % 3),
                                    static_cast<std::uint64_t>((key / 3) % 12), (op & 4) != 0,
                                    (op & 8) != 0};
                model.submit(action, (op & 16) != 0);
                real.submit(action, (op & 16) != 0);
                break;
            }
            case 2:
                model.run_next();
                real.run_next();
                break;
            case 3:
                if ((op & 0x30) == 0x30) {
                    model.close();
                    real.close();
                    if (!closed) delivered_at_close = real.delivered.size();
                    closed = true;
                } else {
                    model.run_next();
                    real.run_next();
                }
                break;
        }
        if (real.delivered != model.delivered || real.unavailable != model.unavailable ||
            real.waiting() != model.waiting() || real.queued() != model.queued())
            std::abort();
        if (closed && real.delivered.size() != delivered_at_close) std::abort();
    }
    return 0;
}
