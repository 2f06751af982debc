// The clipboard panel's frame, list screen and overlays, checked as frame texts.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>

#include "panels/clipboard/tests/clipboard_panel_fixture.h"
#include "ui/port/panel_text.h"

namespace Tesselink::Linux {
namespace {

using ClipboardTesting::ClipboardPanelTest;
using ClipboardTesting::command_lines;
using ClipboardTesting::find_item;
using ClipboardTesting::item_lines;
using ClipboardTesting::item_of;
using Lines = std::vector<std::string>;
namespace Id = ClipboardElement;

std::string repeat(const std::string& part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

bool enabled(const PanelItem& item) {
    return item.enabled;
}

bool menu_entry(const PanelItem& item) {
    return item.kind == ClipboardLook::kMenuEntry;
}

bool has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

Peers::DailyPhraseService::Row phrase_row(std::string id, std::string content, std::string tag = {},
                                          std::string code = {}) {
    Peers::DailyPhraseService::Row row;
    row.id = std::move(id);
    row.content = std::move(content);
    row.tag = std::move(tag);
    row.input_code = std::move(code);
    return row;
}

nlohmann::json numbered_groups(int count) {
    nlohmann::json groups = nlohmann::json::array();
    for (int i = 1; i <= count; ++i) {
        groups.push_back({{"id", "g" + std::to_string(i)}, {"name", "组" + std::to_string(i)}});
    }
    return groups;
}

TEST_F(ClipboardPanelTest, TheListScreenOfOneRecord) {
    insert({"你好"});
    open_on(0);
    EXPECT_EQ(frame().title, "剪贴板与常用语");
    EXPECT_TRUE(frame().custom_layout);
    EXPECT_TRUE(frame().tooltips);
    EXPECT_EQ(frame().width, 480);
    EXPECT_EQ(frame().height, 440);
    EXPECT_EQ(frame().close_rect, (PanelRect{420, 14, 46, 28}));
    EXPECT_EQ(frame().drag_rect, (PanelRect{14, 10, 124, 32}));
    EXPECT_EQ(frame().footer_rect, (PanelRect{14, 423, 452, 14}));
    EXPECT_EQ(frame().input_rect, (PanelRect{14, 52, 406, 32}));
    EXPECT_FALSE(frame().viewport);
    EXPECT_EQ(ClipboardTesting::frame_text(frame()),
              "footer \n"
              "input  | 搜索剪贴板 active composes field 0\n"
              "1 剪贴板 [157,14,58,28] k1 on sel\n"
              "2 常用语 [222,14,58,28] k1 on\n"
              "0 关闭 [420,14,46,28] k2 on\n"
              "52 管理 [428,52,38,32] k1 on\n"
              "20 全部 [14,94,48,28] k1 on sel\n"
              "21 最近 [66,94,48,28] k1 on\n"
              "22 文本 [118,94,48,28] k1 on\n"
              "23 数字 [170,94,48,28] k1 on\n"
              "24 链接 [222,94,48,28] k1 on\n"
              "1000 你好 [15,133,450,54] k4 on sel\n"
              "3000 更多 [410,146,48,28] k1 on\n"
              "32 连续选用 [14,400,108,24] k6 on\n"
              "30 上一页 [281,399,48,26] k1 off\n"
              "31 下一页 [367,399,48,26] k1 off\n"
              "41 复制 [428,399,38,26] k1 on\n"
              "fill [0,0,480,440] #FFF9F9FB\n"
              "fill [157,14,58,28] #FFFFFFFF\n"
              "fill [14,132,452,256] #FFFFFFFF\n"
              "text 1 / 1 [329,400,36,24] #FF8D96A7\n");
    const PanelItem& row = *find_item(frame(), Id::kRow);
    EXPECT_EQ(row.tooltip, "你好");
    EXPECT_EQ(row.text_rect, (PanelRect{25, 143, 386, 17}));
    EXPECT_FALSE(row.detail_rect);
    EXPECT_EQ(row.clip, (PanelRect{14, 132, 452, 256}));
    EXPECT_EQ(row.alignment, 0);
    EXPECT_TRUE(row.multiline);
    EXPECT_EQ(row.fill, 0xFFFFFFFFu);
    EXPECT_EQ(find_item(frame(), Id::kClipboardTab)->text_colour, 0xFF6AA3F3u);
    EXPECT_EQ(find_item(frame(), Id::kPhraseTab)->text_colour, 0xFF8D96A7u);
    EXPECT_EQ(find_item(frame(), Id::kPhraseTab)->selected_fill, 0x00000000u);
}

TEST_F(ClipboardPanelTest, TheCommonPhraseListShowsTagsAndCodes) {
    service_->set_rows({phrase_row("p1", "第一条", "签", "dyt"), phrase_row("p2", "第二条")});
    service_->set_groups(numbered_groups(2));
    open_on(1);
    EXPECT_EQ(frame().input_placeholder, "搜索常用语");
    EXPECT_EQ(frame().input_rect, (PanelRect{136, 52, 284, 32}));
    EXPECT_FALSE(frame().composes) << "the phrase search does not type through the engine";
    EXPECT_EQ(item_lines(frame(),
                         [](const PanelItem& item) { return item.id < 1000 || item.id >= 3000; }),
              (Lines{"1 剪贴板 [157,14,58,28] k1 on", "2 常用语 [222,14,58,28] k1 on sel",
                     "0 关闭 [420,14,46,28] k2 on", "55 全部分组 ▾ [14,52,112,32] k0 on",
                     "52 管理 [428,52,38,32] k1 on", "3000 更多 [410,108.5,48,28] k1 on",
                     "3001 更多 [410,163,48,28] k1 on", "32 连续选用 [14,400,108,24] k6 on",
                     "30 上一页 [281,399,48,26] k1 off", "31 下一页 [367,399,48,26] k1 off",
                     "41 复制 [428,399,38,26] k1 on"}));
    const PanelItem& first = *find_item(frame(), Id::kRow);
    EXPECT_EQ(item_of(frame(), Id::kRow), "1000 第一条 [15,95,450,55] k4 on sel");
    EXPECT_EQ(first.detail, "签 · dyt");
    EXPECT_EQ(first.detail_rect, (PanelRect{25, 126, 386, 16}));
    EXPECT_EQ(item_of(frame(), Id::kRow + 1), "1001 第二条 [15,150,450,54] k4 on");
    EXPECT_EQ(find_item(frame(), Id::kRow + 1)->detail, "");
}

TEST_F(ClipboardPanelTest, EmptyListTexts) {
    struct Case {
        const char* name;
        bool recording;
        std::string search;
        std::string text;
        bool button;
    };
    const Case cases[] = {
        {"recording off", false, "", "text 剪贴板功能已关闭 [40,221,400,24] #FF8D96A7", true},
        {"recording off, searching", false, "x", "text 剪贴板功能已关闭 [40,221,400,24] #FF8D96A7",
         true},
        {"recording on", true, "", "text 暂无内容 [40,240,400,24] #FF8D96A7", false},
        {"recording on, searching", true, "x", "text 没有找到匹配内容 [40,240,400,24] #FF8D96A7",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardTesting::exec_sql(db_, std::string("UPDATE clipboard_preferences SET value=") +
                                            (c.recording ? "1" : "0") + " WHERE key='recording'");
        open_on(0);
        if (!c.search.empty()) {
            (void)type(c.search);
            settle();
        }
        EXPECT_TRUE(has(command_lines(frame()), c.text));
        EXPECT_EQ(item_of(frame(), Id::kEnableRecording),
                  c.button ? "53 去设置中开启 [180,253,120,28] k1 on" : "none");
        EXPECT_EQ(item_of(frame(), Id::kCategory),
                  c.recording ? "20 全部 [14,94,48,28] k1 on sel" : "none");
        EXPECT_EQ(item_of(frame(), Id::kScrollBar), "none");
    }
    EXPECT_EQ(press(Id::kEnableRecording).page, 0u) << "only shown with recording off";
}

// A history that cannot be listed is said to be so, with a retry, and never as
// recording turned off: the setting is on, sending the user there helps nothing.
TEST_F(ClipboardPanelTest, AHistoryThatCannotBeListedSaysSoAndOffersARetry) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string text;
    };
    std::unique_ptr<Peers::FrontEndPeerProcess> holder;
    const Case cases[] = {
        {"damaged", [&] { ASSERT_TRUE(Testing::write_file(db_, std::string(8192, 'x'))); },
         "text 剪贴板历史暂不可用，请重试 [40,221,400,24] #FF8D96A7"},
        {"a directory",
         [&] {
             std::filesystem::remove(db_);
             std::filesystem::create_directory(db_);
         },
         "text 剪贴板历史暂不可用，请重试 [40,221,400,24] #FF8D96A7"},
        {"a FIFO",
         [&] {
             std::filesystem::remove(db_);
             ASSERT_EQ(::mkfifo(db_.c_str(), 0600), 0);
         },
         "text 剪贴板历史暂不可用，请重试 [40,221,400,24] #FF8D96A7"},
        {"locked by a writer",
         [&] {
             holder = std::make_unique<Peers::FrontEndPeerProcess>(
                 TESSELINK_CLIPBOARD_WRITER,
                 std::vector<std::string>{db_.string(), "exec", "BEGIN EXCLUSIVE", "ready", "wait",
                                          "commit"});
             ASSERT_TRUE(ClipboardTesting::wait_ready(*holder));
         },
         "text 数据库正忙，请重试 [40,221,400,24] #FF8D96A7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(db_);
        db_ = ClipboardTesting::make_history(dir_);
        insert({"一条"});
        c.spoil();
        open_on(0);
        EXPECT_TRUE(has(command_lines(frame()), c.text))
            << ::testing::PrintToString(command_lines(frame()));
        EXPECT_EQ(item_of(frame(), Id::kRetryListing), "54 重试 [200,253,80,28] k1 on");
        EXPECT_EQ(item_of(frame(), Id::kEnableRecording), "none");

        // Mended, the retry lists the history.
        if (holder) {
            holder->close_input();
            EXPECT_EQ(holder->wait_exit(std::chrono::seconds(30)), 0);
            holder.reset();
        } else {
            std::filesystem::remove_all(db_);
            db_ = ClipboardTesting::make_history(dir_);
            insert({"一条"});
        }
        EXPECT_EQ(press(Id::kRetryListing).page, 0u);
        settle();
        EXPECT_EQ(item_of(frame(), Id::kRow), "1000 一条 [15,133,450,54] k4 on sel");
        EXPECT_EQ(item_of(frame(), Id::kRetryListing), "none");
    }
}

TEST_F(ClipboardPanelTest, WhileBusyOnlyTheCloseRegionWorks) {
    insert({"一条"});
    save_tab(0);
    panel().open(1, make_shared_flag(true), false, 0, 0, 1.0);
    EXPECT_TRUE(has(command_lines(frame()), "text 正在加载… [40,221,400,24] #FF8D96A7"));
    settle();

    (void)type("一");
    ASSERT_TRUE(panel().is_busy());
    EXPECT_EQ(frame().footer, "正在加载…");
    EXPECT_EQ(item_lines(frame(), enabled), (Lines{"0 关闭 [420,14,46,28] k2 on"}));
    EXPECT_EQ(item_of(frame(), Id::kRow), "1000 一条 [15,133,450,54] k4 off sel");
    EXPECT_EQ(press(Id::kRow), NativePanelAction{});
    EXPECT_TRUE(frame().input_field) << "typing goes on while busy";
    EXPECT_EQ(dismiss().type, NativePanelAction::kClose);
    EXPECT_EQ(frame().panel_generation, 0u);
}

TEST_F(ClipboardPanelTest, AnImagePlaceholderIsNeverCopied) {
    insert({"[图片]x", "[图片]"});
    open_on(0);
    EXPECT_EQ(item_of(frame(), Id::kCopy), "41 复制 [428,399,38,26] k1 off");
    (void)key(0xFF54);  // Down
    EXPECT_EQ(item_of(frame(), Id::kCopy), "41 复制 [428,399,38,26] k1 on");
}

TEST_F(ClipboardPanelTest, RowHeightsFollowTextDetailAndLinks) {
    struct Case {
        const char* name;
        std::vector<std::string> assignments;
        double height;
        double text_height;
        std::string detail;
    };
    const Case cases[] = {
        {"40 units", {"content=" + repeat("中", 40)}, 54, 17, ""},
        {"41 units", {"content=" + repeat("中", 41)}, 54, 34, ""},
        {"41 units, topped", {"content=" + repeat("中", 41), "top_order=1"}, 72, 34, "置顶"},
        {"40 units, pinned",
         {"content=" + repeat("中", 40), "fixed_position=0"},
         55,
         17,
         "固定位置"},
        {"pinned and topped",
         {"content=中", "fixed_position=0", "top_order=1"},
         55,
         17,
         "固定位置"},
        {"from another device",
         {"content=中", "top_order=1", "sync_status=2", "client_type=phone"},
         55,
         17,
         "置顶 · 来自其他设备"},
        {"a link", {"content=见 www.example.com"}, 65, 17, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardTesting::exec_sql(db_, "DELETE FROM clipboard");
        insert_row(c.assignments);
        open_on(0);
        const PanelItem* row = find_item(frame(), Id::kRow);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->rect, (PanelRect{15, 133, 450, c.height}));
        EXPECT_EQ(row->text_rect, (PanelRect{25, 143, 386, c.text_height}));
        EXPECT_EQ(row->detail, c.detail);
        if (c.detail.empty()) {
            EXPECT_FALSE(row->detail_rect);
        } else {
            EXPECT_EQ(row->detail_rect, (PanelRect{25, 147 + c.text_height, 386, 16}));
        }
        EXPECT_EQ(find_item(frame(), Id::kMore)->rect.y, 133 + (c.height - 28) / 2);
    }
}

TEST_F(ClipboardPanelTest, PreviewsOfLongAndBlankTexts) {
    insert({repeat("长", 150), "   "});
    open_on(0);
    EXPECT_EQ(row_text(0), "");
    EXPECT_EQ(row_text(1), repeat("长", 100));
    EXPECT_EQ(find_item(frame(), Id::kRow + 1)->tooltip, repeat("长", 150));
}

TEST_F(ClipboardPanelTest, LinkChipWidthsAndTheNextThree) {
    insert({"x abcd abcdefgh abcdefghijklmnopqrst", "aaaa bbbb cccc dddd eeee"});
    open_on(0);
    const auto chips = [&] {
        return item_lines(frame(), [](const PanelItem& item) {
            return (item.id >= 2000 && item.id < 3000) || item.id == 50;
        });
    };
    EXPECT_EQ(chips(),
              (Lines{"2000 aaaa [25,170,44,22] k1 on", "2001 bbbb [74,170,44,22] k1 on",
                     "2002 cccc [123,170,44,22] k1 on", "50 … [374,170,28,22] k1 on",
                     "2003 abcd [25,235,44,22] k1 on", "2004 abcdefgh [74,235,66,22] k1 on",
                     "2005 abcdefghijklmnopqrst [145,235,118,22] k1 on"}));
    EXPECT_EQ(find_item(frame(), 2005)->tooltip, "abcdefghijklmnopqrst");
    EXPECT_EQ(find_item(frame(), 2005)->fill, 0xFFF1F5FBu);
    (void)press(Id::kMoreLinks);
    // Chips are numbered in the order the frame shows them.
    EXPECT_EQ(chips(), (Lines{"2000 dddd [25,170,44,22] k1 on", "2001 eeee [74,170,44,22] k1 on",
                              "50 … [374,170,28,22] k1 on", "2002 abcd [25,235,44,22] k1 on",
                              "2003 abcdefgh [74,235,66,22] k1 on",
                              "2004 abcdefghijklmnopqrst [145,235,118,22] k1 on"}));
    (void)press(Id::kMoreLinks);
    EXPECT_EQ(item_of(frame(), 2000), "2000 aaaa [25,170,44,22] k1 on");
}

TEST_F(ClipboardPanelTest, PageLabelsAndPagingButtons) {
    insert({"只有一页"});
    open_on(0);
    const auto footer = [&] {
        Lines lines = item_lines(frame(), [](const PanelItem& item) {
            return item.id == Id::kPreviousPage || item.id == Id::kNextPage;
        });
        for (const std::string& line : command_lines(frame())) {
            if (line.find("[329,400,36,24]") != std::string::npos) lines.push_back(line);
        }
        return lines;
    };
    EXPECT_EQ(footer(),
              (Lines{"30 上一页 [281,399,48,26] k1 off", "31 下一页 [367,399,48,26] k1 off",
                     "text 1 / 1 [329,400,36,24] #FF8D96A7"}));
    ASSERT_EQ(ClipboardTesting::run_writer(db_, {"fill", "44", "8"}).status, 0);
    ASSERT_TRUE(
        wait_until([&] { return footer().back() == "text 1 / 3 [329,400,36,24] #FF8D96A7"; }));
    EXPECT_EQ(footer(),
              (Lines{"30 上一页 [281,399,48,26] k1 off", "31 下一页 [367,399,48,26] k1 on",
                     "text 1 / 3 [329,400,36,24] #FF8D96A7"}));
    for (int i = 0; i < 2; ++i) {
        (void)press(Id::kNextPage);
        settle();
    }
    EXPECT_EQ(footer(),
              (Lines{"30 上一页 [281,399,48,26] k1 on", "31 下一页 [367,399,48,26] k1 off",
                     "text 3 / 3 [329,400,36,24] #FF8D96A7"}));
    EXPECT_EQ(press(Id::kNextPage), NativePanelAction{});
    EXPECT_FALSE(panel().is_busy()) << "a disabled button does nothing";
}

// A button's label has its width less 4 pixels on each side; at scale 1 every
// footer button shows its label whole, never cut short with an ellipsis.
TEST_F(ClipboardPanelTest, EveryFooterButtonShowsItsWholeLabel) {
    insert({"一条"});
    open_on(0);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    int buttons = 0;
    for (const PanelItem& item : frame().items) {
        if (item.rect.y < 399 || item.text.empty() || item.id == Id::kContinuous) continue;
        SCOPED_TRACE(item.text);
        ++buttons;
        EXPECT_LE(UI::panel_text_width(cr, item.text, item.font_size), item.rect.width - 8);
    }
    EXPECT_EQ(buttons, 3) << "上一页, 下一页, 复制";
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST_F(ClipboardPanelTest, TheScrollBarAndItsThumb) {
    std::vector<std::string> rows;
    for (int i = 10; i >= 0; --i) rows.push_back("行" + std::to_string(i));
    insert(rows);
    open_on(0);
    EXPECT_EQ(item_of(frame(), Id::kScrollBar), "58  [456,136,8,248] k2 on");
    EXPECT_EQ(find_item(frame(), Id::kScrollBar)->tooltip, "滚动列表");
    EXPECT_TRUE(has(command_lines(frame()), "fill [458,136,4,112.727] #FFBFC7D2 over"));
    EXPECT_EQ(row_text(4), "行4");
    EXPECT_EQ(row_text(5), "none") << "rows past the list box are not built";

    (void)press_at(Id::kScrollBar, 460, 136 + 248);
    EXPECT_EQ(row_text(10), "行10");
    EXPECT_EQ(row_text(9), "none");
    EXPECT_TRUE(has(command_lines(frame()), "fill [458,360,4,24] #FFBFC7D2 over"));
    (void)press_at(Id::kScrollBar, 460, 136);
    EXPECT_EQ(row_text(0), "行0");
}

TEST_F(ClipboardPanelTest, EditorFieldIdentityChangesByFourBetweenOpenings) {
    insert({"编辑我"});
    open_on(0);
    EXPECT_EQ(frame().field_id, 0u);
    (void)press(Id::kMore);
    (void)press(Id::kEdit);
    const std::uint64_t first = frame().field_id;
    (void)press(Id::kCancel);
    EXPECT_EQ(frame().field_id, 0u);
    (void)press(Id::kMore);
    (void)press(Id::kEdit);
    EXPECT_EQ(frame().field_id, first + 4);
    EXPECT_EQ(first % 4, 1u) << "the content field is field 1";
}

TEST_F(ClipboardPanelTest, AStatusTextWinsOverTheCommitWait) {
    insert({"上屏"});
    open_on(0);
    (void)press(Id::kRow);
    ASSERT_EQ(settle().size(), 1u);
    EXPECT_EQ(frame().footer, "正在等待上屏确认…");
    panel().on_commit_result(2);
    EXPECT_EQ(frame().footer, "上屏结果尚未确认，请等待");
}

TEST_F(ClipboardPanelTest, TheItemMenuOnTheCommonPhraseTab) {
    service_->set_rows({phrase_row("p1", "短语")});
    open_on(1);
    (void)secondary(Id::kRow, 100, 150);
    EXPECT_TRUE(frame().modal_layer);
    EXPECT_TRUE(frame().handles_close);
    EXPECT_FALSE(frame().input_field);
    EXPECT_EQ(item_lines(frame(), enabled), (Lines{"42 查看 / 编辑 [105,155,160,32] k10 on top",
                                                   "41 复制 [105,189,160,32] k10 on top"}));
    EXPECT_EQ(command_lines(frame()).back(), "fill [100,150,170,78] #FFFFFFFF over");
}

TEST_F(ClipboardPanelTest, ItemMenusOfPinnedTopAndImageRecords) {
    struct Case {
        const char* name;
        std::vector<std::string> assignments;
        Lines entries;
    };
    const Case cases[] = {
        {"plain",
         {"content=文字"},
         {"42 查看 / 编辑 [13,13,160,32] k10 on top", "41 复制 [13,47,160,32] k10 on top",
          "43 固定当前位置 [13,81,160,32] k10 on top", "44 置顶 [13,115,160,32] k10 on top",
          "46 添加到常用语 [13,149,160,32] k10 on top", "45 删除 [13,183,160,32] k10 on top"}},
        {"pinned",
         {"content=文字", "fixed_position=0"},
         {"42 查看 / 编辑 [13,13,160,32] k10 on top", "41 复制 [13,47,160,32] k10 on top",
          "43 取消固定位置 [13,81,160,32] k10 on top", "44 置顶 [13,115,160,32] k10 off top",
          "46 添加到常用语 [13,149,160,32] k10 on top",
          "45 取消固定后可删除 [13,183,160,32] k10 off top"}},
        {"topped",
         {"content=文字", "top_order=2"},
         {"42 查看 / 编辑 [13,13,160,32] k10 on top", "41 复制 [13,47,160,32] k10 on top",
          "43 固定当前位置 [13,81,160,32] k10 on top", "44 取消置顶 [13,115,160,32] k10 on top",
          "46 添加到常用语 [13,149,160,32] k10 on top", "45 删除 [13,183,160,32] k10 on top"}},
        {"image",
         {"content=[图片]"},
         {"42 查看 / 编辑 [13,13,160,32] k10 off top", "41 复制 [13,47,160,32] k10 off top",
          "43 固定当前位置 [13,81,160,32] k10 on top", "44 置顶 [13,115,160,32] k10 on top",
          "46 添加到常用语 [13,149,160,32] k10 off top", "45 删除 [13,183,160,32] k10 on top"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardTesting::exec_sql(db_, "DELETE FROM clipboard");
        insert_row(c.assignments);
        open_on(0);
        (void)secondary(Id::kRow, 0, 0);
        EXPECT_EQ(item_lines(frame(), menu_entry), c.entries);
        EXPECT_EQ(command_lines(frame()).back(), "fill [8,8,170,218] #FFFFFFFF over");
        EXPECT_EQ(item_of(frame(), Id::kRow).find(" off") != std::string::npos, true);
    }
}

TEST_F(ClipboardPanelTest, AMenuAskedNearTheCornerIsMovedInside) {
    insert({"角落"});
    open_on(0);
    (void)secondary(Id::kRow, 470, 430);
    EXPECT_EQ(command_lines(frame()).back(), "fill [302,216,170,218] #FFFFFFFF over");
    EXPECT_EQ(item_of(frame(), Id::kEdit), "42 查看 / 编辑 [307,221,160,32] k10 on top");
    // A press on no element closes the menu.
    (void)press(0);
    EXPECT_FALSE(frame().modal_layer);
    EXPECT_EQ(item_of(frame(), Id::kEdit), "none");
}

TEST_F(ClipboardPanelTest, NineGroupsInBothPickers) {
    auto row = phrase_row("p1", "短语");
    row.group_id = "g3";
    service_->set_rows({row});
    service_->set_groups(numbered_groups(9));
    open_on(1);
    (void)press(Id::kGroupSelector);
    const auto picker = [&] { return item_lines(frame(), menu_entry); };
    EXPECT_EQ(
        picker(),
        (Lines{"100 全部分组 [18,90,160,28] k10 on sel top", "101 组1 [18,120,160,28] k10 on top",
               "102 组2 [18,150,160,28] k10 on top", "103 组3 [18,180,160,28] k10 on top",
               "104 组4 [18,210,160,28] k10 on top", "105 组5 [18,240,160,28] k10 on top",
               "106 组6 [18,270,160,28] k10 on top", "107 组7 [18,300,160,28] k10 on top",
               "108 组8 [18,330,160,28] k10 on top", "51 更多分组… [18,360,160,28] k10 on top"}));
    EXPECT_EQ(command_lines(frame()).back(), "fill [14,86,168,306] #FFFFFFFF over");
    (void)press(Id::kMoreGroups);
    EXPECT_EQ(picker(), (Lines{"100 全部分组 [18,90,160,28] k10 on sel top",
                               "109 组9 [18,120,160,28] k10 on top",
                               "51 更多分组… [18,150,160,28] k10 on top"}));
    EXPECT_EQ(command_lines(frame()).back(), "fill [14,86,168,96] #FFFFFFFF over");
    (void)press(Id::kMoreGroups);
    EXPECT_EQ(item_of(frame(), Id::kGroup), "101 组1 [18,120,160,28] k10 on top");
    (void)press(Id::kGroup + 2);
    settle();
    EXPECT_EQ(item_of(frame(), Id::kGroupSelector), "55 组3 ▾ [14,52,112,32] k0 on");

    (void)press(Id::kMore);
    (void)press(Id::kEdit);
    (void)press(Id::kEditorGroup);
    EXPECT_EQ(
        picker(),
        (Lines{"101 组1 [74,226,376,28] k10 on top", "102 组2 [74,254,376,28] k10 on top",
               "103 组3 [74,282,376,28] k10 on sel top", "104 组4 [74,310,376,28] k10 on top",
               "105 组5 [74,338,376,28] k10 on top", "51 更多分组… [74,366,376,28] k10 on top"}));
    EXPECT_EQ(command_lines(frame()).back(), "fill [70,222,384,176] #FFFFFFFF over");
    EXPECT_FALSE(frame().input_field);
    (void)press(Id::kGroup + 4);
    EXPECT_EQ(item_of(frame(), Id::kEditorGroup), "63 组5 ▾ [70,190,384,30] k0 on top");
}

TEST_F(ClipboardPanelTest, ThePasteboardGroupIsNamed) {
    struct Case {
        const char* name;
        nlohmann::json groups;
        std::string line;
    };
    const Case cases[] = {
        {"built-in name", numbered_groups(1), "63 剪贴板 ▾ [70,190,384,30] k0 on top"},
        {"the service's name", nlohmann::json::array({{{"id", "pasteboard"}, {"name", "收集箱"}}}),
         "63 收集箱 ▾ [70,190,384,30] k0 on top"},
    };
    insert({"收进常用语"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service_->set_groups(c.groups);
        open_on(0);
        (void)press(Id::kMore);
        (void)press(Id::kAddPhrase);
        settle();
        EXPECT_EQ(item_of(frame(), Id::kEditorGroup), c.line);
    }
}

TEST_F(ClipboardPanelTest, ThePhraseEditorAndItsFocusedField) {
    auto row = phrase_row("p1", "正文内容", "标签", "zwnr");
    row.group_id = "default";
    service_->set_rows({row});
    open_on(1);
    (void)press(Id::kMore);
    (void)press(Id::kEdit);
    EXPECT_EQ(item_lines(frame()),
              (Lines{"60  [26,82,428,100] k2 on top", "63 默认分组 ▾ [70,190,384,30] k0 on top",
                     "61 标签 [26,246,428,28] k2 on top", "62 zwnr [26,300,300,28] k2 on top",
                     "64 恢复自动生成 [330,300,124,28] k1 on top",
                     "48 取消 [280,388,76,28] k0 on top", "47 保存 [368,388,76,28] k11 on top"}));
    EXPECT_TRUE(frame().modal_layer);
    EXPECT_TRUE(frame().handles_close);
    EXPECT_FALSE(frame().close_rect);
    EXPECT_FALSE(frame().drag_rect);
    EXPECT_EQ(frame().input_rect, (PanelRect{26, 82, 428, 100}));
    EXPECT_EQ(frame().input_text, "正文内容");
    EXPECT_TRUE(frame().input_multiline);
    EXPECT_EQ(frame().footer_rect, (PanelRect{26, 362, 428, 20}));
    const Lines commands = command_lines(frame());
    for (const char* wanted :
         {"fill [0,0,480,440] #66000000", "fill [10,12,460,416] #FFF9F9FB",
          "text 编辑常用语 [26,26,400,28] #FF111111", "text 4 / 20000 [330,60,124,18] #FF8D96A7",
          "text 输入码（1–8 位英文字母） [26,280,400,18] #FF8D96A7",
          // The selected row stays visible behind the editor.
          "fill [15,95,450,55] #FFEDF4FF", "text 正文内容 [25,103,386,30] #FF111111"}) {
        SCOPED_TRACE(wanted);
        EXPECT_TRUE(has(commands, wanted));
    }

    (void)press(Id::kLabelField);
    EXPECT_EQ(frame().input_rect, (PanelRect{26, 246, 428, 28}));
    EXPECT_EQ(frame().input_text, "标签");
    EXPECT_FALSE(frame().input_multiline);
    EXPECT_EQ(frame().input_placeholder, "正文");
    EXPECT_EQ(item_of(frame(), Id::kLabelField), "61  [26,246,428,28] k2 on top");
    EXPECT_EQ(item_of(frame(), Id::kContentField), "60 正文内容 [26,82,428,100] k2 on top");
}

TEST_F(ClipboardPanelTest, TheDiscardDialogBlocksEverythingElse) {
    insert({"原文"});
    open_on(0);
    (void)press(Id::kMore);
    (void)press(Id::kEdit);
    (void)type("改过");
    (void)press(Id::kCancel);
    EXPECT_EQ(item_lines(frame(), enabled), (Lines{"57 继续编辑 [170,235,90,30] k0 on top",
                                                   "56 放弃 [276,235,90,30] k11 on top"}));
    EXPECT_FALSE(frame().input_field);
    const Lines commands = command_lines(frame());
    EXPECT_EQ(Lines(commands.end() - 3, commands.end()),
              (Lines{"fill [0,0,480,440] #66000000 over", "fill [88,155,304,130] #FFFFFFFF over",
                     "text 放弃本次编辑？ [108,173,264,32] #FF111111 over"}));
    (void)press(Id::kSave);
    (void)type("再改");
    EXPECT_FALSE(panel().is_busy()) << "neither saved nor typed";
    EXPECT_EQ(frame().input_text, "改过");

    (void)dismiss();  // closes the dialog only
    EXPECT_TRUE(frame().input_field);
    EXPECT_EQ(frame().input_text, "改过");
    (void)press(Id::kCancel);
    (void)press(Id::kKeepEditing);
    EXPECT_EQ(frame().input_text, "改过");
    (void)press(Id::kCancel);
    (void)press(Id::kDiscard);
    EXPECT_FALSE(frame().modal_layer);
    EXPECT_EQ(frame().input_text, "");
    EXPECT_EQ(row_text(0), "原文");
}

}  // namespace
}  // namespace Tesselink::Linux
