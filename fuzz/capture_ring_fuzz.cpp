// Fuzzed formats and interleavings of deliveries, reads, graceful ends and discards on
// one capture ring, against a queue model of its slots. Checks: every read returns
// exactly the model's bytes (the capture in order, losing only whole oldest slots),
// overruns when the model overwrites or drops, and `available` as the model counts it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <stdexcept>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "speech/capture/capture_ring.h"

namespace {

using Tesselink::Linux::Asr::Capture::CaptureRing;

void check(bool holds) {
    if (!holds) std::abort();
}

// The byte at a position of the capture stream.
std::uint8_t stream_byte(std::uint64_t at) {
    return static_cast<std::uint8_t>(at * 131 + (at >> 8) * 7 + (at >> 16));
}

struct Piece {
    std::uint64_t start = 0;  // stream position of the slot's first byte
    std::size_t length = 0;
    std::size_t offset = 0;  // read so far (reader's piece) or filled (writer's)
};

struct Model {
    Model(std::size_t slot, std::size_t frame) : slot_size(slot), frame_size(frame) {}
    std::size_t slot_size;
    std::size_t frame_size;
    bool open = true;
    std::deque<Piece> published;  // oldest first
    std::optional<Piece> writing;
    std::optional<Piece> reading;
    std::uint64_t written = 0;  // stream bytes handed to the ring

    std::size_t available() const {
        std::size_t total = reading ? reading->length - reading->offset : 0;
        for (const Piece& piece : published) total += piece.length;
        return total;
    }

    // Returns whether the delivery overran.
    bool write(std::size_t count) {
        if (!open) {
            written += count;
            return count != 0;
        }
        bool overrun = false;
        while (count > 0) {
            if (!writing) {
                const std::size_t busy = published.size() + (reading ? 1 : 0);
                if (busy >= CaptureRing::kSlotCount) {
                    if (published.empty()) {
                        written += count;
                        return true;
                    }
                    published.pop_front();
                    overrun = true;
                }
                writing = Piece{written, 0, 0};
            }
            const std::size_t take = std::min(count, slot_size - writing->offset);
            writing->offset += take;
            written += take;
            count -= take;
            if (writing->offset == slot_size) {
                published.push_back({writing->start, slot_size, 0});
                writing.reset();
            }
        }
        return overrun;
    }

    std::vector<std::uint8_t> read(std::size_t size) {
        std::vector<std::uint8_t> out;
        while (out.size() < size) {
            if (!reading) {
                if (published.empty()) break;
                reading = published.front();
                published.pop_front();
            }
            const std::size_t take = std::min(size - out.size(), reading->length - reading->offset);
            for (std::size_t i = 0; i < take; ++i) {
                out.push_back(stream_byte(reading->start + reading->offset + i));
            }
            reading->offset += take;
            if (reading->offset == reading->length) reading.reset();
        }
        return out;
    }

    void finish_write() {
        if (!open) return;
        open = false;
        if (!writing) return;
        const std::size_t whole = writing->offset - writing->offset % frame_size;
        if (whole != 0) published.push_back({writing->start, whole, 0});
        writing.reset();
    }

    void discard_all() {
        open = false;
        published.clear();
        writing.reset();
        reading.reset();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzReader input(data, size);
    // Usually a rate up to 48 kHz, so that long runs fill the ring quickly; sometimes
    // any accepted rate up to 384 kHz.
    const bool any_rate = (input.byte() & 1) != 0;
    const std::uint32_t steps = any_rate ? 15357 : 1917;
    const std::uint32_t rate = 25 * (4 + input.u32() % steps);  // from 100 Hz in steps of 25
    const std::uint32_t channels = 1 + input.byte() % 2;
    const std::uint32_t encoding = input.byte() % 2;
    CaptureRing ring(rate, channels, encoding, 9);
    Model model(ring.slot_size(), ring.frame_size());
    check(ring.slot_size() == std::size_t{rate / 100} * ring.frame_size());

    std::vector<std::uint8_t> chunk;
    std::vector<std::uint8_t> buffer;
    while (!input.empty()) {
        const std::uint8_t op = input.byte();
        switch (op % 6) {
            case 0:
            case 1: {  // a delivery of up to 4 slots, or of up to 63 whole slots and a part
                std::size_t count =
                    (std::size_t{input.byte()} << 8 | input.byte()) % (4 * ring.slot_size() + 1);
                if (op % 6 == 1 && (op & 0x40)) {
                    count = (op & 0x3f) * ring.slot_size() + count % ring.slot_size();
                }
                chunk.resize(std::max<std::size_t>(count, 1));
                for (std::size_t i = 0; i < count; ++i) chunk[i] = stream_byte(model.written + i);
                const bool overrun = ring.write(9, chunk.data(), count).overrun;
                check(overrun == model.write(count));
                break;
            }
            case 2:
            case 3: {  // a read of up to 3 slots
                const std::size_t want =
                    (std::size_t{input.byte()} << 8 | input.byte()) % (3 * ring.slot_size() + 1);
                buffer.assign(want + 1, 0);
                const std::size_t got = ring.read(buffer.data(), want);
                const std::vector<std::uint8_t> expected = model.read(want);
                check(got == expected.size());
                check(std::equal(expected.begin(), expected.end(), buffer.begin()));
                break;
            }
            case 4:
                if (op & 0x80) {
                    ring.discard_all();
                    model.discard_all();
                } else {
                    ring.finish_write();
                    model.finish_write();
                }
                break;
            default: {  // deliveries the ring must drop
                const bool overrun = (op & 0x80) ? ring.write(8, chunk.data(), 1).overrun
                                                 : ring.write(9, nullptr, 1).overrun;
                check(overrun);
                check(ring.available() == model.available());
                break;
            }
        }
        check(ring.available() == model.available());
        check(ring.open() == model.open);
    }
    return 0;
}
