/*
 * Turns a stream of 32-bit numbers into one complete set of layout inputs. Each choice takes its
 * number from the stream in a fixed order, so equal streams give equal inputs, and a draw added,
 * removed or moved changes what the later numbers mean. The frame comes first, as several of its
 * lists are sized from the candidate count; the style follows, then an optional metrics block that
 * the style points to, and last the image sizes, scale and measurer settings.
 */
#include "skin/tests/support/layout_input_generator.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace Tesselink::UI::Testing {

namespace {

class Draw {
public:
    // Keeps only a reference, so the function must outlive this object; the helpers below hold no
    // other state.
    explicit Draw(const std::function<std::uint32_t()>& next) : next_(next) {}

    std::uint32_t any() { return next_(); }
    // True about once in `in` numbers: chance(2) is an even split. `in` must not be 0, as it is
    // the divisor.
    bool chance(std::uint32_t in) { return any() % in == 0; }
    // Both ends can come out, and low must not exceed high. The span needs 64 bits: for the whole
    // int32 range it is 2^32, which in 32 bits would wrap to 0 and make the modulo divide by zero.
    std::int32_t between(std::int32_t low, std::int32_t high) {
        const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low) + 1;
        return static_cast<std::int32_t>(low + static_cast<std::int64_t>(any() % span));
    }
    // From 0 to high, both included, so a list or text sized by it can be empty.
    std::size_t count(std::size_t high) { return any() % (high + 1); }
    // The list must not be empty. Repeating a value raises its odds: {3, 3, 4, 1} gives 3 in half
    // of the draws.
    template <typename T>
    T one_of(std::initializer_list<T> values) {
        return *(values.begin() + any() % values.size());
    }
    // Usually inside [low, high], often on or just past an edge, sometimes wild.
    float real(float low, float high) {
        constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
        constexpr float kInfinity = std::numeric_limits<float>::infinity();
        // One number picks the case: about 1 in 48 lands on or next to an edge, 1 in 48 is not
        // finite or is huge, and the rest stay in range.
        switch (any() % 48) {
            case 0:
                return one_of(
                    {low, high, std::nextafter(low, -kInfinity), std::nextafter(high, kInfinity)});
            case 1:
                return one_of({kNaN, kInfinity, -kInfinity, -1e30f, 1e30f});
            default:
                // Moves in thousandths of the range with both ends reachable: real(0.5f, 4) with a
                // remainder of 500 gives 0.5 + 3.5 * 0.5 = 2.25.
                return low + (high - low) * static_cast<float>(any() % 1001) / 1000.0f;
        }
    }
    // Same odds as real(). The bounds must stay clear of the int32 limits, since low - 1 and high
    // + 1 are computed as signed values.
    std::int32_t integer(std::int32_t low, std::int32_t high) {
        switch (any() % 48) {
            case 0:
                return one_of({low, high, low - 1, high + 1});
            case 1:
                return static_cast<std::int32_t>(any());
            default:
                return between(low, high);
        }
    }
    std::u16string text(std::size_t typical) {
        // Includes unpaired surrogates (0xD83D, 0xDE00, 0xDC00) and a NUL, so a text may be
        // ill-formed UTF-16 or hold a zero before its end.
        static constexpr char16_t kUnits[] = {u'a', u'Z',      u'1',   u'字',  u'词',  u'(', u')',
                                              u' ', u'\u2026', 0xD83D, 0xDE00, 0xDC00, u'\0'};
        std::size_t length = count(typical);
        // About one text in 40 drops the typical length for a long one, with 64 and 512 each
        // paired with the length just above.
        if (chance(40)) length = one_of<std::size_t>({64, 65, 512, 513, 700});
        std::u16string text;
        text.reserve(length);
        for (std::size_t i = 0; i < length; ++i) {
            // The emoji takes two units, so it needs room for both, and the extra ++i counts the
            // second. With length 3 it fits at index 1 but not at index 2, which keeps the text
            // exactly `length` units long.
            if (chance(3) && i + 1 < length) {
                text += u"\U0001F600";
                ++i;
                continue;
            }
            text.push_back(kUnits[any() % std::size(kUnits)]);
        }
        return text;
    }
    std::vector<std::u16string> texts(std::size_t high, std::size_t typical) {
        std::vector<std::u16string> list(count(high));
        for (auto& text : list) text = this->text(typical);
        return list;
    }

private:
    const std::function<std::uint32_t()>& next_;
};

// The values 5, 6, 7, -1 and -2 are the keys that make_layout_inputs may give a size, so a drawn
// key can be present in `images` or absent from it.
std::int32_t image_key(Draw& draw) {
    return draw.one_of({0, 5, 6, 7, -1, -2, kCloudGlyphImage});
}

// The has_ flags are drawn apart from the values beside them, so a cleared flag can stand next to
// filled margins and a set one next to negative margins.
void fill_block(Draw& draw, CandidateItemImages& block) {
    // Braces evaluate the four draws from left to right; as plain function arguments their order
    // would be left to the compiler.
    auto edges = [&draw] {
        return Edges{draw.integer(-10, 40), draw.integer(-10, 40), draw.integer(-10, 40),
                     draw.integer(-10, 40)};
    };
    block.background_slices = edges();
    block.background_width = draw.integer(0, 400);
    block.has_background = draw.chance(2);
    block.background_mode_flag = draw.chance(2);
    block.background_margins = edges();
    block.composition_margins = edges();
    block.has_composition_margins = draw.chance(2);
    block.candidate_margins = edges();
    block.has_candidate_margins = draw.chance(2);
    block.wide_minimum = draw.chance(2);
    auto& elements = block.element_images;
    for (std::size_t i = draw.count(3); i > 0; --i) {
        elements.items.push_back({draw.integer(0, 8), draw.integer(-50, 250),
                                  draw.integer(-50, 250), draw.integer(0, 40), draw.integer(0, 40),
                                  image_key(draw), draw.integer(0, 9)});
    }
    for (auto* arrow : {&elements.slot_0, &elements.slot_1}) {
        *arrow = {draw.integer(0, 8),  draw.integer(-20, 200), draw.integer(-20, 200),
                  draw.integer(0, 30), draw.integer(0, 30),    image_key(draw),
                  image_key(draw),     image_key(draw),        draw.any(),
                  draw.chance(2),      draw.integer(0, 9),     draw.chance(2)};
    }
    elements.has_sliced = draw.chance(2);
    elements.sliced.image_id = image_key(draw);
    elements.sliced.colour = draw.any();
    elements.sliced.margin_left = draw.integer(-10, 40);
    elements.sliced.margin_top = draw.integer(-10, 40);
    elements.sliced.margin_right = draw.integer(-10, 40);
    elements.sliced.margin_bottom = draw.integer(-10, 40);
    elements.sliced.enabled = draw.chance(2);
    if (draw.chance(12)) block.split = Linux::make_split_layout_skin();
    if (draw.chance(6)) block.image_layout.emplace();
}

}  // namespace

LayoutInputs make_layout_inputs(const std::function<std::uint32_t()>& next) {
    Draw draw(next);
    LayoutInputs in;
    CandidateFrame& f = in.frame;
    f.preedit = draw.text(12);
    // One frame in eight may hold up to 46 candidates instead of 12; either way the list can be
    // empty.
    f.candidates = draw.texts(draw.chance(8) ? 46 : 12, 6);
    f.caret = draw.integer(0, 20);
    f.first_index = draw.integer(0, 100);
    // Drawn without regard to the candidate count, so it can point past the end of the list.
    f.highlighted = draw.integer(0, 12);
    f.has_previous_page = draw.chance(2);
    f.has_next_page = draw.chance(2);
    f.mode_hint = draw.chance(2) ? draw.text(8) : u"";
    f.hint_clickable = draw.chance(2);
    if (draw.chance(3)) {
        // Either a list whose length has nothing to do with the candidates, or exactly one label
        // for each of them.
        f.labels = draw.chance(2) ? draw.texts(13, 4)
                                  : std::vector<std::u16string>(f.candidates.size(), u"a.");
    }
    f.help_lines =
        draw.chance(3) ? draw.texts(draw.chance(10) ? 33 : 4, 20) : std::vector<std::u16string>{};
    for (std::size_t i = draw.chance(2) ? draw.count(draw.chance(10) ? 9 : 5) : 0; i > 0; --i) {
        f.tags.push_back({draw.text(4), draw.one_of({3, 3, 4, 1}), draw.integer(32, 126)});
    }
    f.stroke_mode = draw.chance(3);
    // Read only after the candidates are set. Comments, annotations and icons take any length from
    // 0 to n, and at times up to n + 1: with five candidates, 0 to 5 or 0 to 6.
    const std::size_t n = f.candidates.size();
    if (draw.chance(2)) f.comments = draw.texts(n + (draw.chance(10) ? 1 : 0), 3);
    if (draw.chance(2)) f.annotations = draw.texts(n + (draw.chance(10) ? 1 : 0), 80);
    if (draw.chance(2)) {
        f.icons.resize(draw.count(n + (draw.chance(10) ? 1 : 0)));
        for (auto& icon : f.icons) {
            icon = {image_key(draw), draw.one_of({0, 0, 5, 8}), draw.real(0, 600),
                    draw.real(0, 600)};
        }
    }
    if (draw.chance(2)) {
        // Unlike the lists above, never shorter than the candidates: n flags, or n + 1 in a
        // quarter of these draws.
        f.cloud_flags.resize(draw.chance(4) ? n + 1 : n);
        for (std::size_t i = 0; i < f.cloud_flags.size(); ++i) f.cloud_flags[i] = draw.chance(2);
    }

    CandidateLayoutStyle& s = in.style;
    s.text_size = draw.integer(8, 96);
    s.secondary_size = draw.integer(0, 64);
    s.background = draw.any();
    s.border_colour = draw.any();
    s.composition_colour = draw.any();
    s.text_colour = draw.any();
    s.highlight_text_colour = draw.any();
    s.highlight_colour = draw.any();
    s.columns = draw.integer(1, 9);
    s.detached_composition = draw.chance(8);
    s.show_composition = draw.chance(2);
    s.numbered_labels = draw.chance(2);
    s.has_label_colour = draw.chance(2);
    s.has_highlight_label_colour = draw.chance(2);
    s.has_caret_colour = draw.chance(2);
    s.highlight_radius = static_cast<std::uint32_t>(draw.integer(0, 1024));
    s.composition_padding = draw.real(0, 16);
    s.caret_width = draw.real(0.5f, 16);
    s.window_border = draw.chance(2);
    s.annotation_style = static_cast<std::uint32_t>(draw.integer(0, 8));
    s.help_line_style = static_cast<std::uint32_t>(draw.integer(0, 8));
    s.annotation_opacity = draw.real(0, 1);
    s.help_line_spacing = draw.real(0, 64);
    s.selected_tag = draw.integer(32, 126);
    s.pressed_tag = draw.integer(32, 126);
    s.plain_padding_limit = draw.integer(-1, 10);
    s.decoration_limit = draw.real(0.5f, 4);
    s.limit_decorations = draw.chance(2);
    if (draw.chance(2)) {
        in.block = std::make_unique<CandidateItemImages>();
        fill_block(draw, *in.block);
        // Points at the heap object that in.block owns. Moving `in` moves the ownership and not
        // the object, so the pointer holds as long as the block lives.
        s.metrics = in.block.get();
    }
    for (const int key : {5, 6, 7, -1, -2}) {
        if (draw.chance(2)) in.images[key] = draw.integer(1, 400);
    }
    in.scale = draw.real(0.5f, 4);
    for (auto& size : in.sizes) size = draw.chance(20) ? draw.real(0, 600) : draw.real(6, 40);
    in.glyph_box = draw.chance(2);
    // Left empty in about nine draws of ten; otherwise an index from 0 to 40.
    if (draw.chance(10)) in.fail_at = draw.count(40);
    return in;
}

}  // namespace Tesselink::UI::Testing
