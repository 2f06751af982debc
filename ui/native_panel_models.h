#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "common/random_uuid.h"
#include "panels/clipboard/native_clipboard_panel.h"
#include "skin/toolbar_settings_store.h"
#include "ui/native_host_panels.h"

namespace Tesselink::Linux {

// What start-up gives the panel models. Every callback may be empty; an empty one is
// skipped where it would be used.
struct NativePanelModelOptions {
    std::filesystem::path config_file;   // its directory and that one's parent hold user files
    std::filesystem::path resource_dir;  // the executable's directory; empty when unknown
    std::function<void()> wake;          // asks the host's loop for a turn
    std::function<bool()> panel_target_ready;
    std::function<std::int32_t()> state_item_info;      // the skin's status-bar item set
    std::function<ToolbarEditRules()> toolbar_metrics;  // the skin's status-bar rules
    std::function<std::uint32_t()> toolbox_color;       // ARGB
    std::function<std::uint32_t()> state_item_color;    // ARGB
};

// Builds the models of the six panels and returns their eight operations as members
// 0-7 of the ports; members 8-14 stay empty. The models live as long as one of the
// eight functions does. Every operation belongs to the host's main thread.
[[nodiscard]] NativeHostPanels::Ports make_native_panel_models(NativePanelModelOptions options);

// The clipboard panel's files and service socket under the options' two roots.
[[nodiscard]] NativeClipboardPanel::Options make_clipboard_panel_options(
    const NativePanelModelOptions& options);

// A random version-4 identifier as two words, each holding its eight bytes in memory
// order; all zero when the source fails. An empty source reads the kernel's bytes.
[[nodiscard]] std::array<std::uint64_t, 2> make_panel_identifier(
    const RandomBytesSource& source = {});

}  // namespace Tesselink::Linux
