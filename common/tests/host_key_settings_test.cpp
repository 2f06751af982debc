#include "common/host_key_settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/ini_document.h"

namespace Tesselink::Linux {
namespace {

using Storage::IniBindingPreferences;
using Storage::IniDocument;

HostKeySettings read_from(const std::string& text, bool decode_variants = true) {
    const IniDocument doc(text, IniDocument::Utf8Mode::strict);
    return read_host_key_settings(IniBindingPreferences(&doc, &doc, decode_variants));
}

TEST(HostKeySettings, AValidFileWithoutKeysGivesTheDefaults) {
    EXPECT_EQ(read_from("[Other]\nx=1\n"), HostKeySettings{});
    EXPECT_EQ(read_from("k=\xff\n"), HostKeySettings{});  // invalid document
    const HostKeySettings d;
    EXPECT_EQ(d.speech_continuous, (Storage::KeyBinding{true, 24, 0}));
    EXPECT_EQ(d.speech_hold, (Storage::KeyBinding{false, 32, 0}));
}

TEST(HostKeySettings, AppliesRangeRulesAndDefaults) {
    struct Case {
        const char* name;
        std::string key_lines;
        std::function<void(HostKeySettings&)> expect;  // changes from the defaults
        bool decode_variants = true;
    };
    const Case cases[] = {
        {"num sel item 0", "NumSelItem=0", [](auto& s) { s.num_sel_item = false; }},
        {"num sel item false in variant mode", "NumSelItem=false",
         [](auto& s) { s.num_sel_item = false; }},
        {"num sel item false in plain mode", "NumSelItem=false",
         [](auto& s) { s.num_sel_item = false; }, false},
        {"quick del phrase -3", "QuickDelPhrase=-3", [](auto& s) { s.quick_del_phrase = 0; }},
        {"quick del phrase 7", "QuickDelPhrase=7", [](auto& s) { s.quick_del_phrase = 2; }},
        {"quick del phrase 1", "QuickDelPhrase=1", [](auto& s) { s.quick_del_phrase = 1; }},
        {"interval 119", "AsrDoubleCtrlMaxIntervalMs=119", [](auto&) {}},
        {"interval 1201", "AsrDoubleCtrlMaxIntervalMs=1201", [](auto&) {}},
        {"interval 120", "AsrDoubleCtrlMaxIntervalMs=120",
         [](auto& s) { s.asr_double_ctrl_max_interval_ms = 120; }},
        {"interval 1200", "AsrDoubleCtrlMaxIntervalMs=1200",
         [](auto& s) { s.asr_double_ctrl_max_interval_ms = 1200; }},
        {"switch 17", "SwitchChiEngInput=17", [](auto& s) { s.switch_chi_eng_input = 17; }},
        {"switch 0x11", "SwitchChiEngInput=0x11", [](auto& s) { s.switch_chi_eng_input = 17; }},
        {"switch 18", "SwitchChiEngInput=18", [](auto&) {}},
        {"switch 0", "SwitchChiEngInput=0", [](auto& s) { s.switch_chi_eng_input = 0; }},
        {"enable flag text true disables", "EnableQuickClipboard=true",
         [](auto& s) { s.quick_clipboard_enabled = false; }},
        {"enable flag number", "EnableExeConfig=2", [](auto& s) { s.exe_config_enabled = true; }},
        {"enable flag typed bool", "EnableExeSymbol=@Variant(\\0\\0\\0\\x1\\x1)",
         [](auto& s) { s.exe_symbol_enabled = true; }},
        {"shortcut key in hex", "ManageSkinValue=0x4d", [](auto& s) { s.manage_skin_key = 77; }},
        {"every shortcut",
         "EnableShowStatusBar=1\nShowStatusBarValue=1\nEnableTradInput=0\nTradInputValue=2\n"
         "EnableScreenCapture=0\nScreenCaptureValue=3\nExeConfigValue=4\nExeSymbolValue=5\n"
         "EnableManageSkin=0\nEnableShowSoftKeyboard=0\nShowSoftKeyboardValue=6\n"
         "QuickClipboardValue=7\nEnableFullHalf=0\nEnableAsrDoubleCtrlHotkey=0",
         [](auto& s) {
             s.show_status_bar_enabled = true;
             s.show_status_bar_key = 1;
             s.trad_input_enabled = false;
             s.trad_input_key = 2;
             s.screen_capture_enabled = false;
             s.screen_capture_key = 3;
             s.exe_config_key = 4;
             s.exe_symbol_key = 5;
             s.manage_skin_enabled = false;
             s.show_soft_keyboard_enabled = false;
             s.show_soft_keyboard_key = 6;
             s.quick_clipboard_key = 7;
             s.full_half_enabled = false;
             s.asr_double_ctrl_enabled = false;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostKeySettings want;
        c.expect(want);
        EXPECT_EQ(read_from("[Key]\n" + c.key_lines + "\n", c.decode_variants), want);
    }
}

TEST(HostKeySettings, ReadsTheSpeechBindings) {
    const HostKeySettings s = read_from(
        "[Speech]\nContinuousKey=65\nContinuousModifiers=2\nHoldKey=65\nHoldModifiers=18\n"
        "HoldEnabled=1\n");
    EXPECT_EQ(s.speech_continuous, (Storage::KeyBinding{true, 2, 65}));
    EXPECT_EQ(s.speech_hold, (Storage::KeyBinding{true, 32, 0}));
}

}  // namespace
}  // namespace Tesselink::Linux
