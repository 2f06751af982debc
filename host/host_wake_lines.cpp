#include "host/host_wake_lines.h"

#include <string>
#include <utility>

#include "common/native_line_server.h"
#include "engine/native_cloud_candidates.h"

namespace Tesselink::Linux {

HostWakeLines::HostWakeLines(NativeLineServer& server) : server_(server) {}

HostWakeLines::~HostWakeLines() = default;

std::function<void()> HostWakeLines::notifier(std::u16string_view line) {
    for (const auto& existing : lines_) {
        if (existing->line() == line) return existing->notifier();
    }
    NativeLineServer* server = &server_;
    NativeWakeLine::Post post;
    if (line == kNativeCloudReady) {
        // Answers that arrive while the host stops have nobody left to apply them.
        post = [server](std::u16string text) {
            return !server->stop_requested() && server->post(std::move(text));
        };
    } else {
        post = [server](std::u16string text) { return server->post(std::move(text)); };
    }
    lines_.push_back(std::make_unique<NativeWakeLine>(line, std::move(post)));
    return lines_.back()->notifier();
}

bool HostWakeLines::take_owed() {
    bool owed = false;
    // Every mark is taken, not only up to the first one set.
    for (const auto& line : lines_) owed = line->take_owed() || owed;
    return owed;
}

}  // namespace Tesselink::Linux
