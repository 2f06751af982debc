/*
 * Runs NativeHostSkinSource against real files in a temporary directory and checks which skin,
 * appearance and package bytes a capture carries, and when it must fail. A capture combines the
 * saved preferences, a pending menu choice, the appearance file, the desktop portal's answer and
 * the installed package. It publishes its state under the request's token, and the tests read that
 * state back through last_capture. Menu choices raise the revision and overtake running captures,
 * while changes made by others, such as newly saved preferences or receipt requests, can cancel a
 * pending choice. The last test runs captures against a second process that keeps replacing the
 * files.
 */
#include "skin/native_host_skin_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "skin/native_skin_wake.h"
#include "skin/resource_admission.h"
#include "skin/skin_package_capture.h"
#include "skin/tests/support/container_writer.h"
#include "skin/tests/support/native_host_skin_source_testing.h"
#include "skin/toolbar_settings_store.h"
#include "tests/peers/skin_receipt_client.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using Testing::read_file;
using Testing::write_file;
using Testing_ = NativeHostSkinSourceTesting;

// The ids are in lower case, while package() writes the upper-case form into the container. Tests
// mix the two spellings on purpose, because ids have to match regardless of case.
constexpr char kOld[] = "0123456789abcdef0123456789abcdef";
constexpr char kNew[] = "fedcba9876543210fedcba9876543210";
constexpr char kGlass[] = "builtin.glass.portable";
// 4 MiB, or 4,194,304 bytes, far above the 4096-byte filler of an ordinary test package.
constexpr std::uint64_t kBound = 4u << 20;

// Counts the wakes so that a test can tell a menu choice, which must wake the host, from a
// capture, which must not. The count is atomic so that a wake may come from another thread.
struct CountingWake : NativeSkinWake {
    bool wake() noexcept override {
        ++count;
        return true;
    }
    std::atomic<int> count{0};
};

std::string upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A native container naming `guid`, with one resource holding `filler`.
std::string package(const std::string& guid, char filler = 'x', std::size_t size = 4096) {
    Skin::Fixtures::ContainerSpec fields;
    fields.guid = upper(guid);
    fields.name = "Skin";
    fields.resources.push_back({1, 1, std::string(size, filler)});
    return Skin::Fixtures::write_container(fields);
}

std::string preferences_text(std::string_view guid) {
    return "[Skin]\nSkinGUID=" + std::string(guid) + "\nStateItemColor=-11498497\n";
}

// Turns the outcome of a call into text, so that one comparison covers both a wrong error and a
// missing one: the fallback text matches no expected message. Exceptions not derived from
// std::exception pass through and fail the test.
std::string what_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

// Gives each test its own directories and a source that is built on first use, so a test can write
// files or change options beforehand. The order of the members matters: paths are derived from
// temp_, and source_, declared after them, is destroyed before the directory goes away. The
// preferences file does not exist until a test saves it.
class NativeHostSkinSourceTest : public ::testing::Test {
protected:
    NativeHostSkinSourceTest() {
        fs::create_directories(skins_);
        fs::create_directories(config_.parent_path());
    }

    NativeHostSkinSource::Options options(fs::path skin_file = {}) const {
        NativeHostSkinSource::Options made;
        made.preferences_path = config_.string();
        made.locations = {std::move(skin_file), {skins_}};
        made.package_byte_bound = kBound;
        made.admission = admission_;
        return made;
    }
    NativeHostSkinSource& source(fs::path skin_file = {}) {
        // `skin_file` counts only on the call that builds the source. Later calls, such as those
        // inside take(), return the existing one and ignore the argument.
        if (!source_) {
            source_ = std::make_unique<NativeHostSkinSource>(options(std::move(skin_file)), wake_);
        }
        return *source_;
    }
    fs::path install(const std::string& id, const std::string& bytes) {
        const fs::path path = skins_ / (id + ".velskin");
        EXPECT_TRUE(write_file(path, bytes));
        return path;
    }
    void save_preferences(std::string_view text) {
        // Writes beside the target and renames, so a reader sees either the old file or the new
        // one, never half of it. The rename also puts a different file in place when the text is
        // the same, which the tests on touched inputs depend on.
        const fs::path next = config_.string() + ".next";
        ASSERT_TRUE(write_file(next, text));
        fs::rename(next, config_);
    }
    NativeSkinCaptureRequest request(bool dark = false) {
        NativeSkinCaptureRequest made;
        made.dark = dark;
        // Each request gets a fresh token, starting at 101, because last_capture answers by token.
        made.token = ++tokens_;
        made.stamp = 77;
        made.candidate = {"output-1", 2.0, 3, 4, 32};
        return made;
    }
    // A capture expected to succeed, with the state it published.
    std::pair<NativeSkinCapture, NativeSkinCaptureState> take(bool dark = false) {
        const NativeSkinCaptureRequest asked = request(dark);
        NativeSkinCapture captured = source().capture(asked);
        // Asked right after the capture, since the next capture replaces the published state.
        auto state = source().last_capture(asked.token);
        EXPECT_TRUE(state.has_value());
        return {std::move(captured), state.value_or(NativeSkinCaptureState{})};
    }
    // The text a capture fails with.
    std::string failure() {
        return what_of([&] { (void)source().capture(request()); });
    }

    Testing::TempDir temp_{"skin-source"};
    fs::path config_ = temp_.path() / "data" / "config.ini";
    fs::path skins_ = temp_.path() / "skin";
    std::shared_ptr<Skin::ResourceAdmission> admission_ =
        std::make_shared<Skin::ResourceAdmission>(1u << 30);
    std::shared_ptr<CountingWake> wake_ = std::make_shared<CountingWake>();
    std::unique_ptr<NativeHostSkinSource> source_;
    std::uint64_t tokens_ = 100;
};

TEST_F(NativeHostSkinSourceTest, ConstructionNeedsAWakeAndABoundedPolicy) {
    struct Case {
        const char* name;
        std::uint64_t bound;
        bool with_wake;
        bool accepted;
    };
    // A missing wake and a bound outside 1 to kMaxSkinPackageBound are refused with the same text.
    // Both ends of the range are themselves accepted.
    const Case cases[] = {
        {"no wake", kBound, false, false},
        {"bound 0", 0, true, false},
        {"bound 1", 1, true, true},
        {"largest bound", kMaxSkinPackageBound, true, true},
        {"above 128 MiB", kMaxSkinPackageBound + 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = options();
        made.package_byte_bound = c.bound;
        std::shared_ptr<NativeSkinWake> wake;
        if (c.with_wake) wake = wake_;
        if (c.accepted) {
            NativeHostSkinSource built(made, wake);
            // Revisions start at 1, which later tests use as the base when they count choices.
            EXPECT_EQ(built.revision(), 1u);
            EXPECT_EQ(built.resource_admission(), admission_);
        } else {
            EXPECT_EQ(what_of([&] { NativeHostSkinSource built(made, wake); }),
                      kSkinSourcePolicyRequired);
        }
    }
}

TEST_F(NativeHostSkinSourceTest, FirstCaptureWithoutPreferencesComesUpWithTheDefaultSkin) {
    const auto [captured, state] = take(true);
    ASSERT_TRUE(captured.preferences);
    // Missing preferences on the first capture give a valid but empty set, not a null pointer or
    // an error. The empty skin id stands for the default skin, which needs no package, so there
    // are no package bytes either.
    EXPECT_TRUE(captured.preferences->valid());
    EXPECT_TRUE(captured.preferences->keys().empty());
    EXPECT_EQ(state.skin_id, "");
    EXPECT_EQ(state.package_digest, "");
    EXPECT_TRUE(state.package_path.empty());
    EXPECT_FALSE(captured.package_bytes);
    EXPECT_TRUE(captured.dark);
    EXPECT_EQ(captured.stamp, 77u);
    EXPECT_EQ(captured.candidate, (NativeSkinDisplayIdentity{"output-1", 2.0, 3, 4, 32}));
    EXPECT_FALSE(captured.explicit_package);
    EXPECT_EQ(captured.admission, admission_);
    EXPECT_EQ(state.revision, 1u);
    EXPECT_TRUE(state.capture_token->load());

    // Still missing, they give the default skin again, so that a display change never
    // costs the window...
    const auto [again, again_state] = take();
    EXPECT_TRUE(again.preferences->keys().empty());
    EXPECT_EQ(again_state.skin_id, "");
    // ...while preferences that vanish once the host has read them are an error...
    save_preferences(preferences_text(""));
    (void)take();
    // The difference from the start of this test is the successful read just before: once
    // preferences have been read, their absence counts as a failure and no longer as a first
    // start.
    fs::remove(config_);
    EXPECT_EQ(failure(), kSkinPreferencesUnavailable);
    // ...unless a menu choice covers them.
    ASSERT_TRUE(source().select_menu_skin(kGlass));
    const auto [chosen, chosen_state] = take();
    EXPECT_EQ(chosen_state.skin_id, kGlass);
    ASSERT_TRUE(chosen_state.selection);
    // The choice is written into the captured preferences even though there is no file behind
    // them. The fallback "?" would show up if the key were missing.
    EXPECT_EQ(chosen.preferences->string_value("Skin/SkinGUID", "?"), kGlass);
}

TEST_F(NativeHostSkinSourceTest, MalformedPreferencesAreRefusedAfterTheFirstCapture) {
    save_preferences(preferences_text(""));
    (void)take();
    // The filler alone is one byte more than 512 KiB, so the file is refused for its size although
    // it starts with good text.
    const std::string oversized = preferences_text("") + std::string(524289, ';');
    save_preferences(oversized);
    EXPECT_EQ(failure(), kSkinPreferencesUnavailable);
    // A menu choice covers only a missing file, not an unreadable one.
    save_preferences(preferences_text(""));
    ASSERT_TRUE(source().select_menu_skin(kGlass));
    save_preferences(oversized);
    EXPECT_EQ(failure(), kSkinPreferencesUnavailable);
    // With the oversized file gone the same choice takes effect: the failed capture in between did
    // not discard it.
    fs::remove(config_);
    EXPECT_EQ(take().second.skin_id, kGlass);
}

TEST_F(NativeHostSkinSourceTest, ThemeModeOverridesTheDesktopOnlyForLightAndDark) {
    struct Case {
        const char* name;
        std::optional<std::string> appearance;      // the file's text; none: no file
        std::optional<std::optional<bool>> portal;  // none: the portal never answered
        bool request_dark;
        bool want;
    };
    // ThemeMode 1 means light and 2 means dark, and both win over everything else. With any other
    // value, or without the key, the portal's answer decides, and if there is none the request's
    // own flag does. The case of a desktop without preference has an engaged outer optional around
    // an empty inner one: the portal answered, but named no preference, so the request's dark flag
    // stands.
    const Case cases[] = {
        {"no file, no portal, request light", std::nullopt, std::nullopt, false, false},
        {"no file, no portal, request dark", std::nullopt, std::nullopt, true, true},
        {"2 beats a light desktop", "[Appearance]\nThemeMode=2\n", std::optional<bool>(false),
         false, true},
        {"1 beats a dark desktop", "[Appearance]\nThemeMode=1\n", std::optional<bool>(true), true,
         false},
        {"0 follows a dark desktop", "[Appearance]\nThemeMode=0\n", std::optional<bool>(true),
         false, true},
        {"3 follows a light desktop", "[Appearance]\nThemeMode=3\n", std::optional<bool>(false),
         true, false},
        {"desktop without preference", "[Appearance]\nThemeMode=3\n",
         std::optional<std::optional<bool>>(std::optional<bool>()), true, true},
        {"no key follows the desktop", "[Other]\nA=1\n", std::optional<bool>(true), false, true},
    };
    save_preferences(preferences_text(""));
    const fs::path appearance = config_.parent_path() / "settings_theme.ini";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The portal's answer stays with a source for its lifetime, so each case needs a new one.
        // The appearance file of the previous case has to go as well.
        source_.reset();
        fs::remove(appearance);
        if (c.appearance) {
            ASSERT_TRUE(write_file(appearance, *c.appearance));
        }
        if (c.portal) Testing_::answer_portal(source(), *c.portal);
        EXPECT_EQ(take(c.request_dark).first.dark, c.want);
    }
}

TEST_F(NativeHostSkinSourceTest, APortalThatNeverAnswersIsWaitedForOnlyBoundedly) {
    save_preferences(preferences_text(""));
    // Puts the source in the state of waiting for an answer that does not come. The capture must
    // still return, and it then falls back on the request's dark flag.
    Testing_::mark_watching(source());
    EXPECT_TRUE(take(true).first.dark);
    // Once answered, the answer holds for every later capture.
    Testing_::answer_portal(source(), false);
    EXPECT_FALSE(take(true).first.dark);
    EXPECT_FALSE(take(true).first.dark);
}

TEST_F(NativeHostSkinSourceTest, AnUnreadableAppearanceFileFailsTheCapture) {
    save_preferences(preferences_text(""));
    const fs::path appearance = config_.parent_path() / "settings_theme.ini";
    // A directory under the file's name exists but cannot be read as a file. That must not be
    // taken for a missing file, which is harmless, as the last capture of this test shows.
    fs::create_directory(appearance);
    EXPECT_EQ(failure(), kSkinAppearanceUnavailable);
    fs::remove(appearance);
    ASSERT_TRUE(write_file(appearance, std::string(524289, ';')));
    EXPECT_EQ(failure(), kSkinAppearanceUnavailable);
    fs::remove(appearance);
    (void)take();
}

TEST_F(NativeHostSkinSourceTest, SkinIdentifiersAreBoundedInCodeUnits) {
    std::string wide;
    // This character takes three bytes in UTF-8 but one UTF-16 code unit. 128 of them make 384
    // bytes and are accepted, while 129 ASCII bytes are refused, so a limit on bytes would fail
    // here.
    for (int i = 0; i < 128; ++i) wide += "皮";
    struct Case {
        const char* name;
        std::string guid;
        bool accepted;
    };
    const Case cases[] = {
        {"128 ASCII units", std::string(128, 'a'), true},
        {"129 ASCII units", std::string(129, 'a'), false},
        {"128 units of three bytes", wide, true},
        {"129 units of three bytes", wide + "皮", false},
        {"128 units inside white space", "  " + std::string(128, 'b') + "\t", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save_preferences(preferences_text(c.guid));
        if (c.accepted) {
            const auto [captured, state] = take();
            // The id is trimmed before it is measured and published: the case with white space
            // around it has 131 bytes in the file but gives 128. A skin that is not installed does
            // not fail the capture, which just carries no package bytes.
            EXPECT_EQ(state.skin_id.size(), c.guid == wide ? wide.size() : 128u);
            EXPECT_FALSE(captured.package_bytes);
        } else {
            EXPECT_EQ(failure(), kSkinSelectionInvalid);
        }
    }
}

TEST_F(NativeHostSkinSourceTest, TheInstalledPackageOfThePreferredSkinIsCaptured) {
    const std::string bytes = package(kOld);
    const fs::path path = install(kOld, bytes);
    // Saved in upper case while the file name is in lower case. The lookup has to find it, and the
    // published id keeps the spelling of the preferences.
    save_preferences(preferences_text(upper(kOld)));
    const auto [captured, state] = take();
    ASSERT_TRUE(captured.package_bytes);
    EXPECT_EQ(*captured.package_bytes, bytes);
    EXPECT_EQ(state.package_digest, sha256_hex(bytes));
    EXPECT_EQ(state.package_path, path);
    ASSERT_TRUE(state.package_revision);
    EXPECT_EQ(state.skin_id, upper(kOld));
    EXPECT_FALSE(state.selection);
    EXPECT_EQ(wake_->count.load(), 0);
}

TEST_F(NativeHostSkinSourceTest, PackageFailuresPassThroughTheirOwnTexts) {
    save_preferences(preferences_text(kOld));
    auto made = options();
    made.package_byte_bound = 1000;
    // Sets source_ directly, before anything calls source(), so that the smaller bound applies.
    // The 1000 bytes are less than the package's filler alone.
    source_ = std::make_unique<NativeHostSkinSource>(made, wake_);
    install(kOld, package(kOld, 'x', 4096) + std::string(2000, 'p'));
    const NativeSkinCaptureRequest asked = request();
    EXPECT_EQ(what_of([&] { (void)source().capture(asked); }), kSkinPackageReadFailed);
    // Published before the package was read, with nothing of the package.
    const auto state = source().last_capture(asked.token);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->skin_id, kOld);
    EXPECT_EQ(state->package_digest, "");
}

TEST_F(NativeHostSkinSourceTest, AFixedSkinFileIsCapturedWhateverIsChosen) {
    const std::string bytes = package(kNew, 'f');
    const fs::path fixed = temp_.path() / "fixed.velskin";
    ASSERT_TRUE(write_file(fixed, bytes));
    install(kOld, package(kOld));
    save_preferences(preferences_text(kOld));
    NativeHostSkinSource& fixed_source = source(fixed);
    // The second round shows that the fixed file is read again on each capture, in spite of the
    // preferences naming another installed skin.
    for (int i = 0; i < 2; ++i) {
        const auto [captured, state] = take();
        ASSERT_TRUE(captured.package_bytes);
        EXPECT_EQ(*captured.package_bytes, bytes);
        EXPECT_TRUE(captured.explicit_package);
        EXPECT_EQ(state.package_path, fixed);
    }
    // With a fixed file there is nothing to choose: even the default skin is refused, the menu is
    // empty and the revision stays at 1.
    EXPECT_FALSE(fixed_source.select_menu_skin(kOld));
    EXPECT_FALSE(fixed_source.select_menu_skin(""));
    EXPECT_TRUE(fixed_source.menu_skin_entries().empty());
    EXPECT_EQ(fixed_source.revision(), 1u);
}

TEST_F(NativeHostSkinSourceTest, EachCaptureOvertakesTheTokenOfTheOneBefore) {
    save_preferences(preferences_text(""));
    const NativeSkinCaptureRequest first = request();
    (void)source().capture(first);
    const auto first_state = source().last_capture(first.token);
    ASSERT_TRUE(first_state);
    EXPECT_TRUE(first_state->capture_token->load());

    const NativeSkinCaptureRequest second = request();
    (void)source().capture(second);
    // The flag is shared with whoever holds the earlier state, so work based on that capture can
    // see that it is out of date. Each capture needs a flag of its own; with a single shared one,
    // setting it again would bring the old capture back to life.
    EXPECT_FALSE(first_state->capture_token->load());
    EXPECT_FALSE(source().last_capture(first.token));
    const auto second_state = source().last_capture(second.token);
    ASSERT_TRUE(second_state);
    EXPECT_TRUE(second_state->capture_token->load());
    EXPECT_NE(second_state->capture_token, first_state->capture_token);
}

TEST_F(NativeHostSkinSourceTest, InputsTouchedDuringThePackageReadFailTheCapture) {
    install(kOld, package(kOld));
    save_preferences(preferences_text(kOld));
    const fs::path appearance = config_.parent_path() / "settings_theme.ini";
    struct Case {
        const char* name;
        std::function<void()> touch;
    };
    // The cases run in order and build on each other: the third removes the appearance file that
    // the second created. The first replaces the preferences with identical text, so comparing
    // contents would not notice it. The last makes a menu choice while the capture is still
    // running, so the choice must not wait for that capture to finish.
    const Case cases[] = {
        {"preferences replaced with the same text",
         [&] { save_preferences(preferences_text(kOld)); }},
        {"appearance file appears", [&] { write_file(appearance, "[Appearance]\nThemeMode=1\n"); }},
        {"appearance file goes", [&] { fs::remove(appearance); }},
        {"preferences removed", [&] { fs::remove(config_); }},
        {"a menu choice", [&] { ASSERT_TRUE(source().select_menu_skin(kGlass)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook runs once the package has been read, the point where the other inputs may
        // already be stale. The capture has to check them again before it returns.
        Testing_::after_package_read(source(), [&] { c.touch(); });
        const NativeSkinCaptureRequest asked = request();
        EXPECT_EQ(what_of([&] { (void)source().capture(asked); }), kSkinSourceChanged);
        const auto state = source().last_capture(asked.token);
        ASSERT_TRUE(state);
        // The state remains available under its token, but its flag is off, so nothing can go on
        // using it.
        EXPECT_FALSE(state->capture_token->load());
        // Removes the hook first, because otherwise the capture that follows would be disturbed in
        // the same way.
        Testing_::after_package_read(source(), {});
        if (!fs::exists(config_)) save_preferences(preferences_text(kOld));
        const auto [captured, next] = take();
        EXPECT_TRUE(next.capture_token->load());
    }
}

TEST_F(NativeHostSkinSourceTest, TheDefaultSkinIsCurrentBeforeAnyApplication) {
    // Without installed packages the menu lists just the two built-in skins. The default is marked
    // as current although nothing has been captured or applied.
    const std::vector<MenuSkinEntry> want = {{"", L"默认皮肤", true}, {kGlass, L"通透玻璃", false}};
    EXPECT_EQ(source().menu_skin_entries(), want);
}

TEST_F(NativeHostSkinSourceTest, MenuChoiceIsCapturedAsIfSaved) {
    install(kOld, package(kOld, 'o'));
    const std::string chosen = package(kNew, 'n');
    install(kNew, chosen);
    save_preferences(preferences_text(kOld));
    EXPECT_TRUE(source().select_menu_skin(upper(kNew)));
    // The choice raises the revision from 1 to 2 and wakes the host once, so that it comes back
    // for a new capture.
    EXPECT_EQ(source().revision(), 2u);
    EXPECT_EQ(wake_->count.load(), 1);

    const auto [captured, state] = take();
    EXPECT_EQ(state.skin_id, upper(kNew));
    ASSERT_TRUE(state.selection);
    // The choice remembers which skin was saved when it was made. A later capture can compare that
    // with the file and notice that somebody else has saved another skin.
    EXPECT_EQ(state.selection->persisted_id, kOld);
    EXPECT_EQ(state.selection->requested_id, upper(kNew));
    EXPECT_EQ(state.revision, 2u);
    ASSERT_TRUE(captured.package_bytes);
    EXPECT_EQ(*captured.package_bytes, chosen);
    EXPECT_EQ(captured.preferences->string_value("Skin/SkinGUID", "?"), upper(kNew));
    // The file has -11498497 and the fallback is 5, so reading 0 shows that the choice resets this
    // colour in the captured preferences and neither keeps nor drops the key.
    EXPECT_EQ(captured.preferences->int32_value("Skin/StateItemColor", 5), 0);
    // The file itself is not written by a choice.
    EXPECT_EQ(read_file(config_), preferences_text(kOld));
}

// The saved choice is compared trimmed of Unicode white space, as the
// capture reads it, so a menu choice is neither lost nor taken for the saved one.
TEST_F(NativeHostSkinSourceTest, MenuChoiceSurvivesWhiteSpaceAroundTheSavedSkin) {
    install(kOld, package(kOld, 'o'));
    const std::string chosen = package(kNew, 'n');
    install(kNew, chosen);
    struct Case {
        const char* name;
        std::string saved;
    };
    // U+3000 and U+00A0 lie outside ASCII, so trimming only spaces and tabs would leave them on
    // the id.
    const Case cases[] = {
        {"ideographic space in front", "\u3000" + std::string(kOld)},
        {"no-break space behind", std::string(kOld) + "\u00A0"},
        {"quoted trailing space", "\"" + std::string(kOld) + " \""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source_.reset();
        save_preferences(preferences_text(c.saved));
        ASSERT_TRUE(source().select_menu_skin(kNew));
        auto [captured, state] = take();
        EXPECT_EQ(state.skin_id, kNew);
        ASSERT_TRUE(state.selection);
        // The remembered id is the trimmed one. If it kept the white space, it would differ from
        // what the capture reads, and the choice would be dropped as overtaken.
        EXPECT_EQ(state.selection->persisted_id, kOld);
        ASSERT_TRUE(captured.package_bytes);
        EXPECT_EQ(*captured.package_bytes, chosen);

        // Choosing the saved skin again, spelled plainly, clears the choice.
        ASSERT_TRUE(source().select_menu_skin(kOld));
        EXPECT_FALSE(take().second.selection);
    }
}

TEST_F(NativeHostSkinSourceTest, ChoosingTheSavedSkinClearsThePendingChoice) {
    install(kNew, package(kNew));
    install(kOld, package(kOld));
    save_preferences(preferences_text(kOld));
    ASSERT_TRUE(source().select_menu_skin(kNew));
    const auto before = take().second;
    EXPECT_TRUE(source().select_menu_skin(upper(kOld)));
    // 1 from construction, 2 from the first choice and 3 from clearing it. Going back to the saved
    // skin is a change too, because the last capture showed the other one.
    EXPECT_EQ(source().revision(), 3u);
    // Checked before the next capture, so it is the choice itself that switches the earlier
    // capture's flag off.
    EXPECT_FALSE(before.capture_token->load());
    const auto state = take().second;
    EXPECT_EQ(state.skin_id, kOld);
    EXPECT_FALSE(state.selection);
}

TEST_F(NativeHostSkinSourceTest, RefusedChoicesChangeNothing) {
    install(kOld, package(kOld));
    install(kNew, package(kOld));  // holds another skin than its name says
    ASSERT_TRUE(write_file(skins_ / "broken.velskin", "not a skin"));
    save_preferences(preferences_text(kOld));
    ASSERT_TRUE(source().select_menu_skin(kGlass));
    const std::uint64_t revision = source().revision();
    // These ids stand for a package whose content names another skin, a file that is not a
    // package, and two ids without a file. Each refusal must leave both the revision and the
    // earlier choice as they were.
    for (const std::string& id : {std::string(kNew), std::string("0123"), std::string("broken"),
                                  std::string("00000000000000000000000000000000")}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(source().select_menu_skin(id));
        EXPECT_EQ(source().revision(), revision);
    }
    EXPECT_EQ(take().second.skin_id, kGlass);
    // Preferences that cannot be read refuse even a built-in skin.
    save_preferences("[Skin\n");
    EXPECT_FALSE(source().select_menu_skin(""));
    EXPECT_EQ(source().revision(), revision);
}

TEST_F(NativeHostSkinSourceTest, BuiltInSkinsNeedNoPackageFile) {
    // Even the directory is gone, so a lookup on disk could not succeed. The published id keeps
    // the spelling of the choice, including the upper-case form and the empty id of the default
    // skin.
    fs::remove_all(skins_);
    save_preferences(preferences_text(kOld));
    for (const std::string& id : {std::string(kGlass), upper(kGlass), std::string()}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(source().select_menu_skin(id));
        const auto [captured, state] = take();
        EXPECT_EQ(state.skin_id, id);
        EXPECT_FALSE(captured.package_bytes);
    }
}

TEST_F(NativeHostSkinSourceTest, ASecondChoiceReplacesTheFirst) {
    install(kOld, package(kOld));
    install(kNew, package(kNew));
    save_preferences(preferences_text(""));
    ASSERT_TRUE(source().select_menu_skin(kOld));
    // The second choice lands while a capture holding the first is under way.
    Testing_::after_package_read(source(), [&] { ASSERT_TRUE(source().select_menu_skin(kNew)); });
    const NativeSkinCaptureRequest asked = request();
    // The package read belonged to the first choice, so the capture must fail instead of returning
    // a skin that is no longer wanted.
    EXPECT_EQ(what_of([&] { (void)source().capture(asked); }), kSkinSourceChanged);
    EXPECT_FALSE(source().last_capture(asked.token)->capture_token->load());
    Testing_::after_package_read(source(), {});
    const auto state = take().second;
    EXPECT_EQ(state.skin_id, kNew);
    ASSERT_TRUE(state.selection);
    EXPECT_EQ(state.selection->requested_id, kNew);
}

TEST_F(NativeHostSkinSourceTest, ASkinSavedByAnotherProgramOvertakesThePendingChoice) {
    install(kOld, package(kOld));
    install(kNew, package(kNew));
    save_preferences(preferences_text(kOld));
    ASSERT_TRUE(source().select_menu_skin(kNew));
    // The choice was made while kOld was saved. The file now names kGlass, which no longer matches
    // the remembered id, so the file wins over the choice.
    ASSERT_EQ(store_skin_guid(config_, kGlass, kOld, [] { return true; }),
              ToolbarStoreStatus::stored);
    // The second capture makes sure that the choice is gone for good and does not return once the
    // new saved id has become familiar.
    for (int i = 0; i < 2; ++i) {
        const auto [captured, state] = take();
        EXPECT_EQ(state.skin_id, kGlass);
        EXPECT_FALSE(state.selection);
        EXPECT_FALSE(captured.package_bytes);
    }
}

TEST_F(NativeHostSkinSourceTest, APersistedRequestForTheSavedSkinOvertakesThePendingChoice) {
    install(kOld, package(kOld));
    install(kNew, package(kNew));
    save_preferences(preferences_text(kOld));
    Peers::SkinReceiptClient client(config_.string());
    ASSERT_TRUE(client.prepare_directory());
    Peers::ClientSkinRequest wanted;
    wanted.guid = kOld;
    wanted.hash = sha256_hex(package(kOld));
    // The request names the skin that is already saved, so the preferences file does not change.
    // Comparing saved ids alone would keep the choice; it is the persisted request that has to end
    // it.
    ASSERT_FALSE(client.write_request(wanted).empty());

    ASSERT_TRUE(source().select_menu_skin(kNew));
    const auto state = take().second;
    EXPECT_EQ(state.skin_id, kOld);
    EXPECT_FALSE(state.selection);
    EXPECT_FALSE(state.pending[0].nonce.empty());
    EXPECT_TRUE(state.pending[0].persisted);
    EXPECT_FALSE(state.pending[1].nonce.empty());
    // Cleared, not merely skipped.
    fs::remove(client.directory() + "/request.json");
    // The preferences still name kOld, so a choice that was only hidden by the request would come
    // back here as kNew.
    EXPECT_EQ(take().second.skin_id, kOld);
}

TEST_F(NativeHostSkinSourceTest, AnUnpersistedRequestLeavesTheChoiceInForce) {
    install(kOld, package(kOld));
    install(kNew, package(kNew));
    save_preferences(preferences_text(kOld));
    Peers::SkinReceiptClient client(config_.string());
    ASSERT_TRUE(client.prepare_directory());
    Peers::ClientSkinRequest wanted;
    wanted.guid = kOld;
    wanted.hash = sha256_hex(package(kOld));
    // The only difference from the test before. A request that is not persisted must neither end
    // the choice nor appear as pending in a capture of another skin.
    wanted.persisted = false;
    ASSERT_FALSE(client.write_request(wanted).empty());

    ASSERT_TRUE(source().select_menu_skin(kNew));
    const auto state = take().second;
    EXPECT_EQ(state.skin_id, kNew);
    ASSERT_TRUE(state.selection);
    EXPECT_TRUE(state.pending[0].nonce.empty());
    EXPECT_TRUE(state.pending[1].nonce.empty());
}

TEST_F(NativeHostSkinSourceTest, ToggleStatusBarTypeWritesThePreferences) {
    save_preferences("[Key]\nHideStatusType=0\n");
    EXPECT_TRUE(source().toggle_status_bar_type());
    // The key was missing and the toggle wrote 0, so a missing value counts as switched on. The
    // existing section is kept and the new one is added at the end.
    EXPECT_EQ(read_file(config_), "[Key]\nHideStatusType=0\n[Base]\nStatusType=0\n");
    EXPECT_EQ(source().revision(), 1u);
    // An unreadable file makes the toggle report failure.
    ASSERT_TRUE(write_file(config_, "[Skin\n"));
    EXPECT_FALSE(source().toggle_status_bar_type());
}

// A child process rewrites the package (by rename and in place) and the
// preferences without pause; every capture either fails with one of its
// texts or carries one complete version of the package.
TEST_F(NativeHostSkinSourceTest, CapturesAreConsistentAgainstAConcurrentWriter) {
    constexpr int kVersions = 4;
    constexpr std::size_t kSize = 64 << 10;
    std::vector<std::string> versions;
    std::set<std::string> digests;
    // All versions have the same length and share their first 656 bytes; the rest is random with a
    // fixed seed for each version. Size cannot tell them apart, but a mixture of two would give a
    // digest outside the set.
    for (int v = 0; v < kVersions; ++v) {
        std::string bytes = package(kOld).substr(0, 656);
        std::mt19937 random(static_cast<unsigned>(v + 1));
        while (bytes.size() < kSize) bytes.push_back(static_cast<char>(random()));
        digests.insert(sha256_hex(bytes));
        versions.push_back(std::move(bytes));
    }
    const fs::path target = install(kOld, versions[0]);
    save_preferences(preferences_text(kOld));
    // These strings are built before the fork because the child must not allocate: a lock held by
    // another thread at that moment would stay locked in the child for good.
    const std::string target_name = target.string();
    const std::string staged_name = (skins_ / "staged.tmp").string();
    const std::string config_name = config_.string();
    const std::string config_staged = config_name + ".staged";
    const std::string texts[2] = {preferences_text(kOld), preferences_text(kOld) + "; again\n"};

    (void)take();  // past the first capture, which accepts anything

    // Stops the child from the destructor too, because a failed ASSERT returns early from the test
    // and would otherwise leave the writer running.
    struct Writer {
        pid_t pid = -1;
        ~Writer() { stop(); }
        void stop() {
            // The guard matters: kill with pid -1 would signal every process the user may signal,
            // and with 0 the whole process group. Setting pid back to -1 makes a second stop
            // harmless.
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
    } writer;
    // Taken before the fork so that the child has something to compare its parent with.
    const pid_t parent = ::getpid();
    writer.pid = ::fork();
    ASSERT_GE(writer.pid, 0);
    if (writer.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after the prctl call. If it died between
        // the fork and that call, the child already has another parent and leaves by itself. _exit
        // skips the exit handlers and buffers inherited from the test.
        if (::getppid() != parent) ::_exit(0);
        // Only system calls on prepared buffers from here on.
        for (unsigned i = 0;; ++i) {
            // By rename, as installers write packages. An in-place rewrite that
            // falls within one file-timestamp tick leaves the size and times the
            // capture compares unchanged, so no capture can tell it from a whole file.
            const std::string& bytes = versions[i % kVersions];
            const int fd = ::open(staged_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                (void)!::write(fd, bytes.data(), bytes.size());
                ::close(fd);
                ::rename(staged_name.c_str(), target_name.c_str());
            }
            // Replaces the preferences on every eighth round, alternating the two texts: round 0
            // writes the first, round 8 the second, round 16 the first again. Both name the same
            // skin, so the expected package stays the same.
            if (i % 8 == 0) {
                const std::string& text = texts[(i / 8) % 2];
                const int fd = ::open(config_staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd >= 0) {
                    (void)!::write(fd, text.data(), text.size());
                    ::close(fd);
                    ::rename(config_staged.c_str(), config_name.c_str());
                }
            }
            ::usleep(200);
        }
    }

    // The failures that a file changing during a capture may cause. Any other text, or an
    // exception of another type, fails the test.
    const std::set<std::string> allowed = {kSkinPreferencesChanged,    kSkinSourceChanged,
                                           kSkinPackageReadFailed,     kSkinPackageTruncated,
                                           kSkinPackageChanged,        kSkinPreferencesUnavailable,
                                           kSkinAppearanceUnavailable, kSkinSelectionInvalid};
    int stood = 0;
    int failed = 0;
    for (int i = 0; i < 1000; ++i) {
        const NativeSkinCaptureRequest asked = request();
        try {
            const NativeSkinCapture captured = source().capture(asked);
            const auto state = source().last_capture(asked.token);
            ASSERT_TRUE(state);
            ASSERT_TRUE(captured.package_bytes);
            const std::string digest = sha256_hex(*captured.package_bytes);
            // The digest is computed here from the returned bytes, so it checks the capture and
            // the published digest independently.
            ASSERT_EQ(digests.count(digest), 1u) << "a mixture of versions at capture " << i;
            ASSERT_EQ(state->package_digest, digest);
            ++stood;
        } catch (const std::runtime_error& error) {
            ASSERT_EQ(allowed.count(error.what()), 1u) << error.what();
            ++failed;
        }
    }
    // Killing the writer at any moment leaves a whole package behind, because the target changes
    // only by rename. With nobody writing any more, the capture that follows has to succeed.
    writer.stop();
    const auto [captured, state] = take();
    ASSERT_TRUE(captured.package_bytes);
    EXPECT_EQ(digests.count(state.package_digest), 1u);
    // The two counts depend on timing, so they are recorded and not checked.
    RecordProperty("captures_stood", stood);
    RecordProperty("captures_failed", failed);
}

}  // namespace
}  // namespace Tesselink::Linux
