#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Tesselink::Linux {

// Lines that other threads post into the line server's queue to wake the loop.
inline constexpr std::u16string_view kModeResourcesLine = u"NATIVE_MODE_RESOURCES";
inline constexpr std::u16string_view kModeWakeLine = u"NATIVE_MODE_WAKE";
inline constexpr std::u16string_view kModelResultsLine = u"NATIVE_MODEL_RESULTS";
inline constexpr std::u16string_view kDailyPhraseChangedLine = u"DAILY_PHRASE_CHANGED";
inline constexpr std::u16string_view kCategoryDictionariesReadyLine =
    u"NATIVE_CATEGORY_DICTIONARIES_READY";
inline constexpr std::u16string_view kDictionaryReadyLine = u"NATIVE_DICTIONARY_READY";
inline constexpr std::u16string_view kPersonalPhrasesReadyLine = u"NATIVE_PERSONAL_PHRASES_READY";
inline constexpr std::u16string_view kUserDictionaryReadyLine = u"NATIVE_USER_DICTIONARY_READY";
inline constexpr std::u16string_view kNativeCloudReady = u"NATIVE_CLOUD_READY";
inline constexpr std::u16string_view kSkinWakeLine = u"NATIVE_SKIN_WAKE";
inline constexpr std::u16string_view kDesktopShortcutWakeLine = u"NATIVE_DESKTOP_SHORTCUT_WAKE";

// One wake line whose notification is never lost. The line server refuses a
// post while 32 lines wait; a result announced only by that refused line would
// sit untaken. So every notification first marks the line owed and then posts
// it, and the loop asks take_owed on each turn: a true answer is handled
// exactly like the line itself. A successful post leaves the mark too, so the
// loop may see one notification twice; taking a result twice finds it once.
class NativeWakeLine {
public:
    // Queues a line for the loop; false when refused. Any thread.
    using Post = std::function<bool(std::u16string)>;

    NativeWakeLine(std::u16string_view line, Post post);
    ~NativeWakeLine();
    NativeWakeLine(const NativeWakeLine&) = delete;
    NativeWakeLine& operator=(const NativeWakeLine&) = delete;

    // Marks the line owed and posts it. Any thread, also under a publisher's
    // mutex (it only queues); never throws.
    void notify() const;
    // A function calling notify that stays usable after this object is gone.
    [[nodiscard]] std::function<void()> notifier() const;
    // Loop thread, once per turn: true when a notification came since the last
    // call.
    [[nodiscard]] bool take_owed();
    [[nodiscard]] std::u16string_view line() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace Tesselink::Linux
