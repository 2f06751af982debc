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

// The symbol and emoji panel. Stand-in: the symbol panel proper plugs in here; until
// then it shows a fixed frame, starts no thread and reads no file.
class NativeSymbolPanel {
public:
    struct Options {
        std::filesystem::path dictionary_path;
        std::filesystem::path data_dir;
        std::filesystem::path recent_path;
        std::function<void()> on_wake;
        std::function<std::unique_ptr<UI::SymbolCatalog>()> catalog_factory;  // empty: built-in
    };

    explicit NativeSymbolPanel(Options options);
    ~NativeSymbolPanel();
    NativeSymbolPanel(const NativeSymbolPanel&) = delete;
    NativeSymbolPanel& operator=(const NativeSymbolPanel&) = delete;

    // Ignored for generation 0, a generation not above the last one opened, or an
    // alive flag that is null or false. A tab above 3 becomes 0.
    void open(std::uint64_t generation, SharedFlag alive, bool dark, std::int32_t x, std::int32_t y,
              double scale, std::uint32_t tab);
    void close();
    [[nodiscard]] const NativePanelFrame& view() const;
    [[nodiscard]] NativePanelAction handle_event(const NativePanelEvent& event);
    void poll();
    void on_commit_result(int outcome);

    [[nodiscard]] const Options& options() const;
    [[nodiscard]] std::uint32_t tab() const;

    // Test seams: panels built so far in this process, and a failure the next
    // constructor throws as std::runtime_error.
    [[nodiscard]] static int constructions();
    [[nodiscard]] static std::optional<Options> last_options();
    static void fail_next_construction(std::string what);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
