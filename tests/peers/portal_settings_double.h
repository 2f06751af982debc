#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tesselink::Peers {

// The desktop portal's settings service on a bus the test started: owns
// "org.freedesktop.portal.Desktop" and serves
// "org.freedesktop.portal.Settings.ReadAll" at "/org/freedesktop/portal/desktop"
// from the table the test scripts (in the order given, so that it may omit or
// repeat a key), answers at once, with an error or only when released, emits
// "SettingChanged" as the owner or as a stranger, and hands its name to a new
// connection. Serves on its own thread; every method may be called from any
// thread and returns once the bus has what it sent.
class PortalSettingsDouble {
public:
    struct Value {
        char type = 'u';           // 'u', 'i' or 's'
        std::uint32_t number = 0;  // 'u' and 'i'
        std::string text;          // 's'
    };
    struct Setting {
        std::string key;
        Value value;
    };
    struct Namespace {
        std::string name;
        std::vector<Setting> settings;
    };
    enum class Behaviour {
        Answer,  // the table
        Error,   // an error reply
        Hold,    // nothing until release_held()
    };
    // One ReadAll call as it came.
    struct Call {
        std::string receiver;  // the unique name of the connection it reached
        std::string caller;
        std::vector<std::string> namespaces;
    };

    // Connects to the bus at `address` and takes the name; ok() tells whether it did.
    explicit PortalSettingsDouble(const std::string& address);
    ~PortalSettingsDouble();
    PortalSettingsDouble(const PortalSettingsDouble&) = delete;
    PortalSettingsDouble& operator=(const PortalSettingsDouble&) = delete;

    [[nodiscard]] bool ok() const;
    // The unique name of the connection that owns the service now.
    [[nodiscard]] std::string owner() const;

    void set_table(std::vector<Namespace> table);
    void set_behaviour(Behaviour behaviour);
    // Answers the held calls, each with the table of the time it came.
    void release_held();

    // A "SettingChanged" signal from the owner.
    void emit_setting_changed(const std::string& space, const std::string& key, Value value);
    // The same signal from a connection that does not own the service, sent
    // straight to `destination`.
    void emit_from_stranger(const std::string& destination, const std::string& space,
                            const std::string& key, Value value);
    // Releases the name, then takes it on a new connection: the service
    // restarted under a new unique name. The old connection stays, for its
    // held calls.
    [[nodiscard]] bool hand_over();

    [[nodiscard]] std::vector<Call> calls() const;
    // Waits until at least `count` calls came.
    [[nodiscard]] bool wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) const;

    // The appearance namespace holding "color-scheme" = `value`.
    [[nodiscard]] static Namespace appearance(std::uint32_t value);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Peers
