#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/child_process.h"

namespace Tesselink::Peers {

// The display numbers the tests' own servers take, far above the ones a server
// scanning from 0 takes (XvfbServer::start says why).
inline constexpr int kFirstPrivateDisplay = 200;
inline constexpr int kLastPrivateDisplay = 999;

// An Xvfb a test starts, restarts on the same display number, freezes and thaws.
class XvfbServer {
public:
    struct Options {
        bool listen_tcp = false;   // also on TCP port 6000 + N
        bool listen_local = true;  // false: -nolisten local (filesystem socket only)
        std::string cookie_hex;    // non-empty: -auth with this MIT-MAGIC-COOKIE-1
        std::string screen = "1280x800x24";
        std::vector<std::string> extra;  // more arguments
    };

    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts on a free display number; false when Xvfb did not come up.
    [[nodiscard]] bool start(Options options);
    [[nodiscard]] bool start() { return start(Options{}); }
    // Kills the server (SIGKILL) and starts a new one on the same number.
    [[nodiscard]] bool restart();
    void kill() { process_.kill(); }
    // SIGSTOP and SIGCONT: a server that stops answering and reading.
    bool freeze();
    bool thaw();

    [[nodiscard]] int number() const { return number_; }
    [[nodiscard]] std::string display() const { return ":" + std::to_string(number_); }
    // The authority file clients need (empty without a cookie).
    [[nodiscard]] const std::filesystem::path& authority() const { return authority_; }
    // Sets DISPLAY (and XAUTHORITY when there is a cookie) for this process.
    void export_environment() const;

private:
    bool launch(std::optional<int> number);

    Options options_;
    ChildProcess process_;
    int number_ = -1;
    std::filesystem::path directory_;
    std::filesystem::path authority_;         // the clients' file
    std::filesystem::path server_authority_;  // the server's -auth file
};

// The root window's pixels as `xwd -root -silent` dumps them.
struct XwdImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // 0xRRGGBB; none outside the image.
    [[nodiscard]] std::optional<std::uint32_t> rgb(std::int32_t x, std::int32_t y) const;

    std::uint32_t bits_per_pixel = 0;
    std::uint32_t bytes_per_line = 0;
    bool msb_first = false;
    std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
    std::vector<std::uint8_t> data;
};

// Parses an xwd dump of a TrueColor ZPixmap screen; none for anything else.
std::optional<XwdImage> parse_xwd(const std::string& bytes);
// Runs xwd against DISPLAY and parses its dump.
std::optional<XwdImage> dump_root();

}  // namespace Tesselink::Peers
