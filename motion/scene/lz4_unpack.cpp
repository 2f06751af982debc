#include "motion/scene/lz4_unpack.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Tesselink::Scene {
namespace {

class Reader {
public:
    explicit Reader(std::string_view input) : input_(input) {}
    [[nodiscard]] std::size_t left() const { return input_.size() - pos_; }
    [[nodiscard]] std::uint8_t take() { return static_cast<std::uint8_t>(input_[pos_++]); }
    [[nodiscard]] const char* here() const { return input_.data() + pos_; }
    void skip(std::size_t n) { pos_ += n; }

    // Adds the extension bytes of a length whose nibble was 15; false when a byte
    // is missing or the length passes `limit`.
    [[nodiscard]] bool extend(std::size_t& length, std::size_t limit) {
        for (;;) {
            if (left() == 0) return false;
            const std::uint8_t more = take();
            length += more;
            if (length > limit) return false;
            if (more < 255) return true;
        }
    }

private:
    std::string_view input_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string lz4_unpack(std::string_view input) {
    if (input.size() < kLz4MinInput || input.size() > kLz4MaxInput) return {};
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(input[i]));
    };
    const std::size_t size = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    if (size < kLz4MinOutput || size > kLz4MaxOutput) return {};
    // No input byte yields more than 255 output bytes, so a block too short for S
    // fails before memory is taken for it.
    if (size > 255 * (input.size() - 4)) return {};

    std::string output(size, '\0');
    char* const out = output.data();
    std::size_t at = 0;
    Reader in(input);
    in.skip(4);
    for (;;) {
        const std::uint8_t token = in.take();
        std::size_t literals = token >> 4;
        if (literals == 15 && !in.extend(literals, size)) return {};
        if (literals > in.left() || literals > size - at) return {};
        std::memcpy(out + at, in.here(), literals);
        in.skip(literals);
        at += literals;

        if (in.left() == 0) {
            if (at != size) return {};
            return output;
        }
        if (in.left() == 1) return {};
        const std::size_t offset_low = in.take();
        const std::size_t offset = offset_low | (static_cast<std::size_t>(in.take()) << 8);
        if (offset == 0 || offset > at) return {};

        std::size_t match = token & 0x0F;
        if (match == 15 && !in.extend(match, size)) return {};
        match += 4;
        if (match > size - at) return {};
        const char* from = out + at - offset;
        if (offset >= match) {
            std::memcpy(out + at, from, match);
        } else {
            // The match overlaps the bytes it writes and so repeats its first
            // `offset` bytes. Copied byte by byte that is a periodic run; each
            // chunk below reads only bytes already written, and the run written
            // so far doubles the next chunk.
            std::size_t copied = 0;
            while (copied < match) {
                const std::size_t chunk = std::min(match - copied, offset + copied);
                std::memcpy(out + at + copied, from, chunk);
                copied += chunk;
            }
        }
        at += match;

        if (in.left() == 0) return {};
    }
}

}  // namespace Tesselink::Scene
