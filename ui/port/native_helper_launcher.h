#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace Tesselink::Linux {

// Starts the settings application at a page and the screenshot tool as detached
// children in their own process groups, at most four at a time, and reaps them so
// that none stays a zombie. Owned by a display backend and called only on its thread
// after construction; children still running when it is destroyed live on.
class NativeHelperLauncher {
public:
    static constexpr std::size_t kMaxChildren = 4;

    // The settings program is the file "TesselinkConfig" beside the host's executable.
    // Throws std::invalid_argument when SIGCHLD is not blocked in the calling thread,
    // and std::runtime_error when its signal descriptor cannot be made.
    explicit NativeHelperLauncher(std::filesystem::path settings_program);
    ~NativeHelperLauncher();
    NativeHelperLauncher(const NativeHelperLauncher&) = delete;
    NativeHelperLauncher& operator=(const NativeHelperLauncher&) = delete;

    // Readable when a child may have ended: poll it and call reap.
    [[nodiscard]] int notification_fd() const;
    // Collects every finished child. Harmless at any time.
    void reap();
    // Collects the finished children without reading the notifications, which stay for
    // the caller's poll of notification_fd: a call with no child running makes none.
    void collect_children();

    // Page 0 "common", 1 "skin", 2 "clipboard", 3 "daily_phrase", 4
    // "clipboard_options". False for another page, a settings program that is not an
    // absolute path to an executable regular file, or a refused start (four children
    // running among them).
    [[nodiscard]] bool open_settings_page(int page);
    // gnome-screenshot --interactive in HOME, on an X11 session where PATH has it;
    // a refused start is reported on standard error.
    [[nodiscard]] bool start_screenshot();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The settings application's name of a page index; empty outside 0-4.
[[nodiscard]] std::optional<std::string_view> settings_page_name(int page);

}  // namespace Tesselink::Linux
