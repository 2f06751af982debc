#pragma once

// The symbol panel's state. Main thread only, apart from the worker, which owns its
// own state behind its slots.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "panels/symbols/native_symbol_panel.h"
#include "panels/symbols/symbol_panel_worker.h"
#include "panels/symbols/symbol_text_metrics.h"

namespace Tesselink::Linux {

// Where one shown entry sits in the grid.
struct SymbolCell {
    std::uint64_t row = 0;
    std::uint64_t column = 0;
    std::uint64_t span = 1;  // columns covered
};

struct NativeSymbolPanel::Impl {
    explicit Impl(Options options);

    // Operations (native_symbol_panel.cpp).
    void open(std::uint64_t stamp, SharedFlag target, bool dark, std::int32_t x, std::int32_t y,
              double scale, std::uint32_t tab);
    void close();
    bool poll();
    void on_commit_result(int outcome);
    void submit(SymbolPanelJob kind, UI::SymbolEntry entry);
    [[nodiscard]] bool is_open() const;

    // Events (symbol_panel_events.cpp).
    NativePanelAction handle_event(const NativePanelEvent& event);
    void act_on(std::int64_t id, double pointer_y, NativePanelAction& action);
    void move_selection(bool up);
    void open_menu(const NativePanelEvent& event);

    // The view (symbol_panel_view.cpp).
    void rebuild_view();
    // Recomputes `shown` and its grid unless the query, tab, category and contents
    // are those of the last time.
    void refresh_shown(const std::string& query);
    void place_cells();
    [[nodiscard]] const UI::SymbolTab* current_tab() const;
    [[nodiscard]] double row_height() const;

    Options options;
    NativePanelFrame view;
    std::vector<UI::SymbolTab> tabs;
    std::vector<UI::SymbolEntry> shown;
    std::shared_ptr<const SymbolTextMetrics> metrics;
    std::vector<SymbolCell> cells;
    std::uint64_t columns = 1;
    double cell_width = 0;
    double scroll = 0;
    double content_height = 0;
    UI::SymbolEntry pending_entry;
    std::string notice;
    double menu_x = 0;
    double menu_y = 0;
    bool menu_open = false;
    bool stay_on_top = false;
    std::uint64_t last_open_stamp = 0;
    std::uint64_t request_generation = 0;
    std::int32_t tab = 0;
    std::int32_t category = 0;
    std::uint64_t category_page = 0;
    std::int64_t selection = -1;
    bool catalog_ready = false;
    bool busy = false;
    bool awaiting_commit = false;
    bool commit_undetermined = false;
    bool confirm_clear = false;

    // What `shown` and `cells` were last computed from; `tabs_version` rises with each
    // new set of contents.
    struct ShownKey {
        std::uint64_t tabs_version = 0;
        bool ready = false;
        std::int32_t tab = -1;
        std::int32_t category = -1;
        std::string query;
        const SymbolTextMetrics* metrics = nullptr;
        bool operator==(const ShownKey&) const = default;
    };
    std::uint64_t tabs_version = 0;
    std::optional<ShownKey> shown_key;

    SymbolPanelWorker worker;
};

}  // namespace Tesselink::Linux
