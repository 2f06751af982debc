#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tesselink::Peers {

// An XSETTINGS manager on DISPLAY, in the test's process on its own X
// connection: owns "_XSETTINGS_S<screen>" with a window of its own, keeps the
// "_XSETTINGS_SETTINGS" property the test hands it (any bytes, so short or
// malformed ones too) and announces itself with the MANAGER client message.
// One thread uses it.
class XSettingsManagerDouble {
public:
    XSettingsManagerDouble();
    ~XSettingsManagerDouble();
    XSettingsManagerDouble(const XSettingsManagerDouble&) = delete;
    XSettingsManagerDouble& operator=(const XSettingsManagerDouble&) = delete;

    // Connects, takes the selection and writes `settings`; false on failure.
    [[nodiscard]] bool start(const std::vector<std::uint8_t>& settings, int screen = 0);
    // Replaces the property; false when not running.
    [[nodiscard]] bool set_settings(const std::vector<std::uint8_t>& settings);
    // Closes the connection: the server destroys the window and frees the selection.
    void exit();
    [[nodiscard]] std::uint32_t window() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Builds an XSETTINGS property in either byte order.
class XSettingsWriter {
public:
    explicit XSettingsWriter(bool msb_first = false) : msb_first_(msb_first) {}
    XSettingsWriter& integer(const std::string& name, std::int32_t value);
    XSettingsWriter& string(const std::string& name, const std::string& value);
    XSettingsWriter& color(const std::string& name);
    // The property; `announced` replaces the record count when given (>= 0).
    [[nodiscard]] std::vector<std::uint8_t> bytes(std::int64_t announced = -1) const;

private:
    void header(std::uint8_t type, const std::string& name);
    void number(std::uint64_t value, int size);
    void pad();

    bool msb_first_;
    std::uint32_t count_ = 0;
    std::vector<std::uint8_t> records_;
};

}  // namespace Tesselink::Peers
