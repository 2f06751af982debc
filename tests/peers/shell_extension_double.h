#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tesselink::Peers {

// The GNOME Shell extension as the host sees it on the user bus: owns
// "org.tesselink.Shell1", records every "SetShortcuts" call at
// "/org/tesselink/Shell1" and emits "Shortcut" on request. Calls with another
// signature are refused by the bus library, as the real extension would. Serves
// on its own thread; every method may be called from any thread.
class ShellExtensionDouble {
public:
    struct Registration {
        std::uint32_t version = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // (slot, letter)
        friend bool operator==(const Registration&, const Registration&) = default;
    };

    // Connects to the bus at `address` and takes the name; ok() tells whether it did.
    explicit ShellExtensionDouble(const std::string& address);
    ~ShellExtensionDouble();
    ShellExtensionDouble(const ShellExtensionDouble&) = delete;
    ShellExtensionDouble& operator=(const ShellExtensionDouble&) = delete;

    [[nodiscard]] bool ok() const;

    // The call at `index` (0 for the first), once it has arrived.
    [[nodiscard]] std::optional<Registration> wait_for_registration(
        std::size_t index, std::chrono::milliseconds timeout);
    [[nodiscard]] std::vector<Registration> registrations() const;

    // Emits "Shortcut" with (version, slot).
    void emit_shortcut(std::uint32_t version, std::uint32_t slot);
    // Emits "Shortcut" with one string, which the host must not read as a press.
    void emit_malformed_shortcut();
    // Gives the name up and takes it again, as a restarted shell would.
    void restart_name();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Peers
