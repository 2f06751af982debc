// Event sequences against the clipboard panel, with element ids taken from the current
// frame, over a fixed history file and fixed common-phrase answers. Whatever the
// sequence, the panel never crashes, and every frame it shows keeps to what the display
// backends accept: UTF-8 texts within their limits and at most 512 items.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "fuzz/fuzz_input.h"
#include "panels/clipboard/clipboard_store.h"
#include "panels/clipboard/clipboard_view.h"
#include "panels/clipboard/native_clipboard_panel.h"
#include "panels/clipboard/sqlite_connection.h"

namespace {

using namespace Tesselink::Linux;

void check(bool condition) {
    if (!condition) std::abort();
}

std::string repeat(const std::string& part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

// Long texts (rows and phrase fields past the display limits) cost most of a run's
// time, so only one input in sixteen asks for them; the rest explore the events fast.
std::atomic<bool> long_texts{false};

// The rows every run starts from: plain, image, links, bad bytes, pinned, topped, and
// with long texts two rows past the limits.
std::string make_history_sql(bool with_long_rows) {
    {
        // One transaction deletes the old rows and adds the new ones, so another connection does
        // not see a half-filled history.
        std::string text = "BEGIN IMMEDIATE;DELETE FROM clipboard;";
        // The content is pasted in as an SQL expression, so callers bring their own quotes or
        // CAST. Extra columns and values each start with a comma and must match in number.
        const auto row = [&](const std::string& content, const char* extra_columns,
                             const char* extra_values) {
            text += std::string("INSERT INTO clipboard(content,md5,time") + extra_columns +
                    ") VALUES(" + content + ",'',strftime('%s','now')" + extra_values + ");";
        };
        row("'普通文字'", "", "");
        row("'[图片]'", "", "");
        row("'aaaa bbbb cccc dddd eeee https://example.com/x'", ",top_order", ",1");
        row("CAST(X'E59D8FFF20E5AD97C0AF' AS TEXT)", ",fixed_position", ",2");
        if (with_long_rows) {
            row("'" + repeat("长", 1500) + " www.example.com/" + repeat("p", 2000) + "'", "", "");
            // 70000 bytes is more than the 65536 that check_frame allows for an item's text, so
            // the panel has to shorten what it shows.
            row("'" + repeat("x", 70000) + "'", "", "");
        }
        // These bring the history to 19 rows, or 21 with the long ones.
        for (int i = 0; i < 14; ++i) row("'行 " + std::to_string(i) + "'", "", "");
        row("'12.5'", ",sync_status,client_type", ",2,'phone'");
        return text + "COMMIT;";
    }
}

const std::string& history_sql(bool with_long_rows) {
    // Both scripts are built once, on the first call, and kept for the process, so the returned
    // reference stays valid.
    static const std::string short_rows = make_history_sql(false);
    static const std::string long_rows = make_history_sql(true);
    return with_long_rows ? long_rows : short_rows;
}

// One page of common phrases: with long texts, fields past every limit.
std::string make_phrase_page(bool with_long_fields) {
    const std::size_t big = with_long_fields ? 70000 : 40;
    nlohmann::json phrases = nlohmann::json::array();
    phrases.push_back({{"id", "p1"},
                       {"content", "短语"},
                       {"revision", 1},
                       {"tag", repeat("签", with_long_fields ? 300 : 10)},
                       {"input_code", "dy"},
                       {"group_id", "g1"},
                       {"code_mode", "manual"}});
    // The content is 20001 characters but 60003 bytes in UTF-8, so it tests a different bound from
    // the 70000 single-byte characters of the other fields. The group id matches none of the
    // groups below.
    phrases.push_back({{"id", "p2"},
                       {"content", repeat("长", with_long_fields ? 20001 : 30)},
                       {"revision", 2},
                       {"tag", ""},
                       {"input_code", repeat("a", big)},
                       {"group_id", repeat("g", big)},
                       {"code_mode", "automatic"}});
    // Only three fields are given, so the panel also meets a phrase whose tag, input code, group
    // and mode are absent.
    phrases.push_back({{"id", "p3"}, {"content", "[图片]"}, {"revision", 1}});
    nlohmann::json groups = nlohmann::json::array();
    for (int i = 0; i < 12; ++i) {
        groups.push_back({{"id", "g" + std::to_string(i)},
                          {"name", i == 3 ? repeat("组", with_long_fields ? 5000 : 20)
                                          : "组" + std::to_string(i)}});
    }
    // The total of 45 exceeds the three phrases sent, and the same page answers every query.
    // dump() throws on malformed UTF-8 by default, so the texts must be repeated in whole
    // characters.
    return nlohmann::json{
        {"ok", true}, {"total", 45}, {"phrases", phrases}, {"groups", groups}, {"message", ""}}
        .dump();
}

std::string reply_to(const std::string& line) {
    // With exceptions off, a line that is not JSON parses to a discarded value, which is no
    // object; the operation is then empty and the failure answer below is given.
    const auto request = nlohmann::json::parse(line, nullptr, false);
    const std::string operation = request.is_object() ? request.value("operation", "") : "";
    if (operation == "context") return R"({"ok":true,"scope":"guest","epoch":"e1"})";
    if (operation == "query") {
        static const std::string short_page = make_phrase_page(false);
        static const std::string long_page = make_phrase_page(true);
        return long_texts.load() ? long_page : short_page;
    }
    if (operation == "resolve") return R"({"ok":true,"content":"解析的内容"})";
    // Every other operation is refused. The message is joined in without escaping, which works
    // only because the repeated text holds no quote or backslash.
    return R"({"ok":false,"message":")" + repeat("错", long_texts.load() ? 3000 : 3) + R"("})";
}

struct Harness {
    std::mutex mutex;
    std::condition_variable woken;
    // A running count rather than a flag: settle compares it with an earlier reading, so a wake
    // between the reading and the wait is not lost. Guarded by mutex.
    std::size_t wakes = 0;
    std::filesystem::path db;
    NativeClipboardPanel* panel = nullptr;
    // Raised before each open, so the first is 1; 0 is kept for a frame with no open panel.
    std::uint64_t generation = 0;
    SqliteConnection writer;
    std::string written_stamp;  // the history's stamp as the last rewrite left it
    bool long_rows_written = false;

    Harness() {
        // Memory-backed when there is one: every run rewrites the history.
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        const auto dir = base / ("tl-panel-events-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        static std::filesystem::path made_dir;
        made_dir = dir;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made_dir, ignored);
        });
        db = dir / "history.db";
        std::string error;
        check(ClipboardStore::open_or_upgrade(db, &error));
        check(writer.open(db.string(), false, 10000));
        check(writer.exec("INSERT OR REPLACE INTO clipboard_preferences VALUES('recording',1)"));
        NativeClipboardPanel::Options options;
        options.database_path = db;
        options.ui_preference_path = dir / "daily_phrase_ui.ini";
        options.on_wake = [this] {
            std::lock_guard lock(mutex);
            ++wakes;
            woken.notify_all();
        };
        options.account_source = [] { return ClipboardAccountScope{"", "guest"}; };
        // Answers at once from memory, so the callback passed as second argument is not needed.
        options.transport = [](const std::string& line, const std::function<bool()>&) {
            return reply_to(line);
        };
        panel = new NativeClipboardPanel(std::move(options));
    }

    // Writes the rows again only when the last run changed the history (its stamp
    // moved) or asked for the other rows: most runs change nothing, and rewriting
    // the history cost most of a run.
    void reset_history(bool with_long_rows) {
        // The stamp is empty only until the first rewrite, so the first run always writes the
        // rows.
        if (with_long_rows == long_rows_written && !written_stamp.empty() &&
            read_view_stamp(writer) == written_stamp) {
            return;
        }
        check(writer.exec(history_sql(with_long_rows).c_str()));
        // Read after the rewrite, so that the harness's own change is part of the stamp and does
        // not look like one made by the panel in the next run.
        written_stamp = read_view_stamp(writer);
        check(!written_stamp.empty());
        long_rows_written = with_long_rows;
    }

    // Polls after each wake until no job is in flight (bounded).
    void settle() {
        for (int turn = 0; turn < 50; ++turn) {
            std::size_t seen;
            {
                std::lock_guard lock(mutex);
                // Read before poll, not after. If a job ends during the poll, wakes goes from 4 to
                // 5 while seen is still 4, and the wait below returns at once instead of lasting
                // its full two seconds.
                seen = wakes;
            }
            (void)panel->poll();
            if (!panel->is_busy()) return;
            std::unique_lock lock(mutex);
            // The timeout covers a job that gives no wake. After 50 turns, at most about 100
            // seconds of waiting, settle returns even if the panel is still busy, and nothing
            // aborts.
            woken.wait_for(lock, std::chrono::seconds(2), [&] { return wakes > seen; });
        }
    }
};

Harness& harness() {
    static Harness* made = new Harness();
    return *made;
}

bool text_ok(const std::string& text, std::size_t limit) {
    // The limit is in bytes, not characters, and is itself allowed.
    return text.size() <= limit && Tesselink::Storage::is_well_formed_utf8(text);
}

void check_frame(const NativePanelFrame& frame) {
    // Generation 0 marks a closed panel, whose frame has nothing to check; the event loop stops on
    // the same value.
    if (frame.panel_generation == 0) return;
    check(frame.panel_revision != 0 && frame.alive);
    check(frame.items.size() <= 512 && frame.commands.size() <= 2048);
    check(text_ok(frame.title, 65536) && text_ok(frame.footer, 65536));
    // The input text is held to the limit the frame itself reports, not to the fixed 65536 of the
    // other texts.
    check(text_ok(frame.input_text, frame.input_text_limit()));
    check(text_ok(frame.input_placeholder, 65536));
    for (const PanelItem& item : frame.items) {
        check(text_ok(item.text, 65536) && text_ok(item.tooltip, 65536) &&
              text_ok(item.detail, 65536));
    }
    for (const PanelDrawCommand& command : frame.commands) check(text_ok(command.text, 65536));
}

constexpr std::uint32_t kKeys[] = {0xFF0D, 0xFF8D, 0xFF09, 0xFE20, 0xFF52, 0xFF54, 0xFF1B, 0x61};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = harness();
    // One panel serves all inputs, so whatever the last one left open is closed before the texts
    // and history change under it.
    h.panel->close();
    FuzzReader in(data, size);
    // Set before the history is reset and the panel opened, so that rows and phrase answers of one
    // run use the same lengths.
    long_texts = (in.byte() & 0x0F) == 0x0F;
    h.reset_history(long_texts);
    auto alive = make_shared_flag(true);
    h.panel->open(++h.generation, alive, false, 0, 0, 1.0);
    // Lets the jobs started by open finish, so that the first events can pick from loaded items.
    h.settle();
    check_frame(h.panel->view());

    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const NativePanelFrame& frame = h.panel->view();
        NativePanelEvent event;
        // Generation and revision are copied from the frame on show, so the event counts as
        // current; only the default case below alters the revision.
        event.panel_generation = frame.panel_generation;
        event.panel_revision = frame.panel_revision;
        const std::uint8_t op = in.byte();
        // Picks the id of an item on show, or passes the raw byte as an id when there are no items
        // or the byte is 255. With 5 items, byte 12 picks index 2.
        const auto pick_item = [&]() -> std::uint64_t {
            const std::uint8_t at = in.byte();
            if (frame.items.empty() || at == 255) return at;
            return static_cast<std::uint64_t>(frame.items[at % frame.items.size()].id);
        };
        switch (op % 12) {
            case 0:
            case 1:
                event.kind = op % 12 == 0 ? NativePanelEvent::kItemActivated
                                          : NativePanelEvent::kSecondaryPress;
                event.value = pick_item();
                event.x = in.byte() * 2.0;
                event.y = in.byte() * 2.0;
                (void)h.panel->handle_event(event);
                break;
            case 2:
                event.kind = NativePanelEvent::kKey;
                event.keysym = kKeys[in.byte() % std::size(kKeys)];
                // The mask keeps bits 0 and 2 and drops the other modifiers; below, an even byte
                // is a press and an odd one a release.
                event.modifiers = in.byte() & 0x5;
                event.down = (in.byte() & 1) == 0;
                (void)h.panel->handle_event(event);
                break;
            case 3: {
                event.kind = NativePanelEvent::kTextChanged;
                const std::size_t length = in.byte();
                event.text = in.bytes(length);
                // Up to 255 arbitrary bytes become about a million, and an empty text becomes 4000
                // letters, so the panel must both cut and repair input before it shows it.
                if (in.byte() & 1) event.text = repeat(event.text.empty() ? "x" : event.text, 4000);
                (void)h.panel->handle_event(event);
                break;
            }
            case 4:
                event.kind = NativePanelEvent::kScroll;
                // The signed cast gives both scroll directions, from -128 to 127.
                event.delta = static_cast<std::int8_t>(in.byte());
                event.x = in.byte() * 2.0;
                event.y = in.byte() * 2.0;
                (void)h.panel->handle_event(event);
                break;
            case 5:
                event.kind = NativePanelEvent::kCloseRequest;
                (void)h.panel->handle_event(event);
                break;
            case 6:
                event.kind = NativePanelEvent::kCopyFinished;
                event.value = in.byte() % 3;
                (void)h.panel->handle_event(event);
                break;
            case 7:
                h.panel->on_commit_result(in.byte() % 4);
                break;
            case 8: {
                std::string text = in.bytes(in.byte() % 16);
                // The candidates are copied from text before it is moved away on the next line;
                // the other order would copy a moved-from string.
                std::vector<std::string> candidates(in.byte() % 8, text);
                h.panel->set_composition(std::move(text), std::move(candidates));
                break;
            }
            case 9:
                // Waits for running jobs, while the next case polls just once, so later events can
                // also arrive with jobs still in flight.
                h.settle();
                break;
            case 10:
                (void)h.panel->poll();
                break;
            default:
                // Any kind from 0 to 12 with only an id filled in, and in half the cases a
                // revision one ahead of the frame, so that mismatched events are tried too.
                event.kind = in.byte() % 13;
                event.value = pick_item();
                event.panel_revision += in.byte() % 2;
                (void)h.panel->handle_event(event);
                break;
        }
        check_frame(h.panel->view());
        // No step opens the panel again, so the remaining input would only reach a closed one.
        if (h.panel->view().panel_generation == 0) break;
    }
    // Gives jobs still in flight time to end before the next input closes the panel and compares
    // the history stamp, and checks the frame they leave.
    h.settle();
    check_frame(h.panel->view());
    return 0;
}
