// The Wayland clipboard client against an in-process stand-in compositor whose
// offers, mime types, selections and paste requests come from the input.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "display/shell/native_wayland_clipboard.h"
#include "fuzz/fuzz_input.h"
#include "tests/peers/wayland_compositor_double.h"

namespace {

using Tesselink::Linux::NativeWaylandClipboard;
using Tesselink::Linux::UniqueFd;
using Tesselink::Peers::WaylandCompositorDouble;

// The complete set of statuses the client may report. The first two mean it is working, and check
// treats all the others as stopped.
const std::set<std::string_view> kWords = {"ext_data_control",
                                           "wlr_data_control",
                                           "display_unavailable",
                                           "compositor_has_no_permitted_data_control",
                                           "seat_unavailable",
                                           "data_control_unavailable",
                                           "display_initialization_timeout",
                                           "display_write_timeout",
                                           "display_write_failed",
                                           "display_read_failed",
                                           "display_dispatch_failed",
                                           "display_disconnected_or_cancelled",
                                           "data_control_permission_withdrawn",
                                           "unknown_selection_offer",
                                           "offer_limit",
                                           "offer_allocation_failed",
                                           "source_allocation_failed"};

using Input = FuzzReader;

// Waits at most 2 ms in each of three rounds, so an idle connection costs little. The descriptor
// is asked for again every round because pumping can close the connection, and pump is called even
// then.
void pump_a_little(NativeWaylandClipboard& client) {
    for (int i = 0; i < 3; ++i) {
        if (client.fd() >= 0) {
            pollfd ready{client.fd(), POLLIN, 0};
            (void)::poll(&ready, 1, 2);
        }
        client.pump();
    }
}

bool is_prefix_of_any(const std::string& got, const std::vector<std::string>& texts) {
    // A target may have received nothing, or "1", the answer for the history marker; neither has
    // to match a copied text.
    if (got.empty() || got == "1") return true;
    // Comparing over the length received also rejects anything longer than the copied text itself.
    for (const auto& text : texts)
        if (text.compare(0, got.size(), got) == 0) return true;
    return false;
}

void check(const NativeWaylandClipboard& client) {
    if (!kWords.contains(client.status())) std::abort();
    const bool working =
        client.status() == "ext_data_control" || client.status() == "wlr_data_control";
    // A client that has stopped must have given up its descriptor and have no work pending.
    if (!working && (client.fd() >= 0 || client.busy())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    // Bit 4 takes the seat away, bit 0 offers the ext manager and bits 1 and 2 give the wlr
    // version. For example 0x05 means a seat, ext version 1 and wlr version 2.
    const std::uint8_t setup = input.byte();
    WaylandCompositorDouble compositor(
        {.seat = (setup & 0x10) == 0,
         .ext_version = (setup & 1) != 0 ? 1u : 0u,
         .wlr_version = static_cast<std::uint32_t>((setup >> 1) & 3)});
    if (!compositor.ok()) return 0;
    ::setenv("WAYLAND_DISPLAY", compositor.socket_path().c_str(), 1);
    ::unsetenv("WAYLAND_SOCKET");

    // Declared after the compositor, so it is destroyed first, while its peer still exists.
    NativeWaylandClipboard client;
    // Failing to connect is a normal outcome for some setups, but the status must explain it and a
    // copy must then be refused.
    if (!client.connect()) {
        check(client);
        if (client.copy_history("x")) std::abort();
        return 0;
    }
    std::vector<std::string> copied;
    std::vector<UniqueFd> targets;
    for (int step = 0; step < 24 && !input.empty(); ++step) {
        const std::uint8_t op = input.byte();
        const std::uint8_t arg = input.byte();
        // Values 7 and 8 both reach the default branch, so pumping comes up more often than any
        // single request.
        switch (op % 9) {
            case 0: {
                std::string text = input.bytes(arg);
                const bool accepted = client.copy_history(text);
                // An accepted text must be non-empty and free of NUL bytes.
                if (accepted &&
                    (text.empty() || std::memchr(text.data(), 0, text.size()) != nullptr))
                    std::abort();
                // Only accepted texts are remembered, since they are the only contents a paste may
                // deliver later.
                if (accepted) copied.push_back(std::move(text));
                break;
            }
            case 1: {
                static constexpr std::size_t kLengths[] = {1, 60, 4000, 65537};
                // One byte sets both count and length: 0x65 is 101, giving 1 offer, and its bits 5
                // and 6 select 65537.
                compositor.send_offers(arg % 20, input.byte() % 132, kLengths[(arg >> 5) & 3]);
                break;
            }
            case 2:
                compositor.send_primary_offers(arg % 6);
                break;
            case 3:
                compositor.take_selection({"text/plain", std::string(arg % 8, 'm')});
                break;
            case 4: {
                static const std::string kTypes[] = {
                    "text/plain", "text/plain;charset=utf-8",
                    std::string(NativeWaylandClipboard::kHistoryMarker), "image/png", ""};
                std::string type = kTypes[arg % 5];
                const auto offered = compositor.selection_mime_types();
                // With the high bit set, the request uses the fourth type the client really
                // offered in place of one from the table.
                if ((arg & 0x80) != 0 && offered.size() == 4) type = offered[3];
                UniqueFd target = compositor.paste(type);
                // Made non-blocking so that the final read loop ends when no data is ready, even
                // if the writing end is still open.
                if (target.valid()) {
                    (void)::fcntl(target.get(), F_SETFL, O_NONBLOCK);
                    targets.push_back(std::move(target));
                }
                break;
            }
            case 5:
                // Each withdrawal needs one exact argument value, so most runs keep their seat,
                // managers and devices for long enough to do other work.
                if (arg == 0xF0) compositor.remove_seat();
                if (arg == 0xF1) compositor.remove_managers();
                if (arg == 0xF2) compositor.finish_devices();
                break;
            case 6:
                if (arg == 0xE0) compositor.send_unknown_selection();
                break;
            default:
                pump_a_little(client);
                break;
        }
        check(client);
    }
    // Gives pending pastes a last chance to be written before the targets are read.
    pump_a_little(client);
    // Whatever a paste target got is the start of a copied text or the marker answer.
    for (auto& target : targets) {
        std::string got;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(target.get(), buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        // A transfer may have stopped halfway, so a prefix is enough; the size cap holds for every
        // target.
        if (got.size() > 262144 || !is_prefix_of_any(got, copied)) std::abort();
    }
    check(client);
    return 0;
}
