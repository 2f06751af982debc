/*
 * Changes a live session's configuration, mode resources, symbol and output switches and category
 * dictionaries, and checks when such a change is taken. The fixture supplies a ready session in
 * full pinyin, and most tests try a change, read the session back and then type to see what the
 * engine really uses. Composing blocks configuration, resource and category changes, so a reset
 * comes before the attempt that should succeed. A refused change has to leave the earlier
 * configuration and scheme working.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/builtin_shuangpin_schemes.h"
#include "engine/shuangpin_scheme_text.h"
#include "engine/tests/session_fixture.h"
#include "engine/wubi_dictionaries.h"
#include "engine/zy_native_session.h"

namespace Tesselink::input_engine {
namespace {

using testing::SessionTest;

// Puts the same id in both shuangpin fields, so tests can vary the scheme with one number; id 8 is
// xiaohe.
ZyConfiguration double_pinyin_configuration(int scheme_id) {
    ZyConfiguration c;
    c.scheme_kind = 2;
    c.shuangpin_type = scheme_id;
    c.shuangpin_scheme_id = scheme_id;
    return c;
}

// Runs a built-in scheme's text through the parser, which gives a custom entry list whose key
// meanings are already known.
std::vector<ShuangpinEntry> builtin_entries(int id) {
    return parse_shuangpin_scheme(builtin_shuangpin_text(id)).entries;
}

TEST_F(SessionTest, ConfigurationChangeWhileComposingIsRefusedThenApplies) {
    const ZyConfiguration before = session->configuration();
    ZyConfiguration xiaohe = double_pinyin_configuration(8);
    xiaohe.association_count = 3;

    // Two letters open a composition, and that alone is enough for the refusal, since the same
    // configuration is accepted after the reset below.
    type("ni");
    EXPECT_FALSE(session->is_idle());
    EXPECT_FALSE(session->apply_configuration(xiaohe));
    EXPECT_EQ(session->configuration(), before);
    EXPECT_EQ(session->scheme(), "luna_pinyin");
    EXPECT_EQ(session->composition_text(), "ni");  // the input is untouched

    session->reset();
    EXPECT_TRUE(session->is_idle());
    ASSERT_TRUE(session->apply_configuration(xiaohe));
    EXPECT_EQ(session->configuration(), xiaohe);
    EXPECT_TRUE(session->configuration_equals(xiaohe));
    EXPECT_FALSE(session->configuration_equals(before));
    EXPECT_EQ(session->scheme(), "double_pinyin");
    // In xiaohe "hc" spells hao, so this candidate shows that the new scheme reached the engine
    // and not just the stored configuration.
    type("nihc");
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "你好");
}

// Nothing is composed here, so the refusal comes from the scheme itself. Configuration and scheme
// name must both read as before, and typing full pinyin shows that the engine was not left half
// switched.
TEST_F(SessionTest, ConfigurationWhoseSchemeCannotStartRestoresThePrevious) {
    const ZyConfiguration before = session->configuration();
    ZyConfiguration wubi;
    wubi.input_method_type = 1;
    wubi.scheme_kind = 3;
    EXPECT_FALSE(session->apply_configuration(wubi));  // no wubi dictionaries
    EXPECT_EQ(session->configuration(), before);
    EXPECT_EQ(session->scheme(), "luna_pinyin");
    type("nihao");
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "你好");
}

TEST_F(SessionTest, IdleOnlyWithNothingComposedAndAReadyEngine) {
    EXPECT_TRUE(session->is_idle());
    type("n");
    EXPECT_FALSE(session->is_idle());
    ASSERT_TRUE(session->process_key(8, 0));  // backspace
    EXPECT_TRUE(session->is_idle());
    type("nihaoshijie");
    // The whole sentence ranks first, so the shorter word has to sit at a position above 0.
    const int nihao = position_of(session->candidates(0, 9), "你好");
    ASSERT_GT(nihao, 0);
    EXPECT_EQ(session->select_candidate(nihao), "");  // a segment, composing goes on
    EXPECT_FALSE(session->is_idle());
    // Even the session's own current configuration is refused, so the answer depends on the
    // composing state and not on whether anything would change.
    EXPECT_FALSE(session->apply_configuration(session->configuration()));
    session->reset();
    EXPECT_TRUE(session->is_idle());
    // Nothing is composed after a shutdown either, yet the session is not idle, because idle also
    // requires a ready engine.
    session->shutdown();
    EXPECT_FALSE(session->is_idle());
}

// The first argument picks the kind of resources: 2 takes a shuangpin scheme with optional custom
// entries, 3 needs wubi dictionaries, and 7 is refused. The steps build on one another, so their
// order matters.
TEST_F(SessionTest, ModeResourcesOfEachKind) {
    ASSERT_TRUE(session->apply_configuration(double_pinyin_configuration(10)));
    ZyNativeResources resources;
    resources.custom_scheme_entries = builtin_entries(8);  // a custom copy of xiaohe

    // The configuration is the one just applied, so the custom entries alone make the difference.
    EXPECT_TRUE(session->resources_differ(2, double_pinyin_configuration(10),
                                          resources.custom_scheme_entries));
    EXPECT_TRUE(session->apply_mode_resources(1, {}, resources));
    EXPECT_TRUE(session->apply_mode_resources(2, double_pinyin_configuration(10), resources));
    EXPECT_FALSE(session->resources_differ(2, double_pinyin_configuration(10),
                                           resources.custom_scheme_entries));
    // The entries now match, and another scheme id is enough to count as a difference.
    EXPECT_TRUE(session->resources_differ(2, double_pinyin_configuration(9),
                                          resources.custom_scheme_entries));
    // Kind 1 ignores the shuangpin state: a default configuration and no entries do not differ,
    // although scheme 10 with custom entries is in force.
    EXPECT_FALSE(session->resources_differ(1, {}, {}));
    EXPECT_TRUE(session->resources_differ(3, {}, {}));  // no wubi dictionaries yet
    // The configuration names scheme 10 while the entries are xiaohe's, so the entries decide what
    // the keys mean. The letters also leave a composition open for the refusal that follows.
    type("nihc");
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "你好");

    // Refused while composing, and for a scheme that could not be loaded.
    EXPECT_FALSE(session->apply_mode_resources(2, double_pinyin_configuration(10), resources));
    session->reset();
    ZyNativeResources broken;
    // A false flag refuses kind 2 with the very configuration that was accepted above.
    broken.custom_scheme_ok = false;
    EXPECT_FALSE(session->apply_mode_resources(2, double_pinyin_configuration(10), broken));
    EXPECT_FALSE(session->apply_mode_resources(3, {}, broken));  // no wubi list
    EXPECT_FALSE(session->apply_mode_resources(7, {}, resources));
    type("nihc");
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "你好");  // still the custom xiaohe
}

TEST_F(SessionTest, SymbolAndOutputModesFollowTheConfiguration) {
    struct Case {
        bool english, half_width, english_in_chinese, want_english_symbols;
    };
    // In these rows english_symbols is true exactly when one of english and english_in_chinese is
    // set: true with false gives true, while true with true gives false. The width does not enter
    // into it.
    const Case cases[] = {
        {true, true, false, true},
        {false, true, false, false},
        {false, false, true, true},
        {true, false, true, false},
    };
    for (const auto& c : cases) {
        // Message writes a bool as a word, so a failure in the first row is traced as
        // "truetruefalse".
        SCOPED_TRACE(::testing::Message() << c.english << c.half_width << c.english_in_chinese);
        ASSERT_TRUE(session->set_symbol_mode(c.english, c.half_width, c.english_in_chinese));
        const ZyConfiguration& now = session->configuration();
        EXPECT_EQ(now.initial_language, c.english ? 1 : 0);
        // Width is stored the other way round from the argument: half_width true becomes 0.
        EXPECT_EQ(now.initial_full_width_symbol, c.half_width ? 0 : 1);
        EXPECT_EQ(now.english_symbols_under_chinese, c.english_in_chinese);
        EXPECT_EQ(now.english_symbols, c.want_english_symbols);
    }
    ASSERT_TRUE(session->set_simplified_output(false));
    EXPECT_FALSE(session->configuration().simplified_output);
    ASSERT_TRUE(session->set_simplified_output(true));
    EXPECT_TRUE(session->configuration().simplified_output);

    // Without an engine both setters report failure instead of storing a value for later.
    session->shutdown();
    EXPECT_FALSE(session->set_symbol_mode(true, true, false));
    EXPECT_FALSE(session->set_simplified_output(false));
}

TEST_F(SessionTest, CategorySetIsOfferedOnceAndOnlyWhenIdle) {
    auto good = std::make_shared<ZyNativeCategoryDictionaries>();
    good->files = {dictionaries.file("pycom.lexon")};
    auto refused = std::make_shared<ZyNativeCategoryDictionaries>();
    refused->files = {dictionaries.file("missing.lexon")};
    std::shared_ptr<const ZyNativeCategoryDictionaries> current;
    EXPECT_EQ(session->update_category_dictionaries(),
              Engine::CategoryDictionaryUpdate::unchanged);  // no provider
    // The lambda captures current by reference, so each later assignment is what the next update
    // sees, with no need to register the provider again.
    session->set_category_dictionary_provider([&] { return current; });
    EXPECT_EQ(session->update_category_dictionaries(),
              Engine::CategoryDictionaryUpdate::unchanged);  // no set yet

    current = refused;
    EXPECT_EQ(session->update_category_dictionaries(), Engine::CategoryDictionaryUpdate::refused);
    EXPECT_EQ(session->update_category_dictionaries(),
              Engine::CategoryDictionaryUpdate::unchanged);  // the same refused set

    // A new set that arrives during composing is put off, not used up: the call answers unchanged,
    // and the first call after the reset applies it.
    current = good;
    type("ni");
    EXPECT_EQ(session->update_category_dictionaries(),
              Engine::CategoryDictionaryUpdate::unchanged);  // busy
    session->reset();
    EXPECT_EQ(session->update_category_dictionaries(), Engine::CategoryDictionaryUpdate::applied);
    EXPECT_EQ(session->update_category_dictionaries(), Engine::CategoryDictionaryUpdate::unchanged);
    // The base dictionary must still answer once the category set has been added.
    type("nihao");
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "你好");
}

TEST_F(SessionTest, ModelResultsNeedLoadedModels) {
    // The shipped engine has no model format: nothing is ever attached.
    EXPECT_FALSE(session->apply_async_results(true));
    EXPECT_FALSE(session->apply_async_results(false));
}

// Gives each test a data root of its own, so a user dictionary written by one run cannot leak into
// another.
class WubiModeTest : public SessionTest {
protected:
    void TearDown() override { std::filesystem::remove_all(data_root); }
    std::filesystem::path data_root = [] {
        // mkdtemp replaces the X characters in place, which needs a writable array; the path
        // copies the result before the array goes away.
        char name[] = "/tmp/e3-wubi-XXXXXX";
        return std::filesystem::path(::mkdtemp(name));
    }();
};

TEST_F(WubiModeTest, WubiResourcesLoadTheDictionariesOnce) {
    const std::string base = dictionaries.file("wbbase.lexon");
    // copy_file fails on an existing target, so the fixture's entry is removed first. The session
    // then works on a private copy.
    std::filesystem::remove(base);
    std::filesystem::copy_file(dictionaries.built("wbbase.lexon"), base);
    ZyNativeResources resources;
    resources.user_dictionaries = {{base, kWubiBaseDictionary}};
    // Preparation adds the user dictionary to the list, which grows from one entry to two.
    prepare_wubi_user_dictionary(resources.user_dictionaries, data_root);
    ASSERT_EQ(resources.user_dictionaries.size(), 2u);

    // The prepared list has not been handed to the session yet, so the scheme is still
    // unavailable.
    EXPECT_FALSE(session->set_scheme("wubi86"));
    ZyConfiguration wubi;
    wubi.wubi_settings.wubi_encode_scheme = 98;
    EXPECT_TRUE(session->resources_differ(3, wubi, {}));
    ASSERT_TRUE(session->apply_mode_resources(3, wubi, resources));
    EXPECT_TRUE(session->wubi_dictionaries_loaded());
    EXPECT_EQ(session->configuration().wubi_settings.wubi_encode_scheme, 98);
    // The same arguments gave true before the load; now the dictionaries are present and the
    // encode scheme matches.
    EXPECT_FALSE(session->resources_differ(3, wubi, {}));
    // Loaded once: an empty list now only rewrites the wubi options.
    wubi.wubi_settings.wubi_encode_scheme = 86;
    EXPECT_TRUE(session->apply_mode_resources(3, wubi, ZyNativeResources{}));
    EXPECT_EQ(session->configuration().wubi_settings.wubi_encode_scheme, 86);

    // The scheme refused at the start is accepted now, even though the latest resources carried an
    // empty list.
    ASSERT_TRUE(session->set_scheme("wubi86"));
    type("wqvb");
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "你好");
}

}  // namespace
}  // namespace Tesselink::input_engine
