/*
 * Measures the texts of a catalogue in four font faces and returns a table of widths.
 * symbol_metric_keys() lists the texts, measure_symbol_texts() picks out those the held table
 * lacks, and a Measurer lays out each one. A published table is not modified: new widths go into a
 * copy, so a reader may keep using the old one meanwhile.
 */
#include "panels/symbols/symbol_text_metrics.h"

#include <pango/pangocairo.h>

#include <utility>

namespace Tesselink::Linux {
namespace {

struct Face {
    double size;
    PangoWeight weight;
};
// The order must match SymbolTextMetrics::Face, whose values index the widths.
constexpr Face kFaces[4] = {
    {16, static_cast<PangoWeight>(400)},
    {13.6, static_cast<PangoWeight>(400)},
    {12.8, static_cast<PangoWeight>(500)},
    {13.6, static_cast<PangoWeight>(500)},
};

// The pango objects of one measuring pass, released on every path out.
class Measurer {
public:
    Measurer()
        : context_(pango_font_map_create_context(pango_cairo_font_map_get_default())),
          layout_(pango_layout_new(context_)),
          font_(pango_font_description_from_string("Sans")) {}
    ~Measurer() {
        pango_font_description_free(font_);
        g_object_unref(layout_);
        g_object_unref(context_);
    }
    Measurer(const Measurer&) = delete;
    Measurer& operator=(const Measurer&) = delete;

    SymbolTextMetrics::Widths measure(std::string_view text) {
        SymbolTextMetrics::Widths widths{};
        for (std::size_t i = 0; i < widths.size(); ++i) {
            // Pango takes sizes in its own units, so 13.6 px becomes 13.6 × 1024 = 13926.4. The
            // layout copies the description, which is why it has to be set again for each face.
            pango_font_description_set_absolute_size(font_, kFaces[i].size * PANGO_SCALE);
            pango_font_description_set_weight(font_, kFaces[i].weight);
            pango_layout_set_font_description(layout_, font_);
            // The length is passed because a string_view need not end in NUL.
            pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
            int width = 0;
            pango_layout_get_size(layout_, &width, nullptr);
            widths[i] = static_cast<double>(width) / PANGO_SCALE;
        }
        return widths;
    }

private:
    PangoContext* context_;
    PangoLayout* layout_;
    PangoFontDescription* font_;
};

}  // namespace

// The views point into tabs, which must outlive them unchanged. Repeated texts are listed
// repeatedly.
std::vector<std::string_view> symbol_metric_keys(const std::vector<UI::SymbolTab>& tabs) {
    std::vector<std::string_view> keys;
    for (const UI::SymbolTab& tab : tabs) {
        keys.push_back(tab.name);
        for (const UI::SymbolCategory& category : tab.categories) {
            keys.push_back(category.name);
            for (const UI::SymbolEntry& entry : category.entries) keys.push_back(entry.text);
        }
    }
    return keys;
}

std::shared_ptr<const SymbolTextMetrics> measure_symbol_texts(
    const std::vector<UI::SymbolTab>& tabs, std::shared_ptr<const SymbolTextMetrics> held) {
    const std::vector<std::string_view> keys = symbol_metric_keys(tabs);
    std::vector<std::string_view> missing;
    for (std::string_view key : keys) {
        if (!held || !held->find(key)) missing.push_back(key);
    }
    // Handing back the same table avoids the copy and creates no pango objects.
    if (held && missing.empty()) return held;

    auto table =
        held ? std::make_shared<SymbolTextMetrics>(*held) : std::make_shared<SymbolTextMetrics>();
    Measurer measurer;
    for (std::string_view key : missing) {
        // A text listed twice is measured once.
        if (table->widths.find(key) != table->widths.end()) continue;
        table->widths.emplace(std::string(key), measurer.measure(key));
    }
    return table;
}

}  // namespace Tesselink::Linux
