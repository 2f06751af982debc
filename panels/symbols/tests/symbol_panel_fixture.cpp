/*
 * Surrounds a symbol panel with what a test needs to drive it in a fixed order although its work
 * runs on another thread. PanelHarness hands the panel a Waker callback and turns calls such as
 * press() or key() into events on the current view; await() blocks for one wake, then polls the
 * panel to apply the result. A catalogue from gated_factory() stops at a Gate, so a test can close
 * the gate, start a job, wait until it is held, look at the panel and release it. Fonts are pinned
 * during static initialisation, and frames can be printed as text for comparison.
 */
#include "panels/symbols/tests/symbol_panel_fixture.h"

#include <pango/pangocairo.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>

#include "common/dictionary_catalogue.h"
#include "skin/tests/support/pinned_fonts.h"
#include "ui/port/panel_text.h"

namespace Tesselink::Linux::SymbolPanelTesting {

namespace {

// The skin tests' pinned fonts and Debian's colour emoji font, which the emoji tab
// and emoji search results show: without it they are boxes of hex digits.
const std::filesystem::path& pin_fonts_with_emoji() {
    // The static initialiser runs once per process, so repeated calls return the same path without
    // writing the file again.
    static const std::filesystem::path file = [] {
        const std::filesystem::path skin = Skin::Fixtures::pin_test_fonts();
        const std::filesystem::path conf = skin.parent_path() / "symbols-fonts.conf";
        // Side by side test processes: each writes its own copy and renames it over.
        const std::filesystem::path own = conf.string() + "." + std::to_string(::getpid());
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before it is renamed.
        std::ofstream(own) << "<?xml version=\"1.0\"?>\n"
                              "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                              "<fontconfig>\n"
                              "  <include ignore_missing=\"no\">"
                           << skin.string()
                           << "</include>\n"
                              "  <dir>/usr/share/fonts/truetype/noto</dir>\n"
                              // The emoji are bitmaps: scaled to the size asked for.
                              "  <include ignore_missing=\"no\">"
                              "/etc/fonts/conf.d/10-scale-bitmap-fonts.conf</include>\n"
                              "</fontconfig>\n";
        std::error_code ignored;
        // Both names are in one directory, so the rename swaps the file in one step and a parallel
        // process reads either the old or the new one, never half of it.
        std::filesystem::rename(own, conf, ignored);
        ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
        return conf;
    }();
    return file;
}

}  // namespace

void pin_fonts() {
    (void)pin_fonts_with_emoji();
}

double pango_width(const std::string& text, double size, int weight) {
    // The default map belongs to pango and is not released here, unlike the context, the layout
    // and the description.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    // An absolute size is in pixels, so the result does not depend on a screen resolution as a
    // point size would.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    int width = 0;
    pango_layout_get_size(layout, &width, nullptr);
    pango_font_description_free(font);
    g_object_unref(layout);
    g_object_unref(context);
    // Pango measures in units of 1/1024 pixel: 20480 becomes 20.0.
    return static_cast<double>(width) / PANGO_SCALE;
}

// The recent file alone comes from the caller, which keeps a test's records apart from the build's
// data.
SymbolCatalogPaths built_paths(const fs::path& recent_file) {
    const fs::path build(SymbolTesting::build_dir());
    return {build / "dict" / Dictionaries::kSymbolFile, build / "data" / "symbol", recent_file};
}

std::function<void()> Waker::callback() {
    // Captures the shared state instead of the Waker, so a late wake from the worker is valid even
    // after the Waker is gone.
    return [state = state_] {
        {
            std::lock_guard lock(state->mutex);
            ++state->wakes;
        }
        state->changed.notify_all();
    };
}

// Counting keeps early wakes: with two wakes and none consumed, two calls return at once and a
// third blocks. Each success consumes one wake, a timeout none.
bool Waker::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, timeout,
                                  [&] { return state_->wakes > state_->consumed; })) {
        return false;
    }
    ++state_->consumed;
    return true;
}

int Waker::count() const {
    std::lock_guard lock(state_->mutex);
    return state_->wakes;
}

// Affects jobs that reach pass() from now on. Permits are not reset, so one left over from
// release_one() still lets a job through the closed gate.
void Gate::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void Gate::release() {
    {
        std::lock_guard lock(mutex_);
        closed_ = false;
    }
    changed_.notify_all();
}

void Gate::release_one() {
    {
        std::lock_guard lock(mutex_);
        ++permits_;
    }
    // The worker and a test in wait_for_waiter() share this condition variable; waking just one
    // thread could pick the wrong one.
    changed_.notify_all();
}

void Gate::pass() {
    std::unique_lock lock(mutex_);
    // Announced before blocking, so that wait_for_waiter() learns of the held job.
    ++waiting_;
    changed_.notify_all();
    // There is no timeout, so a test that closes the gate has to release it for a held job to end.
    changed_.wait(lock, [&] { return !closed_ || permits_ > 0; });
    // Still closed here means that a permit let this job in, so it is spent. An open gate leaves
    // the permits alone.
    if (closed_) --permits_;
    --waiting_;
    ++passes_;
}

// Sees only jobs that are really held: with an open gate pass() raises and lowers the count under
// one lock. Close the gate before starting the job.
bool Gate::wait_for_waiter(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return waiting_ > 0; });
}

int Gate::passes() const {
    std::lock_guard lock(mutex_);
    return passes_;
}

namespace {

// Wraps a real catalogue and stops at the gate before the calls that do the work. contents() is
// not gated, so reading it never blocks.
class GatedCatalog final : public UI::SymbolCatalog {
public:
    GatedCatalog(SymbolCatalogPaths paths, std::shared_ptr<Gate> gate,
                 std::shared_ptr<CatalogCounts> counts)
        : inner_(make_symbol_catalog(std::move(paths))),
          gate_(std::move(gate)),
          counts_(std::move(counts)) {
        ++counts_->made;
    }
    // Counted before inner_ is destroyed, since members go after the destructor body.
    ~GatedCatalog() override { ++counts_->destroyed; }

    bool load() override {
        gate_->pass();
        const bool ok = inner_->load();
        // Counts failed loads too, but not one still held at the gate.
        ++counts_->loads_finished;
        return ok;
    }
    const std::vector<UI::SymbolTab>& contents() const override { return inner_->contents(); }
    bool add_recent(const UI::SymbolEntry& entry) override {
        gate_->pass();
        return inner_->add_recent(entry);
    }
    bool clear_recent() override {
        gate_->pass();
        return inner_->clear_recent();
    }

private:
    std::unique_ptr<UI::SymbolCatalog> inner_;
    std::shared_ptr<Gate> gate_;
    std::shared_ptr<CatalogCounts> counts_;
};

}  // namespace

std::function<std::unique_ptr<UI::SymbolCatalog>()> gated_factory(
    SymbolCatalogPaths paths, std::shared_ptr<Gate> gate, std::shared_ptr<CatalogCounts> counts) {
    // Captures by value, so the factory can be called repeatedly; its catalogues share one gate
    // and one set of counts.
    return [=]() -> std::unique_ptr<UI::SymbolCatalog> {
        return std::make_unique<GatedCatalog>(paths, gate, counts);
    };
}

PanelHarness::PanelHarness(SymbolCatalogPaths catalog_paths,
                           std::function<std::unique_ptr<UI::SymbolCatalog>()> factory)
    : paths(std::move(catalog_paths)) {
    pin_fonts();
    // Reads the member `paths`, because the constructor's argument has already been moved from.
    NativeSymbolPanel::Options options;
    options.dictionary_path = paths.dictionary_file;
    options.data_dir = paths.data_directory;
    options.recent_path = paths.recent_file;
    options.on_wake = waker.callback();
    options.catalog_factory = std::move(factory);
    panel = std::make_unique<NativeSymbolPanel>(std::move(options));
}

void PanelHarness::open(std::uint64_t stamp, std::uint32_t tab) {
    // A new flag for each open, so clearing `alive` touches the latest target and not an earlier
    // one.
    alive = make_shared_flag(true);
    panel->open(stamp, alive, false, 0, 0, 1.0, tab);
}

bool PanelHarness::open_ready(std::uint64_t stamp, std::uint32_t tab) {
    open(stamp, tab);
    // The order matters: the view is judged only after the poll has applied the result. Just one
    // wake is awaited.
    return await() && !panel->is_busy() && view().items.size() > 5;
}

bool PanelHarness::await() {
    return waker.wait() && panel->poll();
}

// Points into the current frame, so look the item up again after an event or a poll. Null when the
// id is not shown.
const PanelItem* PanelHarness::item(std::int64_t id) const {
    for (const PanelItem& item : view().items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

std::vector<std::string> PanelHarness::cell_texts() const {
    std::vector<std::string> texts;
    for (const PanelItem& item : view().items) {
        if (item.kind == 5) texts.push_back(item.text);
    }
    return texts;
}

// Stamps the event with the current generation and revision, overwriting what the caller set. To
// try a stale event, call the panel's handle_event() directly.
NativePanelAction PanelHarness::send(NativePanelEvent event) {
    event.panel_generation = view().panel_generation;
    event.panel_revision = view().panel_revision;
    return panel->handle_event(event);
}

NativePanelAction PanelHarness::press(std::int64_t id, double x, double y) {
    NativePanelEvent event;
    event.kind = NativePanelEvent::kItemActivated;
    event.value = static_cast<std::uint64_t>(id);
    event.x = x;
    event.y = y;
    return send(event);
}

NativePanelAction PanelHarness::key(std::uint32_t keysym, bool down) {
    NativePanelEvent event;
    event.kind = NativePanelEvent::kKey;
    event.keysym = keysym;
    event.down = down;
    return send(event);
}

NativePanelAction PanelHarness::type(std::string text) {
    NativePanelEvent event;
    event.kind = NativePanelEvent::kTextChanged;
    event.text = std::move(text);
    return send(event);
}

NativePanelAction PanelHarness::wheel(double x, double y, std::int32_t delta) {
    NativePanelEvent event;
    event.kind = NativePanelEvent::kScroll;
    event.x = x;
    event.y = y;
    event.delta = delta;
    return send(event);
}

NativePanelAction PanelHarness::secondary(double x, double y, std::uint64_t value) {
    NativePanelEvent event;
    event.kind = NativePanelEvent::kSecondaryPress;
    event.x = x;
    event.y = y;
    event.value = value;
    event.button = 3;
    return send(event);
}

NativePanelAction PanelHarness::dismiss() {
    NativePanelEvent event;
    event.kind = NativePanelEvent::kCloseRequest;
    return send(event);
}

std::string rect_text(const PanelRect& rect) {
    std::ostringstream out;
    // Six significant digits, without trailing zeros: 12.3456789 prints as 12.3457 and 40.0 as 40,
    // so tiny rounding differences do not change the text.
    out << std::setprecision(6) << rect.x << ' ' << rect.y << ' ' << rect.width << ' '
        << rect.height;
    return out.str();
}

std::string items_text(const NativePanelFrame& frame) {
    std::ostringstream out;
    for (const PanelItem& item : frame.items) {
        out << item.id << " k" << item.kind << " \"" << item.text << "\" " << rect_text(item.rect);
        if (!item.enabled) out << " disabled";
        if (item.selected) out << " selected";
        if (item.top_layer) out << " top";
        out << '\n';
    }
    return out.str();
}

std::string commands_text(const NativePanelFrame& frame) {
    std::ostringstream out;
    for (const PanelDrawCommand& command : frame.commands) {
        // The colour is padded to eight hex digits, 0xFF00 giving 0000ff00. Base and fill stay set
        // on a stream, so both are put back for the numbers that follow.
        out << 'k' << command.kind << ' ' << rect_text(command.rect) << ' ' << std::hex
            << std::setw(8) << std::setfill('0') << command.colour << std::dec << std::setfill(' ');
        if (command.radius != 0) out << " r" << command.radius;
        // Not padded, unlike the fill colour: 0xFF00 prints as ff00.
        if (command.stroke_colour)
            out << " stroke " << std::hex << *command.stroke_colour << std::dec;
        if (!command.text.empty()) out << " \"" << command.text << '"';
        if (!command.icon.empty()) out << ' ' << command.icon;
        if (!command.overlay) out << " under";
        out << '\n';
    }
    return out.str();
}

bool frame_texts_valid(const NativePanelFrame& frame) {
    auto ok = [](const std::string& text) { return UI::is_valid_utf8(text); };
    // The input text is measured in bytes against the frame's own limit, and a frame may hold up
    // to 512 items.
    if (!ok(frame.title) || !ok(frame.footer) || !ok(frame.input_placeholder) ||
        !ok(frame.input_icon) || frame.input_text.size() > frame.input_text_limit() ||
        !ok(frame.input_text) || frame.items.size() > 512) {
        return false;
    }
    for (const PanelItem& item : frame.items) {
        if (!ok(item.text) || !ok(item.tooltip) || !ok(item.detail) || !ok(item.icon)) return false;
    }
    for (const PanelDrawCommand& command : frame.commands) {
        if (!ok(command.text) || !ok(command.icon)) return false;
    }
    return true;
}

}  // namespace Tesselink::Linux::SymbolPanelTesting

// The binary's LeakSanitizer suppression for fontconfig comes with the panel
// pictures' surface probe, linked into the same binary.

namespace {
// Pinned before any test runs: fontconfig reads its configuration once.
const bool kFontsPinned = (Tesselink::Linux::SymbolPanelTesting::pin_fonts(), true);
}  // namespace
