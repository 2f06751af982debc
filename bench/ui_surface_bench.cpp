// Menu and panel surfaces, drawn again on every pointer move: render_menu of a
// 16-entry menu with a 10-row submenu and a preview, and render_panel_surface of a
// 56-button 740 × 288 keyboard-like frame, both at scale 2. Beside each, in the
// same iterations, the anchor: one ARGB32 surface of the same size with one filled
// rectangle and one pango layout of the same texts shaped and drawn. The counters
// give the anchor's milliseconds and the ratio of the two.
//
// Then panels holding long texts, redrawn on every pointer move as well (goal: 8 ms
// each at scale 2): the clipboard editor with 262,143 bytes in its text box, one
// item of 65,536 bytes without a space, and 512 items of 64 KiB each. They are
// redrawn as the backends redraw a frame they hold: its texts checked once, then
// render_checked_panel_surface. Their anchor is the same of a screenful of text.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "skin/tests/support/pinned_fonts.h"
#include "ui/port/menu_renderer.h"
#include "ui/port/native_menu_frame.h"
#include "ui/port/panel_renderer.h"

namespace {

using namespace Tesselink;

const bool kFontsPinned = !Skin::Fixtures::pin_test_fonts().empty();

void anchor(int width, int height, double scale, const std::string& text, double size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    cairo_rectangle(cr, 1, 1, width / scale - 2, height / scale - 2);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_width(layout, int(width / scale * PANGO_SCALE));
    pango_layout_set_text(layout, text.data(), int(text.size()));
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_move_to(cr, 15, 7);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_surface_flush(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Times `render` and the anchor of the same size and texts in each iteration.
template <typename Render>
void compare(benchmark::State& state, Render render, double scale, const std::string& text,
             double size) {
    if (!kFontsPinned) std::abort();
    double render_seconds = 0;
    double anchor_seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<UI::SurfaceImage> image = render();
        const auto rendered = std::chrono::steady_clock::now();
        if (!image) std::abort();
        anchor(image->width, image->height, scale, text, size);
        const auto anchored = std::chrono::steady_clock::now();
        const double render_time = std::chrono::duration<double>(rendered - start).count();
        render_seconds += render_time;
        anchor_seconds += std::chrono::duration<double>(anchored - rendered).count();
        state.SetIterationTime(render_time);
    }
    const auto iterations = double(state.iterations());
    state.counters["anchor_ms"] = anchor_seconds / iterations * 1e3;
    state.counters["ratio"] = render_seconds / anchor_seconds;
}

void BM_RenderMenu(benchmark::State& state) {
    const double scale = 2;
    Linux::NativeMenuFrame frame;
    std::string text;
    auto picture = std::make_shared<UI::MenuPreview>();
    picture->width = 520;
    picture->height = 312;
    picture->pixels.assign(std::size_t(520) * 312 * 4, 0xC0);
    const std::shared_ptr<const UI::MenuPreview> shared = picture;
    std::uint64_t command = 0;
    for (int i = 0; i < 16; ++i) {
        UI::MenuItem entry;
        entry.label = L"菜单项 Entry " + std::to_wstring(i);
        entry.command = ++command;
        text += "菜单项 Entry " + std::to_string(i) + "\n";
        frame.shortcut_hints.push_back(i % 4 == 0 ? u"Ctrl+Shift+F" : u"");
        frame.request.items.push_back(std::move(entry));
    }
    for (int k = 0; k < 10; ++k) {
        UI::MenuItem child;
        child.label = L"皮肤 Skin " + std::to_wstring(k);
        child.command = ++command;
        child.preview = [shared] { return shared; };
        text += "皮肤 Skin " + std::to_string(k) + "\n";
        frame.request.items[2].children.push_back(std::move(child));
    }
    UI::MenuScroll menu;
    menu.configure({0, 0, 3840, 2160}, {100, 100, 404, (16 * 32 + 14) * 2}, scale);
    menu.hovered = 2;
    menu.open_submenu = 2;
    menu.submenu_hovered = 3;
    // The preview is already built, so no job runs inside the timing.
    menu.preview_state.wanted = frame.request.items[2].children[3].command;
    menu.preview_state.result = shared;
    compare(
        state,
        [&] {
            auto image = UI::render_menu(menu, frame, frame.shortcut_hints);
            if (!menu.has_shown_preview) std::abort();
            return image;
        },
        scale, text, 13);
}

void BM_RenderPanelSurface(benchmark::State& state) {
    Linux::NativePanelFrame frame;
    frame.custom_layout = true;
    frame.width = 740;
    frame.height = 288;
    frame.scale = 2;
    std::string text;
    const char* keys = "`1234567890-=\\qwertyuiop[]asdfghjkl;'zxcvbnm,./";
    for (int i = 0; i < 56; ++i) {
        Linux::PanelItem key;
        key.id = i + 1;
        key.kind = i % 14 == 13 ? 11 : 0;
        key.rect = {8 + (i % 14) * 52.0, 16 + (i / 14) * 66.0, 48, 60};
        key.radius = 6;
        key.font_size = 18;
        key.text = i < 47 ? std::string(1, keys[i]) : "Shift";
        key.detail = i % 3 == 0 ? "符" : "";
        key.alignment = 1;
        text += key.text + " " + key.detail + " ";
        frame.items.push_back(std::move(key));
    }
    compare(
        state, [&] { return UI::render_panel_surface(frame, 5, 0); }, frame.scale, text, 18);
}

// Mixed text of CJK, words and digits in one paragraph (pango shapes a whole
// paragraph before it breaks lines), `bytes` long at most.
std::string long_text(std::size_t bytes) {
    const std::string pieces[] = {"中文剪贴板内容", " clipboard words ", "1234567890"};
    std::string text;
    for (std::size_t i = 0;; ++i) {
        const std::string& piece = pieces[i % 3];
        if (text.size() + piece.size() > bytes) return text;
        text += piece;
    }
}

// The first `bytes` at most of `text`, cut where a character starts.
std::string screenful(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

// A frame held by a backend: checked once, drawn again on every pointer move.
auto held_frame_render(const Linux::NativePanelFrame& frame) {
    if (!UI::panel_texts_valid(frame)) std::abort();
    return [&frame] { return UI::render_checked_panel_surface(frame, 0, 0); };
}

void BM_RenderClipboardEditorLongText(benchmark::State& state) {
    Linux::NativePanelFrame frame;
    frame.kind = Linux::PanelKind::kClipboard;
    frame.custom_layout = true;
    frame.width = 480;
    frame.height = 450;
    frame.scale = 2;
    frame.show_input_box = true;
    frame.input_field = true;
    frame.input_multiline = true;
    frame.input_rect = Linux::PanelRect{14, 52, 452, 300};
    frame.input_text = long_text(Linux::NativePanelFrame::kMaxLongInputText - 1);
    compare(state, held_frame_render(frame), frame.scale, screenful(frame.input_text, 4096), 14);
}

void BM_RenderPanelItemOfOneLongWord(benchmark::State& state) {
    Linux::NativePanelFrame frame;
    frame.custom_layout = true;
    frame.width = 480;
    frame.height = 300;
    frame.scale = 2;
    Linux::PanelItem item;
    item.id = 1;
    item.rect = {10, 10, 460, 280};
    item.font_size = 14;
    item.multiline = true;
    item.text = std::string(65536, 'w');
    frame.items.push_back(item);
    compare(state, held_frame_render(frame), frame.scale, item.text.substr(0, 4096), 14);
}

void BM_RenderPanelOf512LongItems(benchmark::State& state) {
    Linux::NativePanelFrame frame;
    frame.custom_layout = true;
    frame.width = 740;
    frame.height = 520;
    frame.scale = 2;
    const std::string text = long_text(65536);
    for (int i = 0; i < 512; ++i) {
        Linux::PanelItem item;
        item.id = i + 1;
        item.rect = {4 + (i % 16) * 46.0, 4 + (i / 16) * 16.0, 44, 15};
        item.font_size = 12;
        item.text = text;
        item.multiline = i % 2 == 0;
        frame.items.push_back(std::move(item));
    }
    compare(state, held_frame_render(frame), frame.scale, screenful(text, 4096), 12);
}

BENCHMARK(BM_RenderMenu)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RenderPanelSurface)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RenderClipboardEditorLongText)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RenderPanelItemOfOneLongWord)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RenderPanelOf512LongItems)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12)
    ->Repetitions(2)
    ->ReportAggregatesOnly(true);

}  // namespace
