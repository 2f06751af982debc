/*
 * Drives a NativeToolbarCustomization through its public calls against a real config file and
 * checks the frame it publishes, the actions it returns and the bytes left on disk. An opening or
 * an accepted click starts a job on a worker thread, and the test then settles the editor so the
 * result reaches the frame. The panel revision serves as the witness of change: an ignored input
 * must leave it as it was. Where the interleaving of threads matters, hooks hold the worker at a
 * known point instead of relying on timing.
 */
#include "ui/native_toolbar_customization.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "common/ini_preferences.h"
#include "ui/tests/toolbar_customization_fixture.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using ::Tesselink::Testing::read_file;
using ::Tesselink::Testing::write_file;
using Testing::ToolbarEditorFixture;

// Footer texts, compared with the frame exactly: reading the configuration, saving, and
// configuration or skin changed so reload and retry.
constexpr char kLoading[] = "正在读取配置…";
constexpr char kSaving[] = "正在保存…";
constexpr char kChanged[] = "配置或皮肤已变化，请重新载入后重试";

// Besides the toolbar keys, this holds a leading comment line and a [Base] section, so comparing
// whole files or reading Base/StatusType shows whether unrelated content survived.
const std::string kFile =
    "; mine\n[Skin]\nSkinGUID=0123456789abcdef0123456789abcdef\nStateItemInfo=519\n"
    "StateItemColor=-370100\nStatWndLayout=1\n[Base]\nStatusType=1\n";

// Bit n of items permits the cell for code n. For example 0x7F7 with bit 5 cleared is 0x7D7, which
// disables cell 105 and leaves the others as they were.
ToolbarEditRules rules(bool editable = true, std::uint32_t items = 0x7F7) {
    ToolbarEditRules r;
    r.editable = editable;
    r.allow_layout = true;
    r.allow_color = true;
    r.allowed_items = items;
    return r;
}

// Parses the file again from disk, so a test sees what was really written and not what the editor
// remembers. The "(none)" fallback keeps a missing key distinct from a stored "0".
std::string stored(const fs::path& path, std::string_view key) {
    const Storage::IniPreferences document(read_file(path), toolbar_codec(), 0);
    return document.string_value(key, "(none)");
}

// A one-shot gate a worker hook waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Counts arrivals and never goes down; like open, it is read and written under the mutex while
    // threads are running.
    int entered = 0;
    bool open = false;

    // Announces the arrival before blocking, so the test can tell that the worker has got here.
    // Once open is set it stays set, so later arrivals pass straight through.
    void enter_and_wait() {
        std::unique_lock lock(mutex);
        ++entered;
        // The test and the worker wait on the same condition variable with different predicates,
        // so every waiter is woken to check its own.
        changed.notify_all();
        // The time limit keeps a failed test from hanging for good: after 60 seconds the worker
        // carries on even if nobody opened the gate.
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
    }
    // Returns false on timeout. The >= lets the call succeed even when the arrivals happened
    // before it.
    bool wait_entered(int times) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered >= times; });
    }
    void release() {
        {
            // The lock ends before the notify, so a woken thread can take the mutex at once.
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

class ToolbarEditorTest : public ToolbarEditorFixture {};

TEST_F(ToolbarEditorTest, OpensLoadingThenShowsTheFileValues) {
    ASSERT_TRUE(write_file(config(), kFile));
    NativeToolbarCustomization editor(options());
    SharedFlag alive = make_shared_flag(true);
    editor.open(7, alive, true, 12, -4, 1.0);
    EXPECT_TRUE(editor.active());
    EXPECT_TRUE(editor.busy());
    EXPECT_EQ(editor.frame().footer, kLoading);
    EXPECT_EQ(editor.frame().panel_generation, 7u);
    EXPECT_EQ(editor.frame().alive, alive);
    EXPECT_TRUE(editor.frame().dark);
    EXPECT_EQ(editor.frame().origin, (NativePanelScreenPoint{12, -4}));
    // Copied by value before settling, because the frame changes when the load result is applied.
    const std::uint64_t loading_revision = editor.frame().panel_revision;

    settle(editor);
    const NativePanelFrame& frame = editor.frame();
    EXPECT_FALSE(editor.busy());
    EXPECT_EQ(frame.footer, "");
    EXPECT_GT(frame.panel_revision, loading_revision);
    // 519: codes 0, 1, 2 and 9; the second palette colour; the vertical layout.
    for (const StatusBarItem& entry : status_bar_items) {
        SCOPED_TRACE(entry.code);
        // Item ids are grouped by hundreds: 100 + code for the cells, 200 upwards for the colours,
        // 300 and 301 for the layouts, and 401 for reload.
        const PanelItem* cell = find_item(frame, 100 + entry.code);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->selected, entry.code <= 2 || entry.code == 9);
        EXPECT_TRUE(cell->enabled);
    }
    EXPECT_TRUE(find_item(frame, 202)->selected);
    EXPECT_FALSE(find_item(frame, 200)->selected);
    EXPECT_TRUE(find_item(frame, 301)->selected);
    EXPECT_FALSE(find_item(frame, 300)->selected);
    // The reload item appears only after a save has been refused because the file changed.
    EXPECT_EQ(find_item(frame, 401), nullptr);
    // Opening only reads; the file must stay identical byte for byte.
    EXPECT_EQ(read_file(config()), kFile);
}

TEST_F(ToolbarEditorTest, RefusedOpeningsLeaveTheEditorClosed) {
    struct Case {
        const char* name;
        std::uint64_t ticket;
        SharedFlag alive;
        double scale;
        bool editable;
        bool opens;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Both ends of the scale range, 0.5 and 4, are accepted. NaN has its own case because every
    // ordered comparison with it is false, so a plain "too small or too large" test would let it
    // through.
    const Case cases[] = {
        {"ticket 0", 0, make_shared_flag(true), 1, true, false},
        {"the same ticket", 5, make_shared_flag(true), 1, true, false},
        {"a lower ticket", 4, make_shared_flag(true), 1, true, false},
        {"scale 0.49", 6, make_shared_flag(true), 0.49, true, false},
        {"scale 4.01", 6, make_shared_flag(true), 4.01, true, false},
        {"infinite scale", 6, make_shared_flag(true), inf, true, false},
        {"NaN scale", 6, make_shared_flag(true), std::nan(""), true, false},
        {"closed panel", 6, make_shared_flag(false), 1, true, false},
        {"no flag", 6, nullptr, 1, true, false},
        {"not editable", 6, make_shared_flag(true), 1, false, false},
        {"scale 0.5", 6, make_shared_flag(true), 0.5, true, true},
        {"scale 4", 6, make_shared_flag(true), 4.0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeToolbarCustomization editor(options());
        // Each case starts with ticket 5 already open. A refused second opening must therefore
        // close that one too, and tickets 4 and 5 are refused for not being higher.
        editor.open(5, make_shared_flag(true), false, 0, 0, 1);
        ASSERT_TRUE(editor.active());
        if (!c.editable) editor.set_rules(rules(false));
        editor.open(c.ticket, c.alive, false, 0, 0, c.scale);
        EXPECT_EQ(editor.active(), c.opens);
        EXPECT_EQ(editor.frame().panel_generation, c.opens ? c.ticket : 0u);
        EXPECT_EQ(editor.busy(), c.opens);
        if (!c.opens) {
            EXPECT_FALSE(editor.poll_result());
        }
    }
}

TEST_F(ToolbarEditorTest, ALateResultOfAnEarlierOpeningIsDiscarded) {
    ASSERT_TRUE(write_file(config(), kFile));
    auto gate = std::make_shared<Gate>();
    NativeToolbarCustomization::TestHooks hooks;
    // The hook captures the shared pointer by value, so the gate lives as long as the hook that
    // the worker may still be running.
    hooks.before_job = [gate](bool) { gate->enter_and_wait(); };
    NativeToolbarCustomization editor(options(), std::move(hooks));
    editor.open(1, make_shared_flag(true), false, 0, 0, 1);
    // Without this wait the second opening could come before the first job has started, and no
    // late result would be tested.
    ASSERT_TRUE(gate->wait_entered(1));
    editor.open(2, make_shared_flag(true), false, 0, 0, 1);
    gate->release();
    settle(editor);
    // The worker runs jobs in turn: the first ran to its end before the second
    // posted, and only the second was posted.
    EXPECT_EQ(gate->entered, 2);
    EXPECT_EQ(wakes_->now(), 1);
    EXPECT_EQ(editor.frame().panel_generation, 2u);
    EXPECT_TRUE(find_item(editor.frame(), 202)->selected);
    EXPECT_FALSE(editor.poll_result());
}

TEST_F(ToolbarEditorTest, IgnoredClicksQueueNothing) {
    ASSERT_TRUE(write_file(config(), kFile));
    NativeToolbarCustomization editor(options());
    // 0x7F7 without bit 5 is 0x7D7, so cell 105 is present but disabled.
    editor.set_rules(rules(true, 0x7F7 & ~(1u << 5)));
    editor.open(1, make_shared_flag(true), false, 0, 0, 1);
    // While loading.
    const std::uint64_t loading = editor.frame().panel_revision;
    (void)editor.handle_event(activation(editor.frame(), 100));
    EXPECT_EQ(editor.frame().panel_revision, loading);
    settle(editor);

    struct Case {
        const char* name;
        std::function<void(NativePanelEvent&)> change;
    };
    // Each case spoils one field of an otherwise valid click on cell 100, so a rejection can be
    // put down to that field alone.
    const Case cases[] = {
        {"a disabled cell", [](NativePanelEvent& e) { e.value = 105; }},
        {"no such item", [](NativePanelEvent& e) { e.value = 999; }},
        {"code 11", [](NativePanelEvent& e) { e.value = 111; }},
        {"the previous revision", [](NativePanelEvent& e) { --e.panel_revision; }},
        {"another opening", [](NativePanelEvent& e) { ++e.panel_generation; }},
        {"a pointer press", [](NativePanelEvent& e) { e.kind = NativePanelEvent::kPointerPress; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew from the current frame, so one case's change can't leak into the next.
        NativePanelEvent event = activation(editor.frame(), 100);
        c.change(event);
        const std::uint64_t revision = editor.frame().panel_revision;
        EXPECT_EQ(editor.handle_event(event), NativePanelAction{});
        EXPECT_FALSE(editor.busy());
        EXPECT_EQ(editor.frame().panel_revision, revision);
    }
    EXPECT_EQ(read_file(config()), kFile);
}

TEST_F(ToolbarEditorTest, EscapeDownAndCloseRequestsClose) {
    ASSERT_TRUE(write_file(config(), kFile));
    NativeToolbarCustomization editor(options());
    editor.open(1, make_shared_flag(true), false, 0, 0, 1);
    ASSERT_TRUE(editor.busy());
    struct Case {
        const char* name;
        std::uint32_t kind;
        std::uint32_t keysym;
        bool down;
        std::uint32_t want;
    };
    // kClose is handed to the caller to act on; the same editor goes on to answer the later cases.
    // 65307 is the X11 keysym for Escape, and only its press counts, not its release.
    const Case cases[] = {
        {"close request while busy", NativePanelEvent::kCloseRequest, 0, true,
         NativePanelAction::kClose},
        {"Escape down", NativePanelEvent::kKey, 65307, true, NativePanelAction::kClose},
        {"Escape up", NativePanelEvent::kKey, 65307, false, NativePanelAction::kNothing},
        {"another key", NativePanelEvent::kKey, 'a', true, NativePanelAction::kNothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Serves as a template carrying the current generation and revision; the kind is replaced
        // below.
        NativePanelEvent event = activation(editor.frame(), 0);
        event.kind = c.kind;
        event.keysym = c.keysym;
        event.down = c.down;
        NativePanelAction want;
        want.type = c.want;
        EXPECT_EQ(editor.handle_event(event), want);
    }
    settle(editor);
}

TEST_F(ToolbarEditorTest, SwatchesSaveTheirColours) {
    ASSERT_TRUE(write_file(config(), kFile));
    NativeToolbarCustomization editor(options());
    open_and_settle(editor);
    struct Case {
        std::uint64_t id;
        const char* text;
    };
    // The file starts on 202, so both clicks change the selection. -42889 is 0xFFFF5877 read as a
    // signed 32-bit number. Item 200 follows the skin colour and is stored as 0, not as a colour
    // value. The second save must also not mistake the first one's write for an outside change.
    for (const Case& c : {Case{203, "-42889"}, Case{200, "0"}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(editor.handle_event(activation(editor.frame(), c.id)), NativePanelAction{});
        EXPECT_TRUE(editor.busy());
        EXPECT_EQ(editor.frame().footer, kSaving);
        settle(editor);
        EXPECT_EQ(editor.frame().footer, "");
        EXPECT_EQ(stored(config(), kToolbarItemColorKey), c.text);
        EXPECT_TRUE(find_item(editor.frame(), static_cast<std::int64_t>(c.id))->selected);
    }
    EXPECT_EQ(stored(config(), "Base/StatusType"), "1");
}

TEST_F(ToolbarEditorTest, AChangedFileNeedsAReloadBeforeTheNextEdit) {
    ASSERT_TRUE(write_file(config(), kFile));
    NativeToolbarCustomization editor(options());
    open_and_settle(editor);
    std::string other = kFile;
    // Swaps the first four digits of SkinGUID for four others, so the file differs in content but
    // not in length.
    other.replace(other.find("0123"), 4, "ffff");
    ASSERT_TRUE(write_file(config(), other));

    (void)editor.handle_event(activation(editor.frame(), 300));
    settle(editor);
    EXPECT_EQ(editor.frame().footer, kChanged);
    // The refused save must leave the other writer's content in place.
    EXPECT_EQ(read_file(config()), other);
    for (const PanelItem& item : editor.frame().items) {
        SCOPED_TRACE(item.id);
        EXPECT_EQ(item.enabled, item.id == -1 || item.id == 401);
    }
    const std::uint64_t revision = editor.frame().panel_revision;
    (void)editor.handle_event(activation(editor.frame(), 300));
    // Item 300 is disabled by now, so repeating the click does nothing until a reload.
    EXPECT_EQ(editor.frame().panel_revision, revision);

    (void)editor.handle_event(activation(editor.frame(), 401));
    EXPECT_EQ(editor.frame().footer, kLoading);
    settle(editor);
    EXPECT_EQ(editor.frame().footer, "");
    EXPECT_EQ(find_item(editor.frame(), 401), nullptr);
    (void)editor.handle_event(activation(editor.frame(), 300));
    settle(editor);
    // The click refused earlier goes through after the reload, turning the stored layout from 1 to
    // 0.
    EXPECT_EQ(stored(config(), kToolbarLayoutKey), "0");
    EXPECT_TRUE(find_item(editor.frame(), 300)->selected);
}

TEST_F(ToolbarEditorTest, AClosedPanelClosesTheEditorAtTheNextPoll) {
    ASSERT_TRUE(write_file(config(), kFile));
    NativeToolbarCustomization editor(options());
    SharedFlag alive = open_and_settle(editor);
    alive->store(false);
    // Already false before any poll, straight after the flag is cleared; the frame is emptied by
    // the poll that follows.
    EXPECT_FALSE(editor.active());
    EXPECT_TRUE(editor.poll_result());
    EXPECT_EQ(editor.frame().panel_generation, 0u);
    // The closing is reported once, so a second poll has nothing new.
    EXPECT_FALSE(editor.poll_result());
}

TEST_F(ToolbarEditorTest, SkinColourAndDefaultItems) {
    NativeToolbarCustomization editor(options());
    editor.set_default_items(7);
    // A negative value is ignored and the earlier 7 stays. Bits 0, 1 and 2 of 7 select codes 0 to
    // 2, which shows here because this test writes no config file; -1 taken as a mask would select
    // every cell.
    editor.set_default_items(-1);
    open_and_settle(editor);
    for (const StatusBarItem& entry : status_bar_items) {
        EXPECT_EQ(find_item(editor.frame(), 100 + entry.code)->selected, entry.code <= 2)
            << entry.code;
    }
    const std::uint64_t revision = editor.frame().panel_revision;
    editor.set_skin_color(0xFF6AA3F3);
    // Setting the colour already in use must not publish a new revision, while a different one
    // raises it by exactly one.
    EXPECT_EQ(editor.frame().panel_revision, revision);
    editor.set_skin_color(0xFF102030);
    EXPECT_EQ(editor.frame().panel_revision, revision + 1);
    EXPECT_EQ(find_item(editor.frame(), 200)->colour, 0xFF102030u);
}

// Destroying the editor while its save waits inside the store, between the read
// and the rename: the save is cancelled, the file stays, the destructor returns.
TEST_F(ToolbarEditorTest, DestructionCancelsAHeldSave) {
    ASSERT_TRUE(write_file(config(), kFile));
    auto held = std::make_shared<Gate>();
    NativeToolbarCustomization::TestHooks hooks;
    // Doesn't use enter_and_wait, because the loop has to end when may_commit turns false, not
    // when a gate opens. The deadline bounds it if that never happens.
    hooks.save_read = [held](const std::function<bool()>& may_commit) {
        {
            std::lock_guard lock(held->mutex);
            ++held->entered;
        }
        held->changed.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (may_commit() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    auto editor = std::make_unique<NativeToolbarCustomization>(options(), std::move(hooks));
    open_and_settle(*editor);
    (void)editor->handle_event(activation(editor->frame(), 203));
    // Makes sure the save is inside the hook before the editor is destroyed; otherwise the
    // cancellation could come before the save has begun.
    ASSERT_TRUE(held->wait_entered(1));
    editor.reset();
    EXPECT_EQ(read_file(config()), kFile);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
        names.push_back(entry.path().filename().string());
    }
    // Listing the whole directory also catches a temporary file left behind by the abandoned save.
    EXPECT_EQ(names, std::vector<std::string>{"config.ini"});
}

}  // namespace
}  // namespace Tesselink::Linux
