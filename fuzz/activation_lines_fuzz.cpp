#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "speech/activation_lines.h"

namespace {

using namespace Tesselink::Linux::Asr;

struct Outcome {
    std::vector<std::string> commands;
    std::string output;
};

// The lines of the bytes a connection accepted, split the plain way.
Outcome reference(std::string_view accepted, bool at_end) {
    Outcome outcome;
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        if (accepted[i] == '\n') {
            lines.emplace_back(accepted.substr(start, i - start));
            start = i + 1;
        }
    }
    if (at_end) lines.emplace_back(accepted.substr(start));
    for (std::string& line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "PING") {
            outcome.output += "READY\n";
        } else {
            outcome.commands.push_back(line);
        }
    }
    return outcome;
}

}  // namespace

// The first byte chooses whether the client shuts its sending direction at the end
// and seeds the read sizes; the rest is the byte stream. What the connection acts on
// equals the reference splitter over the bytes it accepted, never more than 4096,
// and a role that stopped at a "STOP" line receives nothing after it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool shut_down = (data[0] & 1) != 0;
    std::uint32_t seed = data[0] | 0x100u;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    ActivationLines lines;
    Outcome seen;
    bool stopped = false;
    std::size_t commands_before_stop = 0;
    const ActivationLines::Command command = [&](std::string_view line) {
        seen.commands.emplace_back(line);
        if (stopped) return;
        ++commands_before_stop;
        if (line == "STOP") stopped = true;
    };
    std::size_t accepted = 0;
    bool closed = false;
    for (std::size_t at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece =
            std::min<std::size_t>(1 + (seed >> 16) % 1024, stream.size() - at);
        if (!lines.take(stream.substr(at, piece))) {
            closed = true;
            break;
        }
        accepted += piece;
        lines.consume(false, command);
        at += piece;
    }
    if (accepted > kMaxActivationBytes) std::abort();
    if (!closed && shut_down) lines.consume(true, command);

    const Outcome want = reference(stream.substr(0, accepted), !closed && shut_down);
    if (seen.commands != want.commands || lines.output() != want.output) std::abort();
    std::size_t want_before_stop = 0;
    for (const auto& line : want.commands) {
        ++want_before_stop;
        if (line == "STOP") break;
    }
    if (commands_before_stop != want_before_stop) std::abort();
    return 0;
}
