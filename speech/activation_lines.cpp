/*
 * Keeps unfinished bytes between reads and cuts them into lines, so a line split over two reads is
 * handled whole.
 */
#include "speech/activation_lines.h"

namespace Tesselink::Linux::Asr {

bool ActivationLines::take(std::string_view bytes) {
    // Refused bytes count too, so every later call fails as well.
    received_ += bytes.size();
    if (received_ > kMaxActivationBytes) return false;
    input_.append(bytes);
    return true;
}

void ActivationLines::consume(bool at_end, const Command& command) {
    for (;;) {
        const std::size_t end = input_.find('\n');
        if (end == std::string::npos && !at_end) return;
        std::string line;
        if (end == std::string::npos) {
            line.swap(input_);
        } else {
            line = input_.substr(0, end);
            input_.erase(0, end + 1);
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == kActivationPingLine) {
            output_ += kActivationReadyReply;
        } else if (command) {
            command(line);
        }
        // For "PING\n" with `at_end` this stops before an extra empty line reaches the command.
        if (input_.empty()) return;
    }
}

void ActivationLines::clear() {
    input_.clear();
    output_.clear();
}

}  // namespace Tesselink::Linux::Asr
