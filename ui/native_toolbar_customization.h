#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/shared_flag.h"
#include "skin/toolbar_settings_store.h"
#include "ui/port/native_panel_frame.h"

namespace Tesselink::Linux {

// The status-bar editor panel ("自定义状态栏"): the user shows and hides
// toolbar items, picks an accent colour and a layout, resets or reloads. Every
// load and save runs on the editor's own worker thread through the status-bar
// settings store; the owner's thread only queues jobs, applies results and
// rebuilds the panel frame. All public operations belong to the owner's thread.
class NativeToolbarCustomization {
public:
    struct Options {
        std::filesystem::path path;  // the preferences file
        // Called on the worker thread after each job result was posted, so that
        // the owner wakes its loop and calls poll_result. May be empty.
        std::function<void()> notify;
    };
    // Places where tests step into the worker, on the worker thread: before a job
    // runs, and inside a save between its read of the file and its write, given the
    // save's predicate.
    struct TestHooks {
        std::function<void(bool load)> before_job;
        std::function<void(const std::function<bool()>& may_commit)> save_read;
    };

    explicit NativeToolbarCustomization(Options options);
    NativeToolbarCustomization(Options options, TestHooks hooks);
    // Closes, stops the worker (a save not yet renamed into place is cancelled) and joins it.
    ~NativeToolbarCustomization();
    NativeToolbarCustomization(const NativeToolbarCustomization&) = delete;
    NativeToolbarCustomization& operator=(const NativeToolbarCustomization&) = delete;

    // Closes the editor, then keeps the skin's rules for the next opening.
    void set_rules(ToolbarEditRules rules);
    // The skin's default item set; a negative set is ignored.
    void set_default_items(std::int32_t items);
    // The colour the skin gives the status bar (ARGB), shown on the first swatch.
    void set_skin_color(std::uint32_t color);
    // Opens the editor for one opening of the panel and starts loading the file.
    // Stays closed unless the rules make the bar editable, the ticket is above
    // every earlier one, `alive` holds true and the scale lies in [0.5, 4].
    void open(std::uint64_t ticket, SharedFlag alive, bool dark, std::int32_t x, std::int32_t y,
              double scale);
    // Drops the opening, its pending work and its frame.
    void close();
    // The answer is kClose when the user asked to close the panel, else kNothing.
    [[nodiscard]] NativePanelAction handle_event(const NativePanelEvent& event);
    // Applies a finished job; true when the frame changed and must be shown again.
    [[nodiscard]] bool poll_result();
    [[nodiscard]] const NativePanelFrame& frame() const;
    // A job is outstanding.
    [[nodiscard]] bool busy() const;
    // Open, and its panel's alive flag holds true.
    [[nodiscard]] bool active() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
