#pragma once

// The line handling of one activation connection: bytes in, "PING" answered,
// every other line handed to the command dispatcher. No I/O and no threads; the
// connection that owns it does the reading and writing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Tesselink::Linux::Asr {

inline constexpr std::uint64_t kMaxActivationBytes = 4096;  // per connection, over its life
inline constexpr std::string_view kActivationPingLine = "PING";
inline constexpr std::string_view kActivationReadyReply = "READY\n";

class ActivationLines {
public:
    // Called for every line but "PING", without its LF and one trailing CR; the
    // empty line included. An empty function drops the lines (the role is gone).
    using Command = std::function<void(std::string_view line)>;

    // Takes the bytes of one read. False, taking none of them, once the connection
    // has received more than kMaxActivationBytes: it must be closed at once.
    [[nodiscard]] bool take(std::string_view bytes);

    // Acts on every complete line in arrival order; with `at_end` (no more bytes
    // will come) also on what is left, even when nothing is. Replies are appended
    // to the output.
    void consume(bool at_end, const Command& command);

    // Reply bytes not yet written; the connection moves them into its write.
    [[nodiscard]] std::string& output() { return output_; }
    [[nodiscard]] const std::string& input() const { return input_; }
    [[nodiscard]] std::uint64_t received() const { return received_; }

    // Drops what is buffered both ways, as after a read error.
    void clear();

private:
    std::string input_;
    std::string output_;
    std::uint64_t received_ = 0;
};

}  // namespace Tesselink::Linux::Asr
