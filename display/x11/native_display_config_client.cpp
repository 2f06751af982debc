/*
 * Asks Mutter for its current display state over a short-lived session bus connection and turns
 * the reply into one rectangle per logical monitor. A query resolves the bus address, connects,
 * finds the unique name behind the service, calls that name, and asks for the name again once the
 * reply is parsed. One deadline, set at the start, runs through the calls and the reader. A failed
 * check while parsing throws Malformed, which the parsing entry points turn into an empty list or
 * false. The read position lives in the message, so fields must be read in signature order.
 */
#include "display/x11/native_display_config_client.h"

#include <systemd/sd-bus.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>

namespace Tesselink::X11 {
namespace {

constexpr const char* kService = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kPath = "/org/gnome/Mutter/DisplayConfig";
constexpr const char* kInterface = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kMethod = "GetCurrentState";
constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";
constexpr const char* kGetNameOwner = "GetNameOwner";
// The reply must match this exactly; the fixed sequence of reads below relies on it and ignores
// some results of entering an array.
constexpr std::string_view kStateSignature =
    "ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}";
constexpr const char* kIsCurrent = "is-current";
constexpr const char* kLayoutMode = "layout-mode";

constexpr std::size_t kLongestAddress = 4096;
constexpr std::size_t kLongestUniqueName = 255;
constexpr std::size_t kLongestString = 1024;
constexpr std::size_t kMostMonitors = 64;
constexpr std::size_t kMostModesPerMonitor = 512;
// Caps the sum over all monitors; the two limits above alone would let through 64 * 512 = 32768
// modes.
constexpr std::size_t kMostModes = 2048;
constexpr std::size_t kMostLogicalMonitors = 64;
constexpr std::size_t kMostScales = 64;
constexpr std::size_t kMostProperties = 64;
constexpr double kLargestScale = 64;
constexpr std::int32_t kLargestSide = 65536;
constexpr std::uint32_t kLargestTransform = 7;
// One microsecond, the resolution of remaining_us: a rest of 999 ns would be cut to 0 there, so it
// already counts as expired.
constexpr std::chrono::nanoseconds kLeast{1000};

using Clock = std::chrono::steady_clock;
using Specification = std::array<std::string, 4>;

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct LogicalMonitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    double scale = 1;
    std::uint32_t transform = 0;
    std::vector<Specification> monitors;
};

// Any failed step of the reader; caught at the end of parse_current_state.
struct Malformed {};

bool time_left(DisplayConfigDeadline deadline) {
    return deadline - Clock::now() >= kLeast;
}

void need(bool condition) {
    if (!condition) throw Malformed{};
}

void need_ok(int r) {
    need(r >= 0);
}

bool finite_scale(double scale) {
    return std::isfinite(scale) && scale > 0 && scale <= kLargestScale;
}

// Borrows the message and keeps no position of its own. sd-bus tracks that inside the message, so
// a second reader on the same message continues where the first stopped; read_properties depends
// on this.
class StateReader {
public:
    StateReader(sd_bus_message* m, DisplayConfigDeadline deadline) : m_(m), deadline_(deadline) {}

    void step() const { need(time_left(deadline_)); }

    // Enters a container; false at the end of the enclosing array.
    bool enter(char type, const char* contents) {
        step();
        const int r = sd_bus_message_enter_container(m_, type, contents);
        need_ok(r);
        return r > 0;
    }
    // sd-bus refuses to leave a container with unread members, so even unused fields must be read
    // or skipped first.
    void exit() { need(sd_bus_message_exit_container(m_) >= 0); }

    std::string text() {
        step();
        const char* value = nullptr;
        need(sd_bus_message_read(m_, "s", &value) > 0 && value != nullptr);
        const std::size_t length = std::strlen(value);
        need(length <= kLongestString);
        return std::string(value, length);
    }

    // One "(ssss)"; false at the end of the array.
    bool specification(Specification& out) {
        if (!enter('r', "ssss")) return false;
        for (auto& part : out) part = text();
        need(!out[0].empty());
        exit();
        return true;
    }

    // T must have the size sd-bus writes for the type code: 'b' stores an int, so reading it into
    // a bool would write past the variable.
    template <typename T>
    T basic(char type) {
        step();
        T value{};
        need(sd_bus_message_read_basic(m_, type, &value) > 0);
        return value;
    }
    bool at_end() { return sd_bus_message_at_end(m_, 1) > 0; }

    // An "ad" of supported scales, each finite, > 0 and <= 64.
    void scales() {
        step();
        const void* data = nullptr;
        std::size_t size = 0;
        need(sd_bus_message_read_array(m_, 'd', &data, &size) >= 0);
        // The size counts bytes, so three scales arrive as 24. The memcpy below makes no
        // assumption about the alignment of the data.
        need(size % sizeof(double) == 0 && size / sizeof(double) <= kMostScales);
        for (std::size_t i = 0; i < size / sizeof(double); ++i) {
            double scale = 0;
            std::memcpy(&scale, static_cast<const char*>(data) + i * sizeof scale, sizeof scale);
            need(finite_scale(scale));
        }
    }

    void properties(std::optional<bool>* is_current, std::optional<std::uint32_t>* layout_mode) {
        need(read_properties(m_, deadline_, is_current, layout_mode));
    }

private:
    sd_bus_message* m_;
    DisplayConfigDeadline deadline_;
};

// Fills the map with each monitor's current mode, which rectangles looks up later. Fields that are
// not kept are still read, because the cursor has to move past them.
void read_monitors(StateReader& in, std::map<Specification, Size>& sizes) {
    in.enter('a', "((ssss)a(siiddada{sv})a{sv})");
    std::size_t monitors = 0;
    std::size_t all_modes = 0;
    while (in.enter('r', "(ssss)a(siiddada{sv})a{sv}")) {
        need(++monitors <= kMostMonitors);
        Specification specification;
        need(in.specification(specification));
        Size current;
        bool has_current = false;
        std::size_t modes = 0;
        in.enter('a', "(siiddada{sv})");
        while (in.enter('r', "siiddada{sv}")) {
            need(++modes <= kMostModesPerMonitor && ++all_modes <= kMostModes);
            (void)in.text();
            const auto width = in.basic<std::int32_t>('i');
            const auto height = in.basic<std::int32_t>('i');
            need(width >= 1 && width <= kLargestSide && height >= 1 && height <= kLargestSide);
            const auto refresh = in.basic<double>('d');
            need(std::isfinite(refresh) && refresh > 0);
            need(finite_scale(in.basic<double>('d')));
            in.scales();
            std::optional<bool> is_current;
            in.properties(&is_current, nullptr);
            // A missing flag and an explicit false mean the same; a second current mode refuses
            // the reply.
            if (is_current.value_or(false)) {
                need(!has_current);
                has_current = true;
                current = {width, height};
            }
            in.exit();
        }
        in.exit();
        in.properties(nullptr, nullptr);
        in.exit();
        // A monitor without a current mode is stored as 0 x 0, which matters only if a logical
        // monitor refers to it. A repeated specification makes emplace fail and refuses the reply.
        need(sizes.emplace(specification, current).second);
    }
    in.exit();
    need(monitors >= 1);
}

// The used set spans all logical monitors, so one monitor can neither belong to two of them nor
// appear twice in one.
std::vector<LogicalMonitor> read_logical_monitors(StateReader& in, std::set<Specification>& used) {
    std::vector<LogicalMonitor> logical;
    in.enter('a', "(iiduba(ssss)a{sv})");
    while (in.enter('r', "iiduba(ssss)a{sv}")) {
        need(logical.size() < kMostLogicalMonitors);
        LogicalMonitor monitor;
        monitor.x = in.basic<std::int32_t>('i');
        monitor.y = in.basic<std::int32_t>('i');
        monitor.scale = in.basic<double>('d');
        need(finite_scale(monitor.scale));
        monitor.transform = in.basic<std::uint32_t>('u');
        need(monitor.transform <= kLargestTransform);
        (void)in.basic<int>('b');
        in.enter('a', "(ssss)");
        Specification specification;
        while (in.specification(specification)) {
            need(monitor.monitors.size() < kMostMonitors);
            need(used.insert(specification).second);
            monitor.monitors.push_back(specification);
        }
        in.exit();
        // rectangles dereferences a size that is set only while walking this list, so the list
        // must not be empty.
        need(!monitor.monitors.empty());
        in.properties(nullptr, nullptr);
        in.exit();
        logical.push_back(std::move(monitor));
    }
    in.exit();
    need(!logical.empty());
    return logical;
}

// Mode 2 lays monitors out in physical pixels, so the side is returned unchanged. In mode 1 it is
// divided by the scale and rounded: 2560 at scale 1.5 gives 1706.67 and so 1707. The scale must
// already have passed finite_scale, which excludes 0.
std::int64_t logical_side(std::int32_t pixels, double scale, std::uint32_t layout_mode) {
    if (layout_mode == 2) return pixels;
    return std::lround(pixels / scale);
}

// The rectangles of the logical monitors over their monitors' current modes.
std::vector<LogicalRect> rectangles(const std::vector<LogicalMonitor>& logical,
                                    const std::map<Specification, Size>& sizes,
                                    std::uint32_t layout_mode, DisplayConfigDeadline deadline) {
    std::vector<LogicalRect> result;
    for (const auto& monitor : logical) {
        need(time_left(deadline));
        std::optional<std::pair<std::int64_t, std::int64_t>> size;
        for (const auto& specification : monitor.monitors) {
            const auto found = sizes.find(specification);
            // Refuses a logical monitor that names an unlisted monitor or one without a current
            // mode, whose width is still 0.
            need(found != sizes.end() && found->second.width >= 1);
            std::int32_t w = found->second.width;
            std::int32_t h = found->second.height;
            // Odd transforms are quarter turns and exchange the sides: 3840 x 2160 with transform
            // 1 and scale 2 becomes 1080 x 1920 in layout mode 1.
            if (monitor.transform % 2 == 1) std::swap(w, h);
            const std::int64_t width = logical_side(w, monitor.scale, layout_mode);
            const std::int64_t height = logical_side(h, monitor.scale, layout_mode);
            // Checked again after scaling, since rounding can reach 0: one pixel at scale 64 does.
            need(width > 0 && width <= kLargestSide && height > 0 && height <= kLargestSide);
            need(!size || *size == std::pair(width, height));
            size = std::pair(width, height);
        }
        result.push_back(
            {double(monitor.x), double(monitor.y), double(size->first), double(size->second)});
    }
    return result;
}

// Contents types of a property variant whose key is not used; anything else
// (arrays, dictionaries, nested variants) is refused.
bool skippable(std::string_view contents) {
    // Only fixed-size contents are listed. Strings are left out because read_properties reads them
    // itself to apply the length limit.
    static constexpr std::string_view kTypes[] = {"b", "y", "n", "q",    "i",   "u",
                                                  "x", "t", "d", "(ii)", "(bb)"};
    for (const auto type : kTypes) {
        if (contents == type) return true;
    }
    return false;
}

// The state shared between a call and its reply handler.
struct PendingCall {
    bool finished = false;
    sd_bus_message* reply = nullptr;  // kept only for a method return
    ~PendingCall() { sd_bus_message_unref(reply); }

    // Runs from within sd_bus_process, also for an error reply or a timeout, so the call can be
    // finished while the reply stays null. The extra reference keeps the message alive after the
    // handler returns.
    static int on_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto& call = *static_cast<PendingCall*>(userdata);
        call.finished = true;
        if (sd_bus_message_is_method_error(m, nullptr) == 0) call.reply = sd_bus_message_ref(m);
        return 0;
    }
};

std::uint64_t remaining_us(DisplayConfigDeadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    // A passed deadline must give 0, because a negative count cast to unsigned would become an
    // enormous wait.
    return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

// Sends `call` and waits for its answer until the deadline; the reply, or null.
sd_bus_message* call_and_wait(sd_bus* bus, sd_bus_message* call, DisplayConfigDeadline deadline,
                              DisplayConfigCounters* counters) {
    if (!time_left(deadline)) return nullptr;
    PendingCall pending;
    sd_bus_slot* slot = nullptr;
    if (counters != nullptr) ++counters->calls;
    if (sd_bus_call_async(bus, &slot, call, PendingCall::on_reply, &pending,
                          remaining_us(deadline)) < 0) {
        return nullptr;
    }
    while (!pending.finished) {
        if (!time_left(deadline)) break;
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) break;
        // A positive result means work was done and more may be queued, so process again before
        // sleeping. Only 0 leads to the wait, and a wait that times out comes back to the deadline
        // check.
        if (r > 0) continue;
        if (sd_bus_wait(bus, remaining_us(deadline)) < 0) break;
    }
    // Dropping the slot cancels a call still waiting, so the handler never
    // sees `pending` after it is gone.
    sd_bus_slot_unref(slot);
    if (!pending.finished) return nullptr;
    sd_bus_message* reply = pending.reply;
    // Clearing the field passes the reference to the caller; otherwise the destructor of the
    // pending call would release it as well.
    pending.reply = nullptr;
    return reply;
}

struct MessageDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;

std::optional<std::string> bus_address() {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string address;
    if (session != nullptr && *session != '\0') {
        address = session;
    } else {
        // An empty session variable counts as unset and lands here too. The directory must be
        // absolute: /run/user/1000 leads to the socket /run/user/1000/bus.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
        address = std::string("unix:path=") + runtime + "/bus";
    }
    // One plain Unix address only: a list would be tried in turn, each try
    // spending the X thread's budget.
    if (address.size() > kLongestAddress || !address.starts_with("unix:") ||
        address.find(';') != std::string::npos) {
        return std::nullopt;
    }
    return address;
}

std::vector<LogicalRect> query(DisplayConfigCounters* counters, std::chrono::microseconds budget) {
    const DisplayConfigDeadline deadline = Clock::now() + budget;
    const auto address = bus_address();
    if (!address) return {};
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return {};
    const Bus bus(raw);
    // Bus client mode makes sd-bus register with the bus and receive a unique name, which is
    // needed before other calls. Turning off exit-on-disconnect keeps a lost bus from ending the
    // whole process.
    if (sd_bus_set_address(raw, address->c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_set_exit_on_disconnect(raw, 0) < 0) {
        return {};
    }
    if (counters != nullptr) ++counters->connections;
    if (sd_bus_start(raw) < 0) return {};
    const std::string owner = ask_name_owner(raw, deadline, counters);
    if (owner.empty()) return {};
    sd_bus_message* made = nullptr;
    // Addressed to the unique name rather than the service name, so a new owner of the service
    // name cannot answer in between.
    if (sd_bus_message_new_method_call(raw, &made, owner.c_str(), kPath, kInterface, kMethod) < 0) {
        return {};
    }
    const Message call(made);
    if (sd_bus_message_set_auto_start(made, 0) < 0) return {};
    const Message reply(call_and_wait(raw, made, deadline, counters));
    if (!reply) return {};
    const char* sender = sd_bus_message_get_sender(reply.get());
    if (sender == nullptr || owner != sender) return {};
    std::vector<LogicalRect> result = parse_current_state(reply.get(), deadline);
    // A valid reply has at least one logical monitor, so an empty result means failure and the
    // second owner query is spared.
    if (result.empty()) return {};
    // A service that restarted during the exchange may have answered for an
    // old layout.
    if (ask_name_owner(raw, deadline, counters) != owner || !time_left(deadline)) return {};
    return result;
}

}  // namespace

// Asks the bus itself, which answers with an error when nobody owns the service name.
// call_and_wait turns that error into null, and the result is then empty.
std::string ask_name_owner(sd_bus* bus, DisplayConfigDeadline deadline,
                           DisplayConfigCounters* counters) {
    sd_bus_message* made = nullptr;
    if (sd_bus_message_new_method_call(bus, &made, kBusService, kBusPath, kBusInterface,
                                       kGetNameOwner) < 0) {
        return {};
    }
    const Message call(made);
    if (sd_bus_message_append(made, "s", kService) < 0 ||
        sd_bus_message_set_auto_start(made, 0) < 0) {
        return {};
    }
    const Message reply(call_and_wait(bus, made, deadline, counters));
    if (!reply) return {};
    const char* name = nullptr;
    if (sd_bus_message_read(reply.get(), "s", &name) <= 0 || name == nullptr) return {};
    const std::string_view owner(name);
    if (!owner.starts_with(':') || owner.size() > kLongestUniqueName) return {};
    return std::string(owner);
}

// Walks the map from the message's current position with its own reader and catches Malformed
// itself, so it also works outside a full parse. When it returns false, an output may already be
// filled and the message is left partway through the map.
bool read_properties(sd_bus_message* m, DisplayConfigDeadline deadline,
                     std::optional<bool>* is_current, std::optional<std::uint32_t>* layout_mode) {
    try {
        StateReader in(m, deadline);
        in.enter('a', "{sv}");
        std::size_t entries = 0;
        while (in.enter('e', "sv")) {
            need(++entries <= kMostProperties);
            const std::string key = in.text();
            char type = 0;
            const char* contents = nullptr;
            need(sd_bus_message_peek_type(m, &type, &contents) > 0 && type == 'v' &&
                 contents != nullptr);
            const std::string_view inside(contents);
            // When the caller passes no output for a key, the entry falls through to the generic
            // branches and only has to be a string or skippable.
            if (is_current != nullptr && key == kIsCurrent) {
                // A repeated key refuses the map instead of letting the last value win, as does a
                // wrong type.
                need(inside == "b" && !is_current->has_value());
                int value = 0;
                need(sd_bus_message_read(m, "v", "b", &value) > 0);
                *is_current = value != 0;
            } else if (layout_mode != nullptr && key == kLayoutMode) {
                need(inside == "u" && !layout_mode->has_value());
                std::uint32_t value = 0;
                need(sd_bus_message_read(m, "v", "u", &value) > 0);
                *layout_mode = value;
            } else if (inside == "s") {
                // Entered and read rather than skipped, so that kLongestString and the deadline
                // apply.
                in.enter('v', "s");
                (void)in.text();
                in.exit();
            } else {
                need(skippable(inside));
                need(sd_bus_message_skip(m, "v") >= 0);
            }
            in.exit();
        }
        in.exit();
        return true;
    } catch (const Malformed&) {
        return false;
    }
}

// Reads the message strictly from front to back. The layout mode comes in the last map, after the
// logical monitors it affects, so the rectangles are computed only once everything is read.
std::vector<LogicalRect> parse_current_state(sd_bus_message* m, DisplayConfigDeadline deadline) {
    try {
        StateReader in(m, deadline);
        in.step();
        const char* signature = sd_bus_message_get_signature(m, 1);
        need(signature != nullptr && std::string_view(signature) == kStateSignature);
        need(sd_bus_message_rewind(m, 1) >= 0);
        (void)in.basic<std::uint32_t>('u');
        std::map<Specification, Size> sizes;
        read_monitors(in, sizes);
        std::set<Specification> used;
        const std::vector<LogicalMonitor> logical = read_logical_monitors(in, used);
        std::optional<std::uint32_t> layout_mode;
        in.properties(nullptr, &layout_mode);
        // A reply without the property is treated as mode 1, where sides are divided by the scale.
        const std::uint32_t mode = layout_mode.value_or(1);
        need(mode == 1 || mode == 2);
        need(in.at_end());
        return rectangles(logical, sizes, mode, deadline);
    } catch (const Malformed&) {
        return {};
    }
}

std::vector<LogicalRect> query_logical_monitors(DisplayConfigCounters* counters,
                                                std::chrono::microseconds budget) {
    // Malformed is handled further down; this stops the rest, such as a failed allocation, from
    // reaching the caller.
    try {
        return query(counters, budget);
    } catch (...) {
        return {};
    }
}

}  // namespace Tesselink::X11
