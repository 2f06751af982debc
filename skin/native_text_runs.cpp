/*
 * Shapes UTF-16 text into pango layouts, reports their size, and later draws them or finds cursor
 * positions by run number. Measuring appends a run, whose index is its number, converts the text
 * to UTF-8 with a table from UTF-16 units to byte offsets, and picks fonts for each stretch of
 * Latin or other text. Drawing and cursor lookups reuse the stored layout, and the offset table
 * translates the caller's UTF-16 positions into pango's byte indexes. Runs stay until the instance
 * is destroyed, so numbers remain valid.
 */
#include "skin/native_text_runs.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <exception>

#include "common/utf8.h"
#include "skin/native_skin_fonts.h"

namespace Tesselink::Linux {
namespace {

// Held as a double so that divisions keep the fraction: 1536 units are 1.5 pixels.
constexpr double kPangoUnits = PANGO_SCALE;

// Has no destructor that releases the layout, so moving runs when the vector grows leaves the
// reference count alone; Impl's destructor releases each layout once.
struct Run {
    PangoLayout* layout = nullptr;  // owned reference; null when none could be made
    std::string text;
    std::vector<std::uint32_t> offsets;  // one per UTF-16 unit, then the UTF-8 length
};

bool high_surrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool low_surrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Unpaired surrogates and U+0000 (which would end pango's text) become U+FFFD;
// both units of a pair share one offset.
void convert(std::u16string_view text, Run& run) {
    run.offsets.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto at = std::uint32_t(run.text.size());
        const char16_t u = text[i];
        if (high_surrogate(u) && i + 1 < text.size() && low_surrogate(text[i + 1])) {
            // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            const char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            Storage::append_utf8(run.text, c);
            run.offsets.push_back(at);
            // The text 'a', D83D, DE00 gets the offsets 0, 1, 1 and finally 5.
            run.offsets.push_back(at);
            ++i;
            continue;
        }
        const bool replaced = u == 0 || high_surrogate(u) || low_surrogate(u);
        Storage::append_utf8(run.text, replaced ? U'\uFFFD' : char32_t(u));
        run.offsets.push_back(at);
    }
    // The closing entry gives the end of the last stretch and the cursor position after the last
    // unit something to look up.
    run.offsets.push_back(std::uint32_t(run.text.size()));
}

std::string utf8_of(std::u16string_view text) {
    Run run;
    convert(text, run);
    // A member of a local is not moved implicitly on return, hence the explicit move.
    return std::move(run.text);
}

// Digits, spaces and ASCII punctuation count as Latin too, so a space between two Chinese
// characters forms a stretch of its own.
bool latin(char16_t u) {
    return u <= 0x036F || (u >= 0x1D00 && u <= 0x1EFF);
}

// One font-description attribute per maximal stretch of Latin or other units.
PangoAttrList* font_attributes(std::u16string_view text, const Run& run,
                               const NativeTextRuns::Style& style) {
    PangoAttrList* list = pango_attr_list_new();
    const std::string family = utf8_of(style.family);
    const std::string latin_family = utf8_of(style.latin_family);
    std::size_t start = 0;
    while (start < text.size()) {
        const bool is_latin = latin(text[start]);
        // Both halves of a surrogate pair lie outside the Latin ranges, so a stretch never ends
        // inside a pair.
        std::size_t end = start + 1;
        while (end < text.size() && latin(text[end]) == is_latin) ++end;
        // Without a Latin family only the family falls back; the Latin size still applies.
        const std::string& chosen = is_latin && !latin_family.empty() ? latin_family : family;
        PangoFontDescription* description = pango_font_description_new();
        pango_font_description_set_family(description, chosen.empty() ? "Sans" : chosen.c_str());
        // An absolute size is in device units, so pango does not scale it by the font resolution
        // as it would a point size.
        pango_font_description_set_absolute_size(
            description, double(is_latin ? style.latin_size : style.size) * kPangoUnits);
        pango_font_description_set_weight(description,
                                          style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        PangoAttribute* attribute = pango_attr_font_desc_new(description);
        // The attribute holds its own copy of the description.
        pango_font_description_free(description);
        // Pango counts in UTF-8 bytes and excludes the end index.
        attribute->start_index = run.offsets[start];
        attribute->end_index = run.offsets[end];
        // The list takes ownership of the attribute, so it is not destroyed here.
        pango_attr_list_insert(list, attribute);
        start = end;
    }
    return list;
}

}  // namespace

struct NativeTextRuns::Impl {
    cairo_t* measuring = nullptr;  // borrowed
    Styles styles;
    std::shared_ptr<NativeSkinFonts> fonts;
    bool unhinted = false;
    std::vector<Run> runs;

    ~Impl() {
        for (auto& run : runs) {
            if (run.layout != nullptr) g_object_unref(run.layout);
        }
    }

    // Returns an owned layout, or null when the fonts give no context. An exception from attach
    // becomes null as well, so that measuring reports an empty result.
    PangoLayout* new_layout() const {
        if (!fonts) return pango_cairo_create_layout(measuring);
        PangoContext* context = nullptr;
        try {
            context = fonts->attach(measuring);
        } catch (const std::exception&) {
            return nullptr;
        }
        if (context == nullptr) return nullptr;
        PangoLayout* layout = pango_layout_new(context);
        // The layout keeps its own reference to the context.
        g_object_unref(context);
        return layout;
    }

    // The pointer goes into the vector, so it must not be kept across a measure call, which may
    // move the runs.
    const Run* find(std::uint64_t run) const {
        if (run >= runs.size() || runs[run].layout == nullptr) return nullptr;
        return &runs[run];
    }
};

NativeTextRuns::NativeTextRuns(cairo_t* measuring, Styles styles,
                               std::shared_ptr<NativeSkinFonts> fonts, bool unhinted)
    : impl_(std::make_unique<Impl>()) {
    impl_->measuring = measuring;
    impl_->styles = std::move(styles);
    impl_->fonts = std::move(fonts);
    impl_->unhinted = unhinted;
}

NativeTextRuns::~NativeTextRuns() = default;

std::optional<UI::TextMetrics> NativeTextRuns::measure(std::u16string_view text) {
    return measure(text, 2);
}

std::optional<UI::TextMetrics> NativeTextRuns::measure(std::u16string_view text,
                                                       std::int32_t style) {
    // Appended before any check, so that run numbers stay in step with the calls even when one
    // fails. The reference holds because nothing else is appended during this call.
    Run& run = impl_->runs.emplace_back();
    convert(text, run);
    if (style < 0 || style > 8 || impl_->measuring == nullptr) return std::nullopt;
    run.layout = impl_->new_layout();
    if (run.layout == nullptr) return std::nullopt;
    if (impl_->unhinted) {
        pango_context_set_round_glyph_positions(pango_layout_get_context(run.layout), FALSE);
    }
    PangoAttrList* attributes = font_attributes(text, run, impl_->styles[std::size_t(style)]);
    pango_layout_set_attributes(run.layout, attributes);
    // The layout has taken its own reference to the list.
    pango_attr_list_unref(attributes);
    pango_layout_set_text(run.layout, run.text.data(), int(run.text.size()));
    // Line breaks in the text are then shown as glyphs instead of starting new paragraphs, which
    // keeps the run on one line.
    pango_layout_set_single_paragraph_mode(run.layout, TRUE);

    PangoRectangle logical{};
    // The logical rectangle is used, not the ink, so spaces and the full line height count.
    pango_layout_get_extents(run.layout, nullptr, &logical);
    UI::TextMetrics metrics;
    metrics.width = float(logical.width / kPangoUnits);
    metrics.advance = metrics.width;
    metrics.height = float(logical.height / kPangoUnits);
    metrics.baseline = float(pango_layout_get_baseline(run.layout) / kPangoUnits);
    return metrics;
}

std::optional<UI::TextMetrics> NativeTextRuns::measure(std::u16string_view text, std::int32_t style,
                                                       float /*width_hint*/) {
    // The hint has no effect, because a run is never wrapped.
    return measure(text, style);
}

std::optional<UI::TextMetrics> NativeTextRuns::measure(std::u16string_view text, std::int32_t style,
                                                       std::optional<float> width_hint) {
    if (width_hint) return measure(text, style, *width_hint);
    return measure(text, style);
}

std::optional<float> NativeTextRuns::caret_x(std::uint64_t /*run*/, std::int32_t /*offset*/) {
    return std::nullopt;
}

std::optional<float> NativeTextRuns::run_baseline(std::uint64_t /*run*/) {
    return std::nullopt;
}

bool NativeTextRuns::draw(cairo_t* cr, std::uint64_t run, double x, double y) const {
    const Run* found = impl_->find(run);
    if (found == nullptr || cr == nullptr) return false;
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, found->layout);
    return true;
}

std::optional<double> NativeTextRuns::cursor_x(std::uint64_t run, std::int32_t offset) const {
    const Run* found = impl_->find(run);
    if (found == nullptr) return std::nullopt;
    // The table has one entry more than the text has units, so the last valid offset is the text
    // length. With offsets 0, 1, 1, 5, a request for 9 is clamped to 3 and gives byte 5, while 2
    // gives byte 1, before the pair.
    const auto units = std::int64_t(found->offsets.size()) - 1;
    const auto unit = std::clamp<std::int64_t>(offset, 0, units);
    PangoRectangle strong{};
    pango_layout_get_cursor_pos(found->layout, int(found->offsets[std::size_t(unit)]), &strong,
                                nullptr);
    return strong.x / kPangoUnits;
}

std::size_t NativeTextRuns::run_count() const {
    return impl_->runs.size();
}

std::vector<std::uint32_t> NativeTextRuns::byte_offsets(std::uint64_t run) const {
    // Checks only the number, so a run that failed to get a layout still answers with its offsets.
    if (run >= impl_->runs.size()) return {};
    return impl_->runs[run].offsets;
}

std::vector<NativeTextRuns::FontSpan> NativeTextRuns::font_spans(std::uint64_t run) const {
    const Run* found = impl_->find(run);
    if (found == nullptr) return {};
    std::vector<FontSpan> spans;
    // The list belongs to the layout and is not released here.
    PangoAttrList* list = pango_layout_get_attributes(found->layout);
    if (list == nullptr) return spans;
    PangoAttrIterator* it = pango_attr_list_get_iterator(list);
    do {
        // Pango hands out copies, so each attribute and the list itself are freed below.
        GSList* attributes = pango_attr_iterator_get_attrs(it);
        for (GSList* item = attributes; item != nullptr; item = item->next) {
            auto* attribute = static_cast<PangoAttribute*>(item->data);
            if (attribute->klass->type == PANGO_ATTR_FONT_DESC) {
                const PangoFontDescription* d =
                    reinterpret_cast<PangoAttrFontDesc*>(attribute)->desc;
                // The family name is copied into the span before the attribute that owns it is
                // destroyed.
                FontSpan span{attribute->start_index, attribute->end_index,
                              pango_font_description_get_family(d),
                              pango_font_description_get_size(d),
                              int(pango_font_description_get_weight(d))};
                // The iterator can report one attribute in several neighbouring ranges; a span
                // equal to the previous one is therefore left out.
                if (spans.empty() || !(spans.back() == span)) spans.push_back(std::move(span));
            }
            pango_attribute_destroy(attribute);
        }
        g_slist_free(attributes);
    } while (pango_attr_iterator_next(it));
    pango_attr_iterator_destroy(it);
    return spans;
}

}  // namespace Tesselink::Linux
