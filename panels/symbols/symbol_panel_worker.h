#pragma once

// The symbol panel's worker thread: it owns the catalogue, loads it, records and
// clears recent symbols and measures texts, one job at a time. The panel talks to it
// through two one-item slots; a newer request replaces one not yet claimed, a newer
// result one not yet taken.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "panels/symbols/symbol_catalog.h"
#include "panels/symbols/symbol_text_metrics.h"

namespace Tesselink::Linux {

enum class SymbolPanelJob : std::int32_t { kLoad = 0, kAddRecent = 1, kClearRecent = 2 };

struct SymbolPanelRequest {
    SymbolPanelJob kind = SymbolPanelJob::kLoad;
    std::uint64_t panel_generation = 0;
    std::uint64_t request_generation = 0;
    UI::SymbolEntry entry;  // empty for a load and a clear
};

struct SymbolPanelResult {
    SymbolPanelJob kind = SymbolPanelJob::kLoad;
    std::uint64_t panel_generation = 0;
    std::uint64_t request_generation = 0;
    UI::SymbolEntry entry;  // the request's
    bool ok = false;
    std::vector<UI::SymbolTab> tabs;  // a deep copy of the contents; empty when not filled
    std::string notice;
    std::shared_ptr<const SymbolTextMetrics> metrics;  // may be null
};

class SymbolPanelWorker {
public:
    using CatalogFactory = std::function<std::unique_ptr<UI::SymbolCatalog>()>;

    // `wake` is called on the worker thread after each result is posted, outside
    // the lock; what it throws is swallowed. `factory` makes the catalogue of each
    // load.
    SymbolPanelWorker(CatalogFactory factory, std::function<void()> wake);
    // Drops a pending request, waits for a job in progress and joins the thread.
    ~SymbolPanelWorker();
    SymbolPanelWorker(const SymbolPanelWorker&) = delete;
    SymbolPanelWorker& operator=(const SymbolPanelWorker&) = delete;

    // Main thread. Replaces a request the worker has not claimed yet.
    void post(SymbolPanelRequest request);
    // Main thread. The posted result, if any, taken out of its slot.
    [[nodiscard]] std::optional<SymbolPanelResult> take();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace Tesselink::Linux
