#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tesselink::Peers {

// Mutter's display configuration service on a bus the test started: owns
// "org.gnome.Mutter.DisplayConfig" and answers "GetCurrentState" at
// "/org/gnome/Mutter/DisplayConfig" with the state the test gives, an error,
// late, or after handing its name to another connection. Serves on its own
// thread; every method may be called from any thread.
class MutterDisplayConfigDouble {
public:
    // One a{sv} entry: 'b', 'u', 's', or 'A' for an array of strings.
    struct Property {
        std::string key;
        char type = 'b';
        std::uint32_t number = 0;  // 'b' and 'u'
        std::string text;          // 's' and each of the two strings of 'A'
    };
    struct Mode {
        std::int32_t width = 1920;
        std::int32_t height = 1080;
        double refresh = 60;
        bool current = true;
        double preferred_scale = 1;
        std::vector<double> scales{1};
        std::vector<Property> extra;
    };
    struct Monitor {
        std::string connector = "HDMI-1";
        std::string vendor = "TSL";
        std::string product = "Test";
        std::string serial = "1";
        std::vector<Mode> modes{Mode{}};
    };
    struct Specification {
        std::string connector = "HDMI-1";
        std::string vendor = "TSL";
        std::string product = "Test";
        std::string serial = "1";
    };
    struct LogicalMonitor {
        std::int32_t x = 0;
        std::int32_t y = 0;
        double scale = 1;
        std::uint32_t transform = 0;
        bool primary = true;
        std::vector<Specification> monitors{Specification{}};
        std::vector<Property> properties;
    };
    struct State {
        std::vector<Monitor> monitors;
        std::vector<LogicalMonitor> logical;
        std::vector<Property> properties;
    };
    enum class Behaviour {
        Answer,        // the state
        Error,         // an error reply
        Late,          // the state after `delay`
        HandOverName,  // another connection takes the name, then the state
    };

    // Connects to the bus at `address` and takes the name; ok() tells whether it did.
    explicit MutterDisplayConfigDouble(const std::string& address);
    ~MutterDisplayConfigDouble();
    MutterDisplayConfigDouble(const MutterDisplayConfigDouble&) = delete;
    MutterDisplayConfigDouble& operator=(const MutterDisplayConfigDouble&) = delete;

    [[nodiscard]] bool ok() const;
    void set_state(State state);
    void set_behaviour(Behaviour behaviour,
                       std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // GetCurrentState calls received.
    [[nodiscard]] std::uint32_t calls() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Peers
