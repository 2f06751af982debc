#pragma once

// Symbol panels for the tests: over the build's generated data or a small
// catalogue directory, with results awaited through the wake callback, a gate that
// holds the worker inside a job, and frames printed as text.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "panels/symbols/native_symbol_panel.h"
#include "panels/symbols/symbol_text_metrics.h"
#include "panels/symbols/tests/symbol_fixture.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux::SymbolPanelTesting {

namespace fs = std::filesystem;

// How long a test waits for the worker: a load of the built catalogue runs
// for many seconds under the sanitizers on a loaded machine.
inline const std::chrono::milliseconds kWorkerPatience =
    ::Tesselink::Testing::scaled_deadline(std::chrono::seconds(60));
using SymbolTesting::CatalogDir;

// Pins the test fonts; call before the first panel of a test is made.
void pin_fonts();

// The width pango gives a text in "Sans" at a pixel size and weight, measured
// here on its own so that the panel's worker is checked against it.
[[nodiscard]] double pango_width(const std::string& text, double size, int weight);

// The paths of the build's generated symbol data, with a recent file of the test.
[[nodiscard]] SymbolCatalogPaths built_paths(const fs::path& recent_file);

// Counts the worker's wake calls and lets the test wait for the next one.
class Waker {
public:
    [[nodiscard]] std::function<void()> callback();
    // Waits until more wakes arrived than were consumed; false on timeout.
    [[nodiscard]] bool wait(std::chrono::milliseconds timeout = kWorkerPatience);
    [[nodiscard]] int count() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        int wakes = 0;
        int consumed = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Holds the worker inside a job until released; every pass is counted.
class Gate {
public:
    void close();
    void release();
    // Lets exactly one held or coming job through a closed gate.
    void release_one();
    // Worker thread: blocks while the gate is closed.
    void pass();
    // Waits until a job is held at the gate; false on timeout.
    [[nodiscard]] bool wait_for_waiter(std::chrono::milliseconds timeout = kWorkerPatience);
    [[nodiscard]] int passes() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int permits_ = 0;
    int waiting_ = 0;
    int passes_ = 0;
};

// Counts of catalogues made and destroyed by a gated factory.
struct CatalogCounts {
    std::atomic<int> made{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> loads_finished{0};
};

// A factory of real catalogues over `paths` whose load, add_recent and clear_recent
// first pass the gate.
[[nodiscard]] std::function<std::unique_ptr<UI::SymbolCatalog>()> gated_factory(
    SymbolCatalogPaths paths, std::shared_ptr<Gate> gate, std::shared_ptr<CatalogCounts> counts);

// One panel and the events a user makes on its current view.
class PanelHarness {
public:
    explicit PanelHarness(SymbolCatalogPaths paths,
                          std::function<std::unique_ptr<UI::SymbolCatalog>()> factory = {});

    // Opens with a fresh live target (tab as the models would not: any value).
    void open(std::uint64_t stamp, std::uint32_t tab = 0);
    // Opens and waits for the load to be applied; false when it was not.
    [[nodiscard]] bool open_ready(std::uint64_t stamp, std::uint32_t tab = 0);
    // Waits for the worker's next result and polls it; poll's answer, false on timeout.
    [[nodiscard]] bool await();

    [[nodiscard]] const NativePanelFrame& view() const { return panel->view(); }
    [[nodiscard]] const PanelItem* item(std::int64_t id) const;
    [[nodiscard]] std::vector<std::string> cell_texts() const;

    NativePanelAction send(NativePanelEvent event);
    NativePanelAction press(std::int64_t id, double x = 0, double y = 0);
    NativePanelAction key(std::uint32_t keysym, bool down = true);
    NativePanelAction type(std::string text);
    NativePanelAction wheel(double x, double y, std::int32_t delta);
    NativePanelAction secondary(double x, double y, std::uint64_t value = 0);
    NativePanelAction dismiss();

    SymbolCatalogPaths paths;
    Waker waker;
    SharedFlag alive = make_shared_flag(true);
    std::unique_ptr<NativeSymbolPanel> panel;
};

// The items of a frame, one line each: id, kind, text, rectangle, then the words
// "disabled", "selected" and "top" where they apply.
[[nodiscard]] std::string items_text(const NativePanelFrame& frame);
// The drawings of a frame, one line each: kind, rectangle, colour, then the radius,
// the stroke colour, the text, the icon name and "under" for drawings below the
// items where they apply.
[[nodiscard]] std::string commands_text(const NativePanelFrame& frame);
[[nodiscard]] std::string rect_text(const PanelRect& rect);

// Whether every text of the frame is valid UTF-8 within the port's limits.
[[nodiscard]] bool frame_texts_valid(const NativePanelFrame& frame);

}  // namespace Tesselink::Linux::SymbolPanelTesting
