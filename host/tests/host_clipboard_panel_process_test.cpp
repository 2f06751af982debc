// The built host's clipboard panel over a history another process wrote, on a private
// Xvfb: what opening it costs the host when one record is huge.

#include "host/tests/host_window_fixture.h"
#include "panels/clipboard/clipboard_store.h"
#include "panels/clipboard/sqlite_connection.h"
#include "panels/clipboard/sqlite_statement.h"

namespace Tesselink::Linux {
namespace {

constexpr char kPanelTitle[] = "Tesselink Native Panel";
constexpr int kReturn = 0xff0d;

class HostClipboardPanel : public HostWindowProcess {
protected:
    // The history at the host's path, with a pinned record first and the texts after it,
    // newest first, every category stale as another writer leaves it.
    void write_history(const std::string& pinned, const std::vector<std::string>& texts) {
        const std::filesystem::path db = data_root() / "db" / "Tesselink.db";
        std::filesystem::create_directories(db.parent_path());
        std::string error;
        ASSERT_TRUE(ClipboardStore::open_or_upgrade(db, &error)) << error;
        SqliteConnection connection;
        ASSERT_TRUE(connection.open_existing(db.string(), 5000));
        ASSERT_TRUE(
            connection.exec("INSERT OR REPLACE INTO clipboard_preferences VALUES('recording',1)"));
        SqliteStatement insert;
        ASSERT_TRUE(insert.prepare(connection,
                                   "INSERT INTO clipboard(client_type,content,md5,time,"
                                   "fixed_position) VALUES('pc',?,'',?,?)"));
        std::int64_t time = 1700000000000;
        const auto add = [&](const std::string& text, std::int64_t position) {
            ASSERT_TRUE(insert.bind_text(1, text) && insert.bind_int64(2, time--) &&
                        insert.bind_int64(3, position));
            ASSERT_EQ(insert.step(), 101) << connection.error_message();
            insert.reset();
        };
        add(pinned, 0);
        for (const std::string& text : texts) add(text, -1);
        // The panel opens on its clipboard tab.
        std::filesystem::create_directories(data_root() / "config");
        std::ofstream(data_root() / "config" / "daily_phrase_ui.ini") << "[daily_phrase]\ntab=0\n";
    }

    void start() {
        ASSERT_TRUE(Present::presented_skin(Skin::Fixtures::PresentedSkin::builtin_light));
        host_ = start_host();
        peer_ = attach_peer();
        generation_ = handshake(*peer_);
        ASSERT_FALSE(generation_.empty());
        keep_alive(*peer_);
        ASSERT_TRUE(activate_at_caret(*peer_, kCaretLeft, kCaretBottom));
        ASSERT_TRUE(ping_until(*peer_, [&] { return shown(Present::kToolbarTitle).has_value(); }));
    }

    // Return on the open panel until it asks to commit; the text asked for. Return does
    // nothing until the page is listed, then commits the first row, which is selected.
    std::optional<std::string> commit_first_row() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<std::string> lines = tap(*peer_, generation_, kReturn);
            if (!peer_->command("send NATIVE_PING")) break;
            const auto pong = read_until(*peer_, "NATIVE_PONG");
            lines.insert(lines.end(), pong.begin(), pong.end());
            for (const std::string& line : lines) {
                if (!line.starts_with("COMMIT_REQUEST:")) continue;
                const auto request = parse_commit_request(std::u16string(line.begin(), line.end()));
                if (request) return request->text;
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    std::unique_ptr<FrontEndPeerProcess> host_;
    std::unique_ptr<FrontEndPeerProcess> peer_;
    std::string generation_;
};

TEST_F(HostClipboardPanel, AHugeRecordKeepsTheHostUnder200MB) {
    // 192 MiB of a three-byte character, listed after the pinned record: the pin and
    // the text tab make the panel order the whole history and classify it.
    std::string huge;
    huge.reserve(std::size_t{192} << 20);
    while (huge.size() < (std::size_t{192} << 20)) huge += "好";
    ASSERT_NO_FATAL_FAILURE(write_history("置顶的一条", {huge, "最早的一条"}));
    std::string().swap(huge);
    ASSERT_NO_FATAL_FAILURE(start());

    const pid_t pid = host_->pid();
    const std::optional<double> before = status_mib(pid, "VmRSS");
    ASSERT_TRUE(before);
    // The peak counts from here.
    reset_peak_memory(pid);
    ASSERT_TRUE(peer_->command("send NATIVE_PANEL_OPEN:Clipboard:" + kContext + ":" + generation_));
    ASSERT_TRUE(ping_until(*peer_, [&] { return shown(kPanelTitle).has_value(); }));
    EXPECT_EQ(commit_first_row(), "置顶的一条") << "the page was listed";

    const std::optional<double> peak = status_mib(pid, "VmHWM");
    ASSERT_TRUE(peak);
    RecordProperty("rss_before_mib", std::to_string(*before));
    RecordProperty("rss_peak_mib", std::to_string(*peak));
    // Loading the record once would add 192 MiB. Under the sanitizers the host alone
    // takes more than the bound, so there only what opening the panel added counts.
    EXPECT_LT(*peak - *before, 64.0) << "resident before the panel opened: " << *before << " MiB";
#if !defined(TESSELINK_SANITIZED_BUILD)
    EXPECT_LT(*peak, 200.0);
#endif
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(host_->wait_exit(kPatience), 0);
}

}  // namespace
}  // namespace Tesselink::Linux
