// The built host's clipboard panel over a history another process wrote, on a private
// Xvfb: what opening it and choosing a huge record cost the host.

#include <set>

#include "host/tests/host_window_fixture.h"
#include "host/tests/scoped_asan_option.h"
#include "panels/clipboard/clipboard_store.h"
#include "panels/clipboard/sqlite_connection.h"
#include "panels/clipboard/sqlite_statement.h"

namespace Tesselink::Linux {
namespace {

constexpr char kPanelTitle[] = "Tesselink Native Panel";
constexpr int kReturn = 0xff0d;
constexpr int kUp = 0xff52;
constexpr int kDown = 0xff54;
// Where the panel draws its list's first row and its status line, at scale 1.
constexpr std::int32_t kFirstRowTop = 140;
constexpr std::int32_t kFirstRowBottom = 185;
constexpr std::int32_t kStatusTop = 427;
constexpr std::int32_t kStatusBottom = 437;

class HostClipboardPanel : public HostWindowProcess {
protected:
    void SetUp() override {
        HostWindowProcess::SetUp();
        // AddressSanitizer keeps up to 256 MiB of freed memory resident to catch late
        // uses: the host's peak would grow with every frame it drew, not with what it
        // holds. A small quarantine still catches what is used soon after its free.
        asan_option_.emplace("quarantine_size_mb=16");
    }
    void TearDown() override {
        asan_option_.reset();
        HostWindowProcess::TearDown();
    }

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

    // What the panel shows now; none while it is not on screen.
    std::optional<Peers::XwdImage> panel_pixels() {
        const auto window = shown(kPanelTitle);
        return window ? window_pixels(*window) : std::nullopt;
    }

    // Pings until the panel shows something else than `before`; what it then shows.
    std::optional<Peers::XwdImage> panel_changed_from(const Peers::XwdImage& before) {
        std::optional<Peers::XwdImage> now;
        const bool changed = ping_until(*peer_, [&] {
            now = panel_pixels();
            return now && now->data != before.data;
        });
        EXPECT_TRUE(changed);
        return changed ? now : std::nullopt;
    }

    // The rightmost column of `pixels` between `left` and `right` on the rows from
    // `top` to `bottom` that differs from the colour at (left, top); `left` when none.
    static std::int32_t ink_reaches(const Peers::XwdImage& pixels, std::int32_t left,
                                    std::int32_t top, std::int32_t right, std::int32_t bottom) {
        const auto ground = pixels.rgb(left, top);
        std::int32_t reach = left;
        for (std::int32_t y = top; y < bottom; ++y) {
            for (std::int32_t x = left; x < right; ++x) {
                if (pixels.rgb(x, y) != ground) reach = std::max(reach, x);
            }
        }
        return reach;
    }

    // Taps `keysym` once; whether the host asked for a commit meanwhile.
    bool tap_commits(int keysym) {
        for (const std::string& line : tap(*peer_, generation_, keysym)) {
            if (line.starts_with("COMMIT_REQUEST:")) return true;
            if (line.starts_with("KEY_RESULT:") && commit_of(line)) return true;
        }
        return false;
    }

    std::optional<ScopedAsanOption> asan_option_;
    std::unique_ptr<FrontEndPeerProcess> host_;
    std::unique_ptr<FrontEndPeerProcess> peer_;
    std::string generation_;
};

// Opening the panel, choosing the huge record with Return, which is too long to
// commit or copy and says so, and then committing the pinned record keep the host
// under 200 MB: the record is never loaded whole.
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
    // Listed once the first row shows its text.
    std::optional<Peers::XwdImage> listed;
    ASSERT_TRUE(ping_until(*peer_, [&] {
        listed = panel_pixels();
        if (!listed) return false;
        std::set<std::uint32_t> colours;
        for (std::int32_t y = kFirstRowTop; y < kFirstRowBottom; ++y) {
            for (std::int32_t x = 0; x < listed->width; ++x)
                colours.insert(listed->rgb(x, y).value_or(0));
        }
        return colours.size() >= 8;
    }));
    EXPECT_EQ(ink_reaches(*listed, 14, kStatusTop, 466, kStatusBottom), 14) << "no status yet";

    // Down selects the huge record; Return on it says it is too long, in a status line
    // longer than the one of a job under way, and commits nothing.
    EXPECT_FALSE(tap_commits(kDown));
    const auto selected = panel_changed_from(*listed);
    ASSERT_TRUE(selected);
    EXPECT_FALSE(tap_commits(kReturn));
    std::optional<Peers::XwdImage> refused;
    EXPECT_TRUE(ping_until(*peer_, [&] {
        refused = panel_pixels();
        return refused && ink_reaches(*refused, 14, kStatusTop, 466, kStatusBottom) > 114;
    })) << "the panel says the record is too long";
    if (refused) {
        std::vector<std::uint32_t> argb;
        for (std::int32_t y = 0; y < refused->height; ++y) {
            for (std::int32_t x = 0; x < refused->width; ++x)
                argb.push_back(0xff000000u | refused->rgb(x, y).value_or(0));
        }
        save_png(refused->width, refused->height, argb, "host-clipboard-huge-record-refused.png");
    }

    // Up, once the refusal is shown, and Return commit the pinned record.
    EXPECT_FALSE(tap_commits(kUp));
    ASSERT_TRUE(refused);
    ASSERT_TRUE(panel_changed_from(*refused));
    EXPECT_EQ(commit_first_row(), "置顶的一条") << "the panel works on";

    const std::optional<double> peak = status_mib(pid, "VmHWM");
    ASSERT_TRUE(peak);
    RecordProperty("rss_before_mib", std::to_string(*before));
    RecordProperty("rss_peak_mib", std::to_string(*peak));
    // Loading the record once would add 192 MiB. Under the sanitizers the host alone
    // takes more than the bound, so there only what the panel added counts.
    EXPECT_LT(*peak - *before, 64.0) << "resident before the panel opened: " << *before << " MiB";
#if !defined(TESSELINK_SANITIZED_BUILD)
    EXPECT_LT(*peak, 200.0);
#endif
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(host_->wait_exit(kPatience), 0);
}

}  // namespace
}  // namespace Tesselink::Linux
