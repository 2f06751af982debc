#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "panels/clipboard/clipboard_ui_preferences.h"
#include "panels/clipboard/native_clipboard_panel.h"
#include "panels/clipboard/native_clipboard_panel_impl.h"  // element ids
#include "panels/clipboard/tests/clipboard_frame_text.h"
#include "panels/clipboard/tests/clipboard_test_support.h"
#include "tests/peers/daily_phrase_service.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/private_runtime_dir.h"

namespace Tesselink::Linux::ClipboardTesting {

// Counts the panel's wake calls (made on its IO thread) and lets a test wait for more.
class Wakes {
public:
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    bool wait_beyond(std::size_t seen, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
};

// A panel over a real history file (changed by the outside writer double), the
// daily-phrase service double on its socket and the panel's real IO thread. Results
// are awaited through the wake callback and applied by poll, as the host does.
class ClipboardPanelTest : public ::testing::Test {
protected:
    static inline const auto kPatience =
        ::Tesselink::Testing::scaled_deadline(std::chrono::seconds(30));

    void SetUp() override {
        db_ = make_history(dir_);
        service_ = std::make_unique<Peers::DailyPhraseService>(
            Peers::DailyPhraseService::Options{"/home/u/.local/share/tesselink", false, {}});
        ASSERT_TRUE(service_->started());
        NativeClipboardPanel::Options options;
        options.database_path = db_;
        options.account_session_path = dir_.path() / "account_session.json";
        options.socket_name = service_->path();
        options.on_wake = wakes_.callback();
        panel_ = std::make_unique<NativeClipboardPanel>(std::move(options));
    }

    NativeClipboardPanel& panel() { return *panel_; }
    const NativePanelFrame& frame() { return panel_->view(); }
    std::filesystem::path preference_path() const { return dir_.path() / "daily_phrase_ui.ini"; }

    // Saves the tab (0 clipboard, 1 common phrases) the next opening starts on.
    void save_tab(std::int32_t tab, bool continuous = false) {
        ASSERT_TRUE(write_ui_preferences(preference_path(), tab, continuous, {}, {}, {}, false));
    }

    // Outside inserts, one row per text, each later one newer.
    void insert(const std::vector<std::string>& contents) {
        std::vector<std::string> commands;
        for (const std::string& content : contents) {
            commands.push_back("insert");
            commands.push_back("content=" + content);
            commands.push_back("time=" + std::to_string(++time_));
        }
        ASSERT_EQ(run_writer(db_, commands).status, 0);
    }

    // One outside insert with these "column=value" assignments (content= included).
    void insert_row(std::vector<std::string> assignments) {
        assignments.insert(assignments.begin(), "insert");
        assignments.push_back("time=" + std::to_string(++time_));
        ASSERT_EQ(run_writer(db_, assignments).status, 0);
    }

    // Polls after every wake until `done` holds with no job in flight.
    bool wait_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            const std::size_t seen = wakes_.count();
            (void)panel_->poll();
            if (!panel_->is_busy() && done()) return true;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return false;
            (void)wakes_.wait_beyond(seen,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(left));
        }
    }

    // Lets reloads for earlier file changes pass: polls until no wake came for half a
    // second (a change wakes 80 ms after it was seen), so the next wake is a new one.
    void settle_changes() {
        for (std::size_t seen = 0; seen != wakes_.count();) {
            seen = wakes_.count();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            settle();
        }
    }

    // The text of row `index` as the frame shows it, or "none".
    std::string row_text(std::size_t index) {
        const PanelItem* row = find_item(frame(), static_cast<std::int64_t>(1000 + index));
        return row ? row->text : "none";
    }

    // Opens on `tab` and waits for the first load.
    void open_on(std::int32_t tab, bool continuous = false) {
        save_tab(tab, continuous);
        alive_ = make_shared_flag(true);
        panel_->open(++generation_, alive_, false, 0, 0, 1.0);
        settle();
        ASSERT_EQ(frame().panel_generation, generation_);
    }

    // Polls after every wake until no job is in flight; the actions poll returned.
    std::vector<NativePanelAction> settle() {
        std::vector<NativePanelAction> actions;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            const std::size_t seen = wakes_.count();
            if (auto action = panel_->poll()) actions.push_back(*std::move(action));
            if (!panel_->is_busy()) return actions;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero() ||
                !wakes_.wait_beyond(seen,
                                    std::chrono::duration_cast<std::chrono::milliseconds>(left))) {
                ADD_FAILURE() << "the panel stayed busy";
                return actions;
            }
        }
    }

    NativePanelEvent event(std::uint32_t kind, std::uint64_t value = 0) {
        NativePanelEvent made;
        made.kind = kind;
        made.panel_generation = frame().panel_generation;
        made.panel_revision = frame().panel_revision;
        made.value = value;
        return made;
    }
    NativePanelAction send(const NativePanelEvent& made) { return panel_->handle_event(made); }
    NativePanelAction press(std::uint64_t id) {
        return send(event(NativePanelEvent::kItemActivated, id));
    }
    NativePanelAction press_at(std::uint64_t id, double x, double y) {
        NativePanelEvent made = event(NativePanelEvent::kItemActivated, id);
        made.x = x;
        made.y = y;
        return send(made);
    }
    NativePanelAction secondary(std::uint64_t id, double x, double y) {
        NativePanelEvent made = event(NativePanelEvent::kSecondaryPress, id);
        made.x = x;
        made.y = y;
        return send(made);
    }
    NativePanelAction type(std::string text) {
        NativePanelEvent made = event(NativePanelEvent::kTextChanged);
        made.text = std::move(text);
        return send(made);
    }
    NativePanelAction key(std::uint32_t keysym, std::uint32_t modifiers = 0) {
        NativePanelEvent made = event(NativePanelEvent::kKey);
        made.keysym = keysym;
        made.modifiers = modifiers;
        return send(made);
    }
    NativePanelAction wheel(std::int32_t rows, double x, double y) {
        NativePanelEvent made = event(NativePanelEvent::kScroll);
        made.delta = rows;
        made.x = x;
        made.y = y;
        return send(made);
    }
    NativePanelAction dismiss() { return send(event(NativePanelEvent::kCloseRequest)); }

    TempDir dir_;
    std::filesystem::path db_;
    Testing::PrivateRuntimeDir runtime_;
    std::unique_ptr<Peers::DailyPhraseService> service_;
    Wakes wakes_;
    std::unique_ptr<NativeClipboardPanel> panel_;
    SharedFlag alive_;
    std::uint64_t generation_ = 0;
    std::int64_t time_ = 0;
};

}  // namespace Tesselink::Linux::ClipboardTesting
