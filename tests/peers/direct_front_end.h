#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "tests/peers/frame_reader.h"

namespace Tesselink::Peers {

class FrontEndPeerProcess;

// The front end's connection to a line server, driven from the calling process
// itself: the fcitx5 test peer connects (so the server trusts it) and hands the
// connected socket over. Lines are UTF-8 on this side. One reading thread and
// one writing thread may use it at the same time.
class DirectFrontEnd {
public:
    // Asks `peer`, whose connection the server has already accepted, to hand
    // it over through a socket made in `directory`; the peer exits. Lines the
    // peer printed and nobody read are skipped. None when that failed (the
    // reason is reported on standard error).
    [[nodiscard]] static std::optional<DirectFrontEnd> take_over(FrontEndPeerProcess& peer,
                                                                 const std::string& directory);

    // The normal frame of one line (a priority frame for priority lines).
    [[nodiscard]] static std::string frame(std::string_view line);

    [[nodiscard]] int fd() const { return fd_.get(); }
    // Writes all of `bytes`, waiting while the server does not read. False
    // once the connection is gone.
    [[nodiscard]] bool write_bytes(std::string_view bytes) const;
    [[nodiscard]] bool send(std::string_view line) const { return write_bytes(frame(line)); }

    // The next line, or none when nothing whole came within `timeout`, the
    // server closed the connection (closed() then tells) or sent a broken frame.
    [[nodiscard]] std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    [[nodiscard]] bool closed() const { return closed_; }

private:
    explicit DirectFrontEnd(Linux::UniqueFd fd) : fd_(std::move(fd)) {}

    Linux::UniqueFd fd_;
    FrameReader reader_;
    bool closed_ = false;
};

}  // namespace Tesselink::Peers
