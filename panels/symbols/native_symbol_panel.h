#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/shared_flag.h"
#include "panels/symbols/symbol_catalog.h"
#include "ui/port/native_panel_frame.h"
#include "ui/port/native_panel_records.h"

namespace Tesselink::Linux {

// The symbol and emoji panel: four tabs over the symbol catalogue, a search box, a
// grid of symbols to commit, and the recently used symbols. Every operation runs on
// the host's main thread and never touches files or fonts; loading, saving and text
// measuring run on the panel's own worker, which calls `on_wake` when a result
// waits for `poll`.
class NativeSymbolPanel {
public:
    struct Options {
        std::filesystem::path dictionary_path;  // the engine's symbol dictionary
        std::filesystem::path data_dir;         // name tables and emoticons
        std::filesystem::path recent_path;      // the recent-symbols file
        std::function<void()> on_wake;          // worker thread, after each result
        // Makes the catalogue of each load, on the worker; empty: the built-in one
        // over the three paths.
        std::function<std::unique_ptr<UI::SymbolCatalog>()> catalog_factory;
    };

    // Starts the worker. Throws std::system_error when no thread can be started.
    explicit NativeSymbolPanel(Options options);
    // Joins the worker; a job in progress finishes first.
    ~NativeSymbolPanel();
    NativeSymbolPanel(const NativeSymbolPanel&) = delete;
    NativeSymbolPanel& operator=(const NativeSymbolPanel&) = delete;

    // Opens for the input target whose flag is `alive` and loads the catalogue.
    // Ignored for generation 0, a generation not above the last one opened, or an
    // alive flag that is null or false. A tab above 3 becomes 0.
    void open(std::uint64_t generation, SharedFlag alive, bool dark, std::int32_t x, std::int32_t y,
              double scale, std::uint32_t tab);
    // Resets the view to the default frame; a result still on its way is dropped.
    void close();
    [[nodiscard]] const NativePanelFrame& view() const;
    // Events of another generation or revision, or while closed, give no action.
    [[nodiscard]] NativePanelAction handle_event(const NativePanelEvent& event);
    // Applies the worker's newest result; true when the view was rebuilt.
    bool poll();
    // The host's outcome of the last commit: 0 committed (the symbol is recorded as
    // recently used), 1 rejected, 2 unknown (further commits wait for a new open).
    void on_commit_result(int outcome);

    [[nodiscard]] bool is_open() const;
    // A request to the worker has no applied result yet.
    [[nodiscard]] bool is_busy() const;

    // Test seams: panels built so far in this process, the options of the last one,
    // and a failure the next constructor throws as std::runtime_error.
    [[nodiscard]] static int constructions();
    [[nodiscard]] static std::optional<Options> last_options();
    static void fail_next_construction(std::string what);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
