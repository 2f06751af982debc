#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "common/shared_flag.h"
#include "tests/support/temp_dir.h"
#include "ui/native_toolbar_customization.h"

namespace Tesselink::Linux::Testing {

// Counts the editor's wake-ups, as the owner's loop would see them.
struct WakeCount {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    void raise() {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        changed.notify_all();
    }
    // Waits until more than `seen` wake-ups happened; false only on a failure's timeout.
    bool wait_above(int seen) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return count > seen; });
    }
    int now() {
        std::lock_guard lock(mutex);
        return count;
    }
};

// An editor over a preferences file in a temporary directory, with its real worker.
class ToolbarEditorFixture : public ::testing::Test {
protected:
    std::filesystem::path config() const { return temp_.path() / "config.ini"; }

    NativeToolbarCustomization::Options options() {
        NativeToolbarCustomization::Options options;
        options.path = config();
        options.notify = [wakes = wakes_] { wakes->raise(); };
        return options;
    }

    // Waits for the outstanding job's result and applies it.
    void settle(NativeToolbarCustomization& editor) {
        while (editor.busy()) {
            const int seen = applied_;
            ASSERT_TRUE(wakes_->wait_above(seen)) << "no result came";
            applied_ = wakes_->now();
            (void)editor.poll_result();
        }
    }

    // Opens with the next ticket at `scale` and waits until the load was applied.
    SharedFlag open_and_settle(NativeToolbarCustomization& editor, double scale = 1.0) {
        SharedFlag alive = make_shared_flag(true);
        editor.open(++ticket_, alive, false, 0, 0, scale);
        settle(editor);
        return alive;
    }

    static NativePanelEvent activation(const NativePanelFrame& frame, std::uint64_t id) {
        NativePanelEvent event;
        event.kind = NativePanelEvent::kItemActivated;
        event.panel_generation = frame.panel_generation;
        event.panel_revision = frame.panel_revision;
        event.value = id;
        return event;
    }

    static const PanelItem* find_item(const NativePanelFrame& frame, std::int64_t id) {
        for (const PanelItem& item : frame.items) {
            if (item.id == id) return &item;
        }
        return nullptr;
    }

    ::Tesselink::Testing::TempDir temp_{"toolbar-editor"};
    std::shared_ptr<WakeCount> wakes_ = std::make_shared<WakeCount>();
    int applied_ = 0;
    std::uint64_t ticket_ = 0;
};

}  // namespace Tesselink::Linux::Testing
