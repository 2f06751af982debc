#pragma once

// The link thread's test bench: a private session bus, the extension double, the
// controller's side of the events and a gate on the link thread's turns.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "display/shell/native_shell_surfaces.h"
#include "display/shell/tests/shell_event_recorder.h"
#include "display/shell/tests/shell_test_bus.h"
#include "skin/native_host_presentation.h"
#include "tests/peers/shell_extension_double.h"
#include "tests/support/deadline_factor.h"
#include "ui/port/native_menu_frame.h"
#include "ui/port/native_panel_frame.h"

namespace Tesselink::Linux::ShellTest {

using namespace std::chrono_literals;
using Peers::ShellExtensionDouble;
using Answer = ShellExtensionDouble::Answer;

inline const auto kWait = ::Tesselink::Testing::scaled_deadline(10s);
inline constexpr const char* kInstance = "00112233445566778899aabbccddeeff";

inline std::string hello(const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json doc = {{"v", 1}, {"instance", kInstance}, {"scale", 1.25}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (it.value().is_null()) {
            doc.erase(it.key());
        } else {
            doc[it.key()] = it.value();
        }
    }
    return doc.dump();
}

// A picture of 2 x 1 pixels for every role: enough for Stage and Present.
inline ShellComposer tiny_composer() {
    return [](std::uint32_t, const HostSkinPublication&, const ShellFrameRequest&) {
        ShellComposition composition;
        composition.image = {2, 1, 8,
                             std::make_shared<const std::vector<std::uint8_t>>(
                                 std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x80, 0, 0, 0, 0})};
        return std::optional<ShellComposition>(std::move(composition));
    };
}

class ShellLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.start("/tmp/tesselink-shell-bus-")) << "dbus-daemon did not start";
        dir_ = bus_.dir();
        address_ = bus_.address();
    }
    void TearDown() override {
        backend_.reset();
        bus_.stop();
    }

    void start_backend(NativeShellSurfaces::Options options = {}, ShellTestSeam seam = {}) {
        if (!seam.composer) seam.composer = tiny_composer();
        backend_ = std::make_unique<NativeShellSurfaces>(store_, recorder_.sink(),
                                                         std::move(options), std::move(seam));
        ASSERT_TRUE(backend_->start());
    }

    // Waits for the link to come up; the display event.
    std::optional<NativeSkinBackendEvent> wait_linked(std::size_t from = 0) {
        const auto at = recorder_.wait_for(NativeSkinBackendEvent::kDisplay, from);
        if (!at) return std::nullopt;
        return recorder_.events()[*at];
    }

    std::shared_ptr<const HostSkinPublication> publication(std::uint64_t generation,
                                                           std::uint64_t epoch) {
        auto made = std::make_shared<HostSkinPublication>();
        made->generation = generation;
        made->token = generation + 1000;
        // The test composer draws; the presentation only names the stage serial.
        auto presentation = std::make_shared<NativeHostPresentation>();
        presentation->serial = generation;
        made->presentation = std::move(presentation);
        made->surfaces.candidate.epoch = epoch;
        made->surfaces.candidate.revision = epoch;
        made->surfaces.toolbar.epoch = epoch;
        made->surfaces.toolbar.revision = epoch;
        return made;
    }

    NativeInputFrame shown_frame() {
        NativeInputFrame frame;
        frame.shown = true;
        frame.preedit = u"nihao";
        return frame;
    }

    // Stages and presents one publication with auto reports; both surfaces shown.
    void show_pair(ShellExtensionDouble& shell, std::uint64_t generation, std::uint64_t epoch,
                   bool report_retired = true) {
        shell.set_auto_reports(true, report_retired);
        auto made = publication(generation, epoch);
        store_.store(made);
        const std::size_t before = recorder_.size();
        ASSERT_TRUE(backend_->stage(made, shown_frame(), true, {}));
        ASSERT_TRUE(recorder_.wait_for(NativeSkinBackendEvent::kApplied, before));
        ASSERT_TRUE(recorder_.wait_count(before + 4));
    }

    // The newest presented event (kind 2) of `role`.
    std::optional<NativeSkinBackendEvent> presented(std::uint32_t role) {
        const auto events = recorder_.events();
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->kind == NativeSkinBackendEvent::kApplied && it->role == role) return *it;
        }
        return std::nullopt;
    }

    PrivateSessionBus bus_;
    std::filesystem::path dir_;
    std::string address_;
    HostSkinPublicationStore store_;
    EventRecorder recorder_;
    std::unique_ptr<NativeShellSurfaces> backend_;
};

// The link thread's steady clock, which a test can stop: the real one until frozen,
// then fixed at the moment it was frozen. With the clock stopped, no timer of the link
// thread comes due; only events move it.
class StoppableClock {
public:
    std::function<std::uint64_t()> clock() const {
        return [frozen = frozen_] {
            const std::uint64_t at = frozen->load();
            return at != 0 ? at : real_now();
        };
    }
    void freeze() { frozen_->store(real_now()); }
    // Moves the stopped clock on (stopping it first when it runs).
    void advance(std::chrono::nanoseconds by) {
        if (frozen_->load() == 0) freeze();
        frozen_->fetch_add(static_cast<std::uint64_t>(by.count()));
    }

private:
    static std::uint64_t real_now() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
    std::shared_ptr<std::atomic<std::uint64_t>> frozen_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Stops the backend when it goes: a link thread held by a TurnGate calls the gate
// until it is joined, so the guard is declared after the gate and goes before it.
struct BackendStopsFirst {
    std::unique_ptr<NativeShellSurfaces>& backend;
    ~BackendStopsFirst() { backend.reset(); }
};

// Counts the link thread's turns, keeps the moment each began, and can hold the
// thread at the start of one.
class TurnGate {
public:
    using Moment = std::chrono::steady_clock::time_point;

    std::function<void()> hook() {
        return [this] {
            std::unique_lock lock(mutex_);
            ++turns_;
            began_.push_back(std::chrono::steady_clock::now());
            changed_.notify_all();
            changed_.wait(lock, [&] { return !closed_; });
        };
    }
    // The moments the next `count` turns began, once they have; fewer when they did
    // not come within the wait.
    std::vector<Moment> next_turns(std::size_t count) {
        std::unique_lock lock(mutex_);
        const std::size_t from = began_.size();
        changed_.wait_for(lock, kWait, [&] { return began_.size() >= from + count; });
        return {began_.begin() + static_cast<std::ptrdiff_t>(from), began_.end()};
    }
    // Wakes the thread twice and waits for each turn to begin: the turn before the
    // second has run whole, so a request recorded before has been taken.
    bool settle(NativeShellSurfaces& backend) {
        for (int i = 0; i < 2; ++i) {
            std::unique_lock lock(mutex_);
            const std::uint64_t target = turns_ + 1;
            backend.wake();
            if (!changed_.wait_for(lock, kWait, [&] { return turns_ >= target; })) return false;
        }
        return true;
    }
    // Holds the thread at its next turn; true once it waits there.
    bool close(NativeShellSurfaces& backend) {
        std::unique_lock lock(mutex_);
        closed_ = true;
        const std::uint64_t target = turns_ + 1;
        backend.wake();
        return changed_.wait_for(lock, kWait, [&] { return turns_ >= target; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        closed_ = false;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t turns_ = 0;
    std::vector<Moment> began_;
    bool closed_ = false;
};

using Call = ShellExtensionDouble::Call;

// A menu of `rows` plain entries (commands 1 to rows) opened on the surface `owner`
// names (a presented event of the candidate window or the toolbar).
inline NativeMenuFrame menu_frame(std::uint64_t ticket, std::size_t rows,
                                  const NativeSkinBackendEvent& owner) {
    NativeMenuFrame frame;
    frame.alive = make_shared_flag(true);
    frame.request.ticket = ticket;
    for (std::size_t i = 0; i < rows; ++i) {
        UI::MenuItem item;
        item.label = L"条目" + std::to_wstring(i + 1);
        item.command = i + 1;
        frame.request.items.push_back(std::move(item));
    }
    frame.intent.role = owner.role;
    frame.intent.ticket = owner.ticket;
    frame.intent.anchor = owner.anchor;
    return frame;
}

// A small panel with one button, laid out against `anchor`.
inline NativePanelFrame panel_frame(std::uint64_t ticket, std::uint64_t revision) {
    NativePanelFrame frame;
    frame.kind = PanelKind::kSymbols;
    frame.panel_generation = ticket;
    frame.panel_revision = revision;
    frame.alive = make_shared_flag(true);
    frame.title = "符号";
    frame.width = 200;
    frame.height = 120;
    frame.origin = {40, 30};
    PanelItem button;
    button.id = 1;
    button.text = "A";
    button.rect = {10, 10, 40, 30};
    frame.items.push_back(std::move(button));
    return frame;
}

inline nlohmann::json description_of(const Call& call) {
    return nlohmann::json::parse(call.description, nullptr, false);
}

// The calls of `method` for surfaces of `role` among `calls`, in the order they came.
inline std::vector<Call> calls_for(const std::vector<Call>& calls, std::string_view method,
                                   std::string_view role) {
    std::vector<Call> found;
    for (const Call& call : calls) {
        if (call.method != method) continue;
        const nlohmann::json doc = description_of(call);
        if (doc.is_object() && doc.value("role", std::string{}) == role) found.push_back(call);
    }
    return found;
}

inline std::vector<Call> calls_for(const ShellExtensionDouble& shell, std::string_view method,
                                   std::string_view role) {
    return calls_for(shell.calls(), method, role);
}

// Waits until `count` calls of `method` for `role` have come.
inline bool wait_for_calls_for(ShellExtensionDouble& shell, std::string_view method,
                               std::string_view role, std::size_t count,
                               std::chrono::milliseconds timeout = kWait) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::vector<Call> all = shell.calls();
        if (calls_for(all, method, role).size() >= count) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return false;
        (void)shell.wait_for_calls(
            all.size() + 1, std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
    }
}

}  // namespace Tesselink::Linux::ShellTest
