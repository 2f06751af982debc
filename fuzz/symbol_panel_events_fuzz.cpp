// Event sequences from the input on one symbol panel over a small fixed catalogue,
// with the real worker and pango metrics: presses on the current frame's ids and on
// any id, texts of any bytes, keys, wheel turns at any point, menus, dismissals,
// stale events, commit outcomes and reopenings. Every frame must keep its texts
// valid UTF-8 within the port's limits and hold at most 512 items; every action is
// one the symbol panel may give.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "panels/symbols/native_symbol_panel.h"
#include "skin/tests/support/pinned_fonts.h"
#include "ui/port/panel_renderer.h"
#include "ui/port/panel_text.h"

namespace {

using namespace Tesselink;
using namespace Tesselink::Linux;

// The initialiser is there for its effect: it pins the fonts ahead of the first input, before
// fixture() builds the panel.
const bool kFontsPinned = !Skin::Fixtures::pin_test_fonts().empty();

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "symbol panel events: %s\n", what);
    std::abort();
}

// The catalogue's contents are fixed; the recent list lives in memory, and recording
// "、" always fails, so that the failure path is reached too.
class FixedCatalog final : public UI::SymbolCatalog {
public:
    bool load() override {
        // Filled once per object, so a repeated load keeps the recent list.
        if (tabs_.empty()) tabs_ = contents_template();
        return true;
    }
    const std::vector<UI::SymbolTab>& contents() const override { return tabs_; }
    bool add_recent(const UI::SymbolEntry& entry) override {
        // Before load() there are no tabs, so the size test also guards the index 3 below.
        if (tabs_.size() != 4 || entry.text == "、") return false;
        auto& recent = tabs_[3].categories[0].entries;
        // The old entry with the same text goes first, so recording it again moves it to the front
        // without a duplicate. Past 64 entries the oldest falls off the end.
        std::erase_if(recent, [&](const UI::SymbolEntry& old) { return old.text == entry.text; });
        recent.insert(recent.begin(), {entry.text, entry.name, {}});
        if (recent.size() > 64) recent.resize(64);
        return true;
    }
    bool clear_recent() override {
        if (tabs_.size() != 4) return false;
        tabs_[3].categories[0].entries.clear();
        return true;
    }

private:
    static std::vector<UI::SymbolTab> contents_template() {
        UI::SymbolCategory circled{"数字序号", {}};
        for (char32_t c = 0x2460; c < 0x2460 + 60; ++c) {
            // Three-byte UTF-8, which fits these code points: U+2460 becomes E2 91 A0.
            std::string text;
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
            circled.entries.push_back({text, "圈数字", " circled number"});
        }
        // The order matters: add_recent and clear_recent change the first category of the tab at
        // index 3, so the recent tab must stay fourth.
        std::vector<UI::SymbolTab> tabs = {
            {"符号",
             {{"标点符号", {{"，", "逗号", " comma"}, {"。", "句号", ""}, {"、", "顿号", ""}}},
              circled,
              {"数学/单位", {{"±", "正负号", " plus minus"}, {"→", "右箭头", " arrow"}}}}},
            {"Emoji",
             {{"笑脸与情感", {{"😀", "嘿嘿", " 笑脸 xiao"}, {"😆", "斜眼笑", " xieyanxiao"}}},
              {"旗帜", {{"🇨🇳", "旗: 中国", " flag"}}}}},
            {"字符表情",
             {{"开心", {{"^_^", "笑", ""}, {"(╯°□°）╯︵ ┻━┻", "掀桌", ""}}},
              {"经典表情", {{"[微笑]", "微笑", ""}}}}},
            {"最近使用", {{"最近使用", {{"★", "星", ""}}}}},
        };
        // Enough categories on the first tab for the bar to page.
        for (int i = 0; i < 12; ++i) {
            tabs[0].categories.push_back({"更多分类" + std::to_string(i), {{"※", "参考", ""}}});
        }
        return tabs;
    }

    std::vector<UI::SymbolTab> tabs_;
};

// Counts the panel's wake calls. The mutex guards count, which the wake callback raises and
// settle() waits on and clears.
struct Wakes {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

struct Fixture {
    Fixture() : wakes(std::make_shared<Wakes>()) {
        NativeSymbolPanel::Options options;
        // The callback holds its own shared pointer, so the counter lives as long as the callback
        // does. It notifies after the lock is released, so a woken waiter need not block on it.
        options.on_wake = [w = wakes] {
            {
                std::lock_guard lock(w->mutex);
                ++w->count;
            }
            w->changed.notify_all();
        };
        options.catalog_factory = [] { return std::make_unique<FixedCatalog>(); };
        panel = std::make_unique<NativeSymbolPanel>(std::move(options));
    }

    // Applies results until no request is outstanding; a worker that never answers
    // is a hang.
    void settle() {
        while (panel->is_busy()) {
            {
                std::unique_lock lock(wakes->mutex);
                // The predicate reads the count, so a wake that came before the wait still ends it
                // at once.
                if (!wakes->changed.wait_for(lock, std::chrono::seconds(20),
                                             [&] { return wakes->count > 0; })) {
                    fail("the worker never answered");
                }
                // Cleared before poll(), so that a wake arriving during the poll is kept for the
                // next round.
                wakes->count = 0;
            }
            (void)panel->poll();
        }
    }

    std::shared_ptr<Wakes> wakes;
    std::unique_ptr<NativeSymbolPanel> panel;
    // Raised before each open(), so no two openings in the process share a stamp.
    std::uint64_t stamp = 0;
};

// One panel serves the whole process. What it keeps between openings, such as the pin, carries
// over from one input to the next.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void check_frame(const NativePanelFrame& frame) {
    auto ok = [](const std::string& text) { return UI::is_valid_utf8(text); };
    if (frame.items.size() > UI::kMaxPanelItems) fail("more than 512 items");
    if (frame.input_text.size() > frame.input_text_limit()) fail("input text over its limit");
    if (!ok(frame.title) || !ok(frame.footer) || !ok(frame.input_text) ||
        !ok(frame.input_placeholder) || !ok(frame.input_icon)) {
        fail("a frame text is not valid UTF-8");
    }
    for (const PanelItem& item : frame.items) {
        if (!ok(item.text) || !ok(item.tooltip) || !ok(item.detail) || !ok(item.icon)) {
            fail("an item text is not valid UTF-8");
        }
    }
    for (const PanelDrawCommand& command : frame.commands) {
        if (!ok(command.text) || !ok(command.icon)) fail("a drawing text is not valid UTF-8");
    }
    // Generation 0 is taken as a frame that is not open; with any other generation the revision
    // must be at least 1.
    if (frame.panel_generation != 0 && frame.panel_revision == 0)
        fail("an open frame at revision 0");
}

void check_action(const NativePanelAction& action) {
    switch (action.type) {
        case NativePanelAction::kNothing:
        case NativePanelAction::kClose:
        case NativePanelAction::kHide:
            if (!action.text.empty()) fail("an action without text carries some");
            break;
        case NativePanelAction::kCommitText:
            if (action.text.empty() || !UI::is_valid_utf8(action.text)) fail("a bad commit text");
            break;
        default:
            fail("an action the symbol panel never gives");
    }
}

// Maps one byte to a coordinate. 0 to 250 cover the span, 251 and 252 fall just past its end (252
// of 570 gives 574.56), and the last three values give -1, infinity and NaN.
double coordinate(FuzzReader& in, double span) {
    const std::uint8_t b = in.byte();
    if (b == 0xFF) return std::numeric_limits<double>::quiet_NaN();
    if (b == 0xFE) return std::numeric_limits<double>::infinity();
    if (b == 0xFD) return -1;
    return span * b / 250.0;
}

constexpr std::uint32_t kKeys[] = {0xFF1B, 0xFF0D, 0xFF55, 0xFF56, 0xFF52, 0xFF54, 0x61, 0xFF09};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixture& f = fixture();
    NativeSymbolPanel& panel = *f.panel;
    FuzzReader in(data, size);

    // The first byte picks a last argument from 0 to 5; reopenings further down pass a full 32-bit
    // value instead.
    panel.open(++f.stamp, make_shared_flag(true), false, 0, 0, 1.0, in.byte() % 6);
    f.settle();
    if (panel.view().stay_on_top) {
        // Every input starts unpinned: the pin outlives openings.
        NativePanelEvent menu;
        menu.kind = NativePanelEvent::kSecondaryPress;
        menu.x = 100;
        menu.y = 40;
        menu.panel_generation = panel.view().panel_generation;
        menu.panel_revision = panel.view().panel_revision;
        (void)panel.handle_event(menu);
        menu.kind = NativePanelEvent::kItemActivated;
        menu.value = 19;
        // The press may have changed the frame, so the revision is read again; the old one could
        // make this event stale.
        menu.panel_revision = panel.view().panel_revision;
        (void)panel.handle_event(menu);
    }
    check_frame(panel.view());

    // The limit of 64 steps bounds the time one input can take.
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const NativePanelFrame& view = panel.view();
        NativePanelEvent event;
        // Events carry the current generation and revision unless a case below changes them.
        event.panel_generation = view.panel_generation;
        event.panel_revision = view.panel_revision;
        bool deliver = true;
        const std::uint8_t op = in.byte();
        switch (op % 13) {
            case 0: {  // a press on an element of the frame
                event.kind = NativePanelEvent::kItemActivated;
                // An empty frame would make the modulo divide by zero, so the event then keeps its
                // default value.
                if (!view.items.empty()) {
                    event.value =
                        static_cast<std::uint64_t>(view.items[in.byte() % view.items.size()].id);
                }
                event.y = coordinate(in, 374);
                break;
            }
            case 1:
                event.kind = NativePanelEvent::kItemActivated;
                // Widened through a signed type, so negative ids keep their sign bits: -1 becomes
                // all ones.
                event.value = static_cast<std::uint64_t>(static_cast<std::int64_t>(in.i32()));
                break;
            case 2:
                event.kind = NativePanelEvent::kTextChanged;
                // Up to 23 arbitrary bytes, often not valid UTF-8, while check_frame still demands
                // valid text in the frame that follows.
                event.text = in.bytes(in.byte() % 24);
                break;
            case 3:
            case 4:
                event.kind = NativePanelEvent::kKey;
                event.keysym = kKeys[in.byte() % std::size(kKeys)];
                // Case 3 is the key going down and case 4 its release.
                event.down = op % 13 == 3;
                break;
            case 5:
                event.kind = NativePanelEvent::kScroll;
                event.x = coordinate(in, 570);
                event.y = coordinate(in, 374);
                event.delta = in.i32();
                break;
            case 6:
                event.kind = NativePanelEvent::kSecondaryPress;
                event.x = coordinate(in, 570);
                event.y = coordinate(in, 374);
                event.value = in.byte() % 4 == 0 ? 100 : 0;
                break;
            case 7:
                event.kind = NativePanelEvent::kCloseRequest;
                break;
            case 8:  // an event a backend made from an earlier view
                event.kind = in.byte() % 12;
                event.value = in.byte();
                event.panel_revision -= 1 + in.byte() % 2;
                break;
            case 9:
                // Cases 9 to 11 call the panel or the fixture directly and send no event, but the
                // frame is still checked after them.
                deliver = false;
                panel.on_commit_result(static_cast<int>(in.byte() % 4));
                break;
            case 10:
                deliver = false;
                // Settling only when the input asks for it lets other steps run while requests are
                // still outstanding.
                f.settle();
                break;
            case 11:
                deliver = false;
                // No settle() follows, so the next steps can meet a freshly opened panel that is
                // still busy.
                panel.open(++f.stamp, make_shared_flag(true), in.byte() & 1, 0, 0, 1.0, in.u32());
                break;
            default: {  // kinds the panel ignores, and the hit test of a point
                event.kind = 2 + in.byte() % 9;
                const double x = coordinate(in, 570);
                const double y = coordinate(in, 374);
                // The point may be outside the frame, infinite or NaN, and the hit test has to
                // cope with it.
                event.value = static_cast<std::uint64_t>(UI::panel_item_at(view, x, y));
                break;
            }
        }
        if (deliver) check_action(panel.handle_event(event));
        check_frame(panel.view());
    }
    // Outstanding results are applied while the panel is still open, so the last check sees their
    // effect and no request is left waiting when it closes.
    f.settle();
    check_frame(panel.view());
    panel.close();
    return 0;
}
