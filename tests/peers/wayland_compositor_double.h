#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace Tesselink::Peers {

// A Wayland compositor on libwayland-server that serves only what a
// data-control clipboard client needs: wl_seat and either or both of the
// ext-data-control-v1 and wlr-data-control-unstable-v1 managers, with the
// selection shared between clients the way a real compositor shares it. It runs
// on its own thread, listens on a socket in a fresh directory, records what
// clients asked for, and injects one fault at a time on request.
//
// Every method may be called from any thread except the compositor's; each one
// that sends something returns once it has been written to the clients.
class WaylandCompositorDouble {
public:
    struct Options {
        bool seat = true;
        std::uint32_t ext_version = 1;  // 0: not announced
        std::uint32_t wlr_version = 0;  // 0: not announced; above 2 is announced as such
        bool frozen = false;            // start without reading requests
    };
    struct SourceRecord {
        std::vector<std::string> mime_types;
        bool destroyed = false;
        bool cancelled = false;
    };
    struct Bind {
        std::string interface;
        std::uint32_t version = 0;
    };

    explicit WaylandCompositorDouble(Options options);
    ~WaylandCompositorDouble();
    WaylandCompositorDouble(const WaylandCompositorDouble&) = delete;
    WaylandCompositorDouble& operator=(const WaylandCompositorDouble&) = delete;

    [[nodiscard]] bool ok() const;
    // Absolute path of the listening socket.
    [[nodiscard]] const std::string& socket_path() const;
    // A connected client end handed over the way WAYLAND_SOCKET hands it.
    [[nodiscard]] Linux::UniqueFd add_client_socket();

    [[nodiscard]] std::vector<Bind> binds();
    [[nodiscard]] std::vector<SourceRecord> sources();
    // Mime types of the source that holds the selection; empty when none does.
    [[nodiscard]] std::vector<std::string> selection_mime_types();

    // Stops or resumes reading requests (and so answering syncs).
    void set_frozen(bool frozen);
    void remove_seat();
    void remove_managers();
    void finish_devices();
    // A selection event naming an offer the client was never told about.
    void send_unknown_selection();
    // `count` offers with `mime_types` types each of `mime_length` bytes,
    // announced without becoming the selection.
    void send_offers(std::size_t count, std::size_t mime_types, std::size_t mime_length);
    // `count` offers each announced and made the primary selection at once.
    void send_primary_offers(std::size_t count);
    // Another client copies: the selection becomes a source of its own.
    void take_selection(const std::vector<std::string>& mime_types);
    // A paste target asking the selection's source for `mime_type`: the read end
    // of a pipe whose write end went to the source; invalid without a selection.
    [[nodiscard]] Linux::UniqueFd paste(const std::string& mime_type);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Peers
