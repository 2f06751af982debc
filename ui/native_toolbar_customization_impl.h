#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ui/native_toolbar_customization.h"

namespace Tesselink::Linux {

// The editor's private parts, shared by its state machine and its drawing.
struct NativeToolbarCustomization::Impl {
    struct Job {
        std::uint64_t ticket = 0;
        std::uint64_t serial = 0;
        bool load = false;
        std::int32_t kind = 0;
        std::uint32_t value = 0;
        std::int32_t default_items = 0;
        ToolbarEditRules rules;
        ToolbarSettings base;
        SharedFlag alive;
    };
    struct Result {
        std::uint64_t ticket = 0;
        std::uint64_t serial = 0;
        bool load = false;
        ToolbarStoreStatus status = ToolbarStoreStatus::failed;
        ToolbarSettings settings;
    };
    // Shared with the worker thread.
    struct State {
        std::filesystem::path path;
        std::function<void()> notify;
        std::function<void(bool)> before_job;
        std::function<void(const std::function<bool()>&)> save_read;
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> live{0};  // the open ticket, 0 when closed
        std::mutex mutex;
        std::condition_variable wake;
        std::optional<Job> job;        // guarded by mutex
        std::optional<Result> result;  // guarded by mutex
    };

    Impl(Options options, TestHooks hooks);

    // Worker thread.
    static void run_worker(const std::shared_ptr<State>& state);
    static Result run_job(State& state, const Job& job);
    // The job's opening is still the one shown, and its panel still open.
    [[nodiscard]] static bool still_wanted(const State& state, const Job& job);

    [[nodiscard]] bool usable() const;
    void close();
    void submit(bool load, std::int32_t kind, std::uint32_t value);
    void draw();

    std::shared_ptr<State> state;
    std::thread worker;

    // Owner thread only.
    NativePanelFrame frame;
    ToolbarSettings settings;
    std::uint64_t last_ticket = 0;
    std::uint64_t request_serial = 0;
    std::uint64_t draw_counter = 0;
    std::int32_t default_items = 1543;  // codes 0, 1, 2, 9 and 10
    ToolbarEditRules rules;
    bool busy = false;
    std::uint32_t skin_color = 0xFF6AA3F3;
    std::string status;
};

}  // namespace Tesselink::Linux
