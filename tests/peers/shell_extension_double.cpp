#include "tests/peers/shell_extension_double.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace Tesselink::Peers {
namespace {

constexpr const char* kName = "org.tesselink.Shell1";
constexpr const char* kPath = "/org/tesselink/Shell1";
constexpr const char* kInterface = "org.tesselink.Shell1";
constexpr const char* kFailedError = "org.tesselink.Shell1.Error.Failed";

}  // namespace

struct ShellExtensionDouble::Impl {
    std::string address;
    // Thread-owned: the bus objects are touched only on the serving thread (and in the
    // constructor before it starts).
    sd_bus* bus = nullptr;
    sd_bus_slot* object = nullptr;
    std::vector<sd_bus_message*> held_hellos;
    std::vector<sd_bus_message*> held_calls;
    int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> stopping{false};
    bool ok = false;
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    std::vector<std::function<void()>> commands;
    std::vector<Registration> registrations;
    std::vector<Call> calls;
    std::size_t hellos = 0;
    Answer hello_answer = Answer::reply;
    std::string hello_text = R"({"v":1,"instance":"0123456789abcdef0123456789abcdef","scale":1.0})";
    Answer call_answer = Answer::reply;
    bool auto_reports = false;
    bool auto_retired = true;
    std::function<bool(const Call&)> report_filter;
    ClipboardScript clipboard_script;
    std::string unique_name;

    ~Impl() {
        for (auto* m : held_hellos) sd_bus_message_unref(m);
        for (auto* m : held_calls) sd_bus_message_unref(m);
        sd_bus_slot_unref(object);
        if (bus != nullptr) sd_bus_flush_close_unref(bus);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void post(std::function<void()> command) {
        {
            std::lock_guard lock(mutex);
            commands.push_back(std::move(command));
        }
        const std::uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
    }

    bool connect() {
        sd_bus* made = nullptr;
        if (sd_bus_new(&made) < 0) return false;
        if (sd_bus_set_address(made, address.c_str()) < 0 || sd_bus_set_bus_client(made, 1) < 0 ||
            sd_bus_start(made) < 0) {
            sd_bus_unref(made);
            return false;
        }
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_object_vtable(made, &slot, kPath, kInterface, vtable(), this) < 0 ||
            sd_bus_request_name(made, kName, 0) < 0) {
            sd_bus_slot_unref(slot);
            sd_bus_flush_close_unref(made);
            return false;
        }
        const char* name = nullptr;
        (void)sd_bus_get_unique_name(made, &name);
        {
            std::lock_guard lock(mutex);
            unique_name = name != nullptr ? name : "";
        }
        sd_bus_slot_unref(object);
        if (bus != nullptr) sd_bus_flush_close_unref(bus);
        bus = made;
        object = slot;
        return true;
    }

    void run() {
        while (!stopping.load()) {
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            std::vector<std::function<void()>> ready;
            {
                std::lock_guard lock(mutex);
                ready.swap(commands);
            }
            for (auto& command : ready) command();
            if (!ready.empty()) continue;
            (void)sd_bus_flush(bus);
            pollfd fds[2] = {{wake_fd, POLLIN, 0},
                             {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                std::uint64_t value = 0;
                (void)!::read(wake_fd, &value, sizeof value);
            }
            if (fds[1].revents & (POLLERR | POLLHUP)) return;
        }
    }

    static int on_set_shortcuts(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& impl = *static_cast<Impl*>(userdata);
        Registration registration;
        int r = sd_bus_message_read(message, "u", &registration.version);
        if (r < 0) return r;
        r = sd_bus_message_enter_container(message, 'a', "(uu)");
        if (r < 0) return r;
        std::uint32_t slot = 0, letter = 0;
        while ((r = sd_bus_message_read(message, "(uu)", &slot, &letter)) > 0) {
            registration.entries.emplace_back(slot, letter);
        }
        if (r < 0) return r;
        sd_bus_message_exit_container(message);
        {
            std::lock_guard lock(impl.mutex);
            impl.registrations.push_back(std::move(registration));
        }
        impl.changed.notify_all();
        return sd_bus_reply_method_return(message, "");
    }

    void reply_hello(sd_bus_message* message, Answer answer, const std::string& text) {
        if (answer == Answer::error) {
            (void)sd_bus_reply_method_errorf(message, kFailedError, "hello refused");
        } else {
            (void)sd_bus_reply_method_return(message, "s", text.c_str());
        }
    }

    static int on_hello(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& impl = *static_cast<Impl*>(userdata);
        Answer answer;
        std::string text;
        {
            std::lock_guard lock(impl.mutex);
            ++impl.hellos;
            answer = impl.hello_answer;
            text = impl.hello_text;
        }
        impl.changed.notify_all();
        if (answer == Answer::hold) {
            impl.held_hellos.push_back(sd_bus_message_ref(message));
            return 1;
        }
        impl.reply_hello(message, answer, text);
        return 1;
    }

    static int on_surface_call(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& impl = *static_cast<Impl*>(userdata);
        Call call;
        call.method = sd_bus_message_get_member(message);
        const char* description = nullptr;
        int r = sd_bus_message_read(message, "s", &description);
        if (r < 0) return r;
        call.description = description;
        if (call.method == "Stage" || call.method == "Present") {
            const void* data = nullptr;
            std::size_t size = 0;
            r = sd_bus_message_read_array(message, 'y', &data, &size);
            if (r < 0) return r;
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            call.pixels.assign(bytes, bytes + size);
        } else if (call.method == "Copy") {
            const char* text = nullptr;
            r = sd_bus_message_read(message, "s", &text);
            if (r < 0) return r;
            call.text = text;
        }
        Answer answer;
        bool reports;
        const bool clipboard = call.method == "Copy" || call.method == "Paste";
        ClipboardScript script;
        {
            std::lock_guard lock(impl.mutex);
            impl.calls.push_back(call);
            script = impl.clipboard_script;
            answer = clipboard ? script.answer : impl.call_answer;
            reports = clipboard
                          ? script.report
                          : impl.auto_reports && (impl.auto_retired || call.method != "Retire") &&
                                (!impl.report_filter || impl.report_filter(call));
        }
        impl.changed.notify_all();
        if (answer == Answer::hold) {
            impl.held_calls.push_back(sd_bus_message_ref(message));
            return 1;
        }
        if (answer == Answer::error) {
            (void)sd_bus_reply_method_errorf(message, kFailedError, "call refused");
            return 1;
        }
        (void)sd_bus_reply_method_return(message, "");
        if (reports && clipboard) {
            nlohmann::json fields = {{"operation", call.method == "Copy" ? "copy" : "paste"},
                                     {"success", script.success}};
            if (call.method == "Paste") fields["text"] = script.paste_text;
            impl.report(call, "clipboard", fields);
        } else if (reports) {
            impl.report(call);
        }
        return 1;
    }

    void report(const Call& call) {
        const char* kind = call.method == "Stage"     ? "staged"
                           : call.method == "Present" ? "applied"
                           : call.method == "Retire"  ? "retired"
                                                      : nullptr;
        if (kind != nullptr) report(call, kind);
    }

    void report(const Call& call, const std::string& kind,
                const nlohmann::json& fields = nlohmann::json::object()) {
        const auto doc = nlohmann::json::parse(call.description, nullptr, false);
        if (!doc.is_object()) return;
        nlohmann::json event = {{"v", 1}, {"kind", kind}};
        for (const char* key : {"session", "epoch", "role", "ticket", "generation", "revision"}) {
            if (doc.contains(key)) event[key] = doc[key];
        }
        if (fields.is_object()) {
            for (auto it = fields.begin(); it != fields.end(); ++it) event[it.key()] = it.value();
        }
        const std::string text = event.dump();
        (void)sd_bus_emit_signal(bus, kPath, kInterface, "Event", "s", text.c_str());
    }

    static const sd_bus_vtable* vtable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("SetShortcuts", "ua(uu)", "", on_set_shortcuts, 0),
            SD_BUS_METHOD("Hello", "", "s", on_hello, 0),
            SD_BUS_METHOD("Stage", "say", "", on_surface_call, 0),
            SD_BUS_METHOD("Present", "say", "", on_surface_call, 0),
            SD_BUS_METHOD("Retire", "s", "", on_surface_call, 0),
            SD_BUS_METHOD("Copy", "ss", "", on_surface_call, 0),
            SD_BUS_METHOD("Paste", "s", "", on_surface_call, 0),
            SD_BUS_SIGNAL("Shortcut", "uu", 0),
            SD_BUS_SIGNAL("Event", "s", 0),
            SD_BUS_VTABLE_END,
        };
        return table;
    }

    template <typename Predicate>
    bool wait(std::chrono::milliseconds timeout, Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, predicate);
    }
};

ShellExtensionDouble::ShellExtensionDouble(const std::string& address)
    : impl_(std::make_unique<Impl>()) {
    impl_->address = address;
    if (impl_->wake_fd < 0 || !impl_->connect()) return;
    impl_->ok = true;
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

ShellExtensionDouble::~ShellExtensionDouble() {
    if (impl_->thread.joinable()) {
        impl_->stopping = true;
        impl_->post([] {});
        impl_->thread.join();
    }
}

bool ShellExtensionDouble::ok() const {
    return impl_->ok;
}

std::optional<ShellExtensionDouble::Registration> ShellExtensionDouble::wait_for_registration(
    std::size_t index, std::chrono::milliseconds timeout) {
    if (!impl_->wait(timeout, [&] { return impl_->registrations.size() > index; })) {
        return std::nullopt;
    }
    std::lock_guard lock(impl_->mutex);
    return impl_->registrations[index];
}

std::vector<ShellExtensionDouble::Registration> ShellExtensionDouble::registrations() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->registrations;
}

void ShellExtensionDouble::emit_shortcut(std::uint32_t version, std::uint32_t slot) {
    impl_->post([impl = impl_.get(), version, slot] {
        (void)sd_bus_emit_signal(impl->bus, kPath, kInterface, "Shortcut", "uu", version, slot);
    });
}

void ShellExtensionDouble::emit_malformed_shortcut() {
    impl_->post([impl = impl_.get()] {
        (void)sd_bus_emit_signal(impl->bus, kPath, kInterface, "Shortcut", "s", "3");
    });
}

void ShellExtensionDouble::restart_name() {
    impl_->post([impl = impl_.get()] {
        (void)sd_bus_release_name(impl->bus, kName);
        (void)sd_bus_request_name(impl->bus, kName, 0);
    });
}

void ShellExtensionDouble::move_name_to_new_connection() {
    impl_->post([impl = impl_.get()] {
        (void)sd_bus_release_name(impl->bus, kName);
        (void)impl->connect();
    });
}

void ShellExtensionDouble::release_name() {
    impl_->post([impl = impl_.get()] { (void)sd_bus_release_name(impl->bus, kName); });
}

void ShellExtensionDouble::set_hello(Answer answer, std::string hello_text) {
    std::lock_guard lock(impl_->mutex);
    impl_->hello_answer = answer;
    impl_->hello_text = std::move(hello_text);
}

void ShellExtensionDouble::answer_held_hellos() {
    impl_->post([impl = impl_.get()] {
        Answer answer;
        std::string text;
        {
            std::lock_guard lock(impl->mutex);
            answer = impl->hello_answer == Answer::hold ? Answer::reply : impl->hello_answer;
            text = impl->hello_text;
        }
        for (auto* message : impl->held_hellos) {
            impl->reply_hello(message, answer, text);
            sd_bus_message_unref(message);
        }
        impl->held_hellos.clear();
    });
}

std::size_t ShellExtensionDouble::hello_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->hellos;
}

bool ShellExtensionDouble::wait_for_hellos(std::size_t count, std::chrono::milliseconds timeout) {
    return impl_->wait(timeout, [&] { return impl_->hellos >= count; });
}

std::string ShellExtensionDouble::unique_name() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->unique_name;
}

void ShellExtensionDouble::set_call_answer(Answer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->call_answer = answer;
}

void ShellExtensionDouble::set_auto_reports(bool on, bool retired) {
    std::lock_guard lock(impl_->mutex);
    impl_->auto_reports = on;
    impl_->auto_retired = retired;
}

void ShellExtensionDouble::set_report_filter(std::function<bool(const Call&)> filter) {
    std::lock_guard lock(impl_->mutex);
    impl_->report_filter = std::move(filter);
}

void ShellExtensionDouble::emit_report(const Call& call, const std::string& kind) {
    impl_->post([impl = impl_.get(), call, kind] { impl->report(call, kind); });
}

void ShellExtensionDouble::emit_report(const Call& call, const std::string& kind,
                                       const std::string& fields) {
    impl_->post([impl = impl_.get(), call, kind, fields] {
        impl->report(call, kind, nlohmann::json::parse(fields, nullptr, false));
    });
}

void ShellExtensionDouble::set_clipboard_script(ClipboardScript script) {
    std::lock_guard lock(impl_->mutex);
    impl_->clipboard_script = std::move(script);
}

std::vector<ShellExtensionDouble::Call> ShellExtensionDouble::calls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->calls;
}

bool ShellExtensionDouble::wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) {
    return impl_->wait(timeout, [&] { return impl_->calls.size() >= count; });
}

bool ShellExtensionDouble::sync(std::chrono::milliseconds timeout) {
    auto done = std::make_shared<std::optional<bool>>();  // guarded by the mutex
    impl_->post([impl = impl_.get(), done] {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(impl->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "GetId", &error, &reply, "");
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        std::lock_guard lock(impl->mutex);
        *done = r >= 0;
        impl->changed.notify_all();
    });
    if (!impl_->wait(timeout, [&] { return done->has_value(); })) return false;
    std::lock_guard lock(impl_->mutex);
    return **done;
}

void ShellExtensionDouble::emit_event(std::string text) {
    impl_->post([impl = impl_.get(), text = std::move(text)] {
        (void)sd_bus_emit_signal(impl->bus, kPath, kInterface, "Event", "s", text.c_str());
    });
}

void ShellExtensionDouble::emit_event_from_other_connection(std::string text) {
    impl_->post([impl = impl_.get(), text = std::move(text)] {
        sd_bus* other = nullptr;
        if (sd_bus_new(&other) < 0) return;
        if (sd_bus_set_address(other, impl->address.c_str()) >= 0 &&
            sd_bus_set_bus_client(other, 1) >= 0 && sd_bus_start(other) >= 0) {
            (void)sd_bus_emit_signal(other, kPath, kInterface, "Event", "s", text.c_str());
            (void)sd_bus_flush(other);
        }
        sd_bus_flush_close_unref(other);
    });
}

}  // namespace Tesselink::Peers
