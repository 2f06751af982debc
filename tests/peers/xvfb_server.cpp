#include "tests/peers/xvfb_server.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <system_error>

#include "tests/support/deadline_factor.h"

namespace Tesselink::Peers {

namespace {

bool filesystem_socket_appears(int number) {
    const std::filesystem::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
    const auto patience = Testing::scaled_deadline(std::chrono::seconds(2));
    for (std::int64_t waited_ms = 0; waited_ms < patience.count(); waited_ms += 10) {
        std::error_code error;
        if (std::filesystem::is_socket(socket, error)) return true;
        ::usleep(10'000);
    }
    return false;
}

}  // namespace

XvfbServer::~XvfbServer() {
    process_.stop();
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

bool XvfbServer::start(Options options) {
    options_ = std::move(options);
    if (!options_.cookie_hex.empty()) {
        char pattern[] = "/tmp/tesselink-xauth-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return false;
        directory_ = pattern;
        authority_ = directory_ / "Xauthority";
        server_authority_ = directory_ / "server-auth";
        // The server loads every cookie of its file whatever display it names,
        // and it must be there before the server starts.
        if (run_program({"xauth", "-q", "-f", server_authority_.string(), "add", ":0", ".",
                         options_.cookie_hex}) != 0) {
            return false;
        }
    }
    // A number of its own, far above the ones a server scanning from 0 takes:
    // such a server binds (and unlinks) each number's sockets before it finds
    // the number taken, which would cut off a server listening only on the
    // filesystem socket, and it could take this number between a kill and a
    // restart. A number another test's server holds fails the start; try again.
    std::random_device random;
    std::uniform_int_distribution<int> pick(kFirstPrivateDisplay, kLastPrivateDisplay);
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (launch(pick(random))) return true;
    }
    return false;
}

bool XvfbServer::restart() {
    process_.kill();
    return launch(number_);
}

bool XvfbServer::freeze() {
    return process_.signal(SIGSTOP);
}

bool XvfbServer::thaw() {
    return process_.signal(SIGCONT);
}

bool XvfbServer::launch(std::optional<int> number) {
    std::vector<std::string> argv = {"Xvfb"};
    if (number) argv.push_back(":" + std::to_string(*number));
    argv.insert(argv.end(), {"-displayfd", "{fd}", "-noreset", "-screen", "0", options_.screen});
    argv.insert(argv.end(), {options_.listen_tcp ? "-listen" : "-nolisten", "tcp"});
    if (!options_.listen_local) argv.insert(argv.end(), {"-nolisten", "local"});
    if (!server_authority_.empty()) argv.insert(argv.end(), {"-auth", server_authority_.string()});
    argv.insert(argv.end(), options_.extra.begin(), options_.extra.end());
    const std::optional<std::string> line = start_and_read(process_, argv);
    if (!line || line->empty()) return false;
    try {
        number_ = std::stoi(*line);
    } catch (const std::exception&) {
        return false;
    }
    // A server without the abstract socket now and then announces its number
    // with no filesystem socket in place; such a server is of no use to a test.
    if (!options_.listen_local && !filesystem_socket_appears(number_)) {
        process_.kill();
        return false;
    }
    if (!authority_.empty() && run_program({"xauth", "-q", "-f", authority_.string(), "add",
                                            display(), ".", options_.cookie_hex}) != 0) {
        return false;
    }
    return true;
}

void XvfbServer::export_environment() const {
    ::setenv("DISPLAY", display().c_str(), 1);
    if (!authority_.empty()) ::setenv("XAUTHORITY", authority_.c_str(), 1);
}

namespace {

std::uint32_t be32(const std::string& bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
           (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) |
           std::uint32_t(std::uint8_t(bytes[at + 3]));
}

std::uint32_t channel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    return (pixel & mask) >> shift;
}

}  // namespace

std::optional<XwdImage> parse_xwd(const std::string& bytes) {
    constexpr std::size_t kFixedHeader = 100;
    constexpr std::uint32_t kZPixmap = 2;
    constexpr std::size_t kColorEntry = 12;
    if (bytes.size() < kFixedHeader) return std::nullopt;
    const std::uint32_t header_size = be32(bytes, 0);
    if (be32(bytes, 4) != 7 || be32(bytes, 8) != kZPixmap) return std::nullopt;
    XwdImage image;
    image.width = static_cast<std::int32_t>(be32(bytes, 16));
    image.height = static_cast<std::int32_t>(be32(bytes, 20));
    image.msb_first = be32(bytes, 28) != 0;  // byte order
    image.bits_per_pixel = be32(bytes, 44);
    image.bytes_per_line = be32(bytes, 48);
    image.red_mask = be32(bytes, 56);
    image.green_mask = be32(bytes, 60);
    image.blue_mask = be32(bytes, 64);
    const std::uint64_t colors = be32(bytes, 76);
    const std::uint64_t start = std::uint64_t{header_size} + colors * kColorEntry;
    const std::uint64_t size = std::uint64_t{image.bytes_per_line} * std::uint64_t(image.height);
    // With windows of another depth on screen xwd reads the screen visual by
    // visual and packs 24-bit pixels.
    const bool known = image.bits_per_pixel == 32 || image.bits_per_pixel == 24;
    if (!known ||
        std::uint64_t{image.bytes_per_line} <
            std::uint64_t(image.width) * (image.bits_per_pixel / 8) ||
        start + size > bytes.size())
        return std::nullopt;
    image.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                      bytes.begin() + static_cast<std::ptrdiff_t>(start + size));
    return image;
}

std::optional<std::uint32_t> XwdImage::rgb(std::int32_t x, std::int32_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
    const std::size_t width = bits_per_pixel / 8;
    const std::size_t at = std::size_t(y) * bytes_per_line + std::size_t(x) * width;
    const std::uint8_t* p = data.data() + at;
    std::uint32_t pixel = 0;
    for (std::size_t i = 0; i < width; ++i)
        pixel |= std::uint32_t(p[i]) << (8 * (msb_first ? width - 1 - i : i));
    return channel(pixel, red_mask) << 16 | channel(pixel, green_mask) << 8 |
           channel(pixel, blue_mask);
}

std::optional<XwdImage> dump_root() {
    const std::optional<std::string> bytes = program_output({"xwd", "-root", "-silent"});
    if (!bytes) return std::nullopt;
    return parse_xwd(*bytes);
}

}  // namespace Tesselink::Peers
