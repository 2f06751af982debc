/*
 * Checks how a model folder and a JSON text become an offline speech model configuration, or
 * nothing when either is refused. The fixture builds a new folder tree for each test; kBase is a
 * text that loads, and with() and nested() append one member to it, so a case departs from an
 * accepted text in one respect. load_offline_model_config gets the text directly, while
 * read_offline_model_configuration gets just the folder and finds the text in config.json there.
 * The last suite needs no files: it asks supports_language about configurations filled in memory.
 */
#include "speech/preparation/offline_model_config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace Tesselink::Asr {
namespace {

namespace fs = std::filesystem;
using Tesselink::Testing::TempDir;
using Tesselink::Testing::write_file;

// A model folder "sensevoice" with files of every kind the members may name, and a
// file outside it.
class OfflineModelConfig : public ::testing::Test {
protected:
    // Nothing makes the model folder or its "sub" directory beforehand, so the setup relies on
    // write_file to create missing parents.
    OfflineModelConfig() {
        for (const char* name : {"model.onnx", "tokens.txt", "encoder.onnx", "decoder.onnx",
                                 "joiner.onnx", "sub/deep.onnx"}) {
            write_file(folder / name, "bytes");
        }
        // A regular file inside the folder with no bytes: the case that names it can fail on its
        // size alone.
        write_file(folder / "empty.bin", "");
        fs::create_directories(folder / "directory");
        write_file(root.path() / "outside.bin", "bytes");
        // By its name "escape" lies in the folder, but it resolves to a file beside the folder.
        // "inner" has a relative target, which is resolved from the link's own directory, so it
        // ends at the folder's model.onnx.
        fs::create_symlink(root.path() / "outside.bin", folder / "escape");
        fs::create_symlink("model.onnx", folder / "inner");
    }

    TempDir root{"offline-model"};
    // Built from root, so it must stay declared after it: members are initialised in declaration
    // order, and before the constructor body uses both.
    const fs::path folder = root.path() / "sensevoice";
};

// The 5 among the languages is deliberate: an entry that is no string is dropped and does not
// refuse the whole text.
constexpr std::string_view kBase =
    R"({"stream": false, "model": "model.onnx", "tokens": "tokens.txt", "languages": ["zh-Hans", 5, "en"]})";

// kBase with `member` (a `"key": value` text) added at its end, where a member given
// twice takes the later value.
std::string with(std::string_view member) {
    // Cuts the closing brace, appends the member and closes the object again: `"role": "asr"`
    // gives `..."en"], "role": "asr"}`. This needs kBase to end exactly in its brace, with no
    // space after it.
    return std::string(kBase.substr(0, kBase.size() - 1)) + ", " + std::string(member) + "}";
}

TEST_F(OfflineModelConfig, LoadsAFolderWithItsLanguagesAndName) {
    const auto config = load_offline_model_config(folder, kBase);
    ASSERT_TRUE(config);
    // kBase has no "name", so the name falls back to the last part of the folder path.
    EXPECT_EQ(config->name, "sensevoice");
    EXPECT_FALSE(config->streaming);
    // The expected paths are canonical as well, so the comparison holds even when the temporary
    // directory is itself reached through a link.
    EXPECT_EQ(config->model, fs::canonical(folder / "model.onnx"));
    EXPECT_EQ(config->tokens, fs::canonical(folder / "tokens.txt"));
    EXPECT_EQ(config->encoder, fs::path());
    // "zh-Hans" is cut to "zh", the number is dropped and "en" stays as it is, in the order given.
    EXPECT_EQ(config->languages, (std::vector<std::string>{"zh", "en"}));

    const auto named = load_offline_model_config(folder / "", with(R"("name": "SenseVoice")"));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, "SenseVoice");
    // A path ending in slashes has an empty filename(), so the fallback name must be taken from
    // the folder behind them.
    const auto slashed = load_offline_model_config(folder.string() + "//", kBase);
    ASSERT_TRUE(slashed);
    EXPECT_EQ(slashed->name, "sensevoice");
}

TEST_F(OfflineModelConfig, AcceptsOnlyAnUsableModelDescription) {
    // Names the good model file itself, so the refusal below comes from the path being absolute
    // and not from its target.
    const std::string absolute = fs::canonical(folder / "model.onnx").string();
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    };
    // Some rows fix a choice between members. A present "tokens" that is no string fails even with
    // a good "token" beside it, since the older member counts only when "tokens" is absent. "role"
    // may be "asr", empty or no string, and is compared with its case. A ".." is no fault by
    // itself: "sub/../model.onnx" ends inside the folder and loads, "../outside.bin" does not.
    // With "stream" true the "model" member is not looked at, so even "../x" does no harm there.
    const Case cases[] = {
        {"the base", std::string(kBase), true},
        {"stream as a string", with(R"("stream": "false")"), false},
        {"no stream", R"({"model": "model.onnx", "tokens": "tokens.txt", "languages": ["en"]})",
         false},
        {"role asr", with(R"("role": "asr")"), true},
        {"an empty role", with(R"("role": "")"), true},
        {"a role that is no string", with(R"("role": 5)"), true},
        {"role vad", with(R"("role": "vad")"), false},
        {"role ASR", with(R"("role": "ASR")"), false},
        {"a name with VAD", with(R"("name": "Silero-VAD")"), false},
        {"a name with punctuation", with(R"("name": "CT-Punctuation")"), false},
        {"a name that is no string", with(R"("name": ["vad"])"), true},
        {"tokens a number beside a good token",
         R"({"stream": false, "model": "model.onnx", "tokens": 5, "token": "tokens.txt", "languages": ["en"]})",
         false},
        {"only the older token",
         R"({"stream": false, "model": "model.onnx", "token": "tokens.txt", "languages": ["en"]})",
         true},
        {"no vocabulary", R"({"stream": false, "model": "model.onnx", "languages": ["en"]})",
         false},
        {"a model above the folder", with(R"("model": "../outside.bin")"), false},
        {"an absolute model", with(R"("model": ")" + absolute + R"(")"), false},
        {"an empty model file", with(R"("model": "empty.bin")"), false},
        {"a directory as model", with(R"("model": "directory")"), false},
        {"a link out of the folder", with(R"("model": "escape")"), false},
        {"a link inside the folder", with(R"("model": "inner")"), true},
        {"a model below a subfolder", with(R"("model": "sub/deep.onnx")"), true},
        {"a way out and back in", with(R"("model": "sub/../model.onnx")"), true},
        {"a missing model", with(R"("model": "missing.onnx")"), false},
        {"an empty model name", with(R"("model": "")"), false},
        {"a model that is no string", with(R"("model": 1)"), false},
        {"streaming without a joiner",
         R"({"stream": true, "model": "model.onnx", "encoder": "encoder.onnx", "decoder": "decoder.onnx", "tokens": "tokens.txt", "languages": ["en"]})",
         false},
        {"streaming, the model member ignored",
         R"({"stream": true, "model": "../x", "encoder": "encoder.onnx", "decoder": "decoder.onnx", "joiner": "joiner.onnx", "tokens": "tokens.txt", "languages": ["en"]})",
         true},
        {"no languages", with(R"("languages": [])"), false},
        {"only numbers as languages", with(R"("languages": [1, 2])"), false},
        {"a string for the languages", with(R"("languages": "en")"), false},
        {"text after the object", std::string(kBase) + " x", false},
        {"a comment", "/* model */ " + std::string(kBase), false},
        {"an array", "[]", false},
        {"not JSON", "model", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares just whether a configuration came back, not why it was refused, so a refused
        // text should have a single fault.
        EXPECT_EQ(load_offline_model_config(folder, c.text).has_value(), c.loads);
    }
}

// The streaming counterpart of the first test: the model path stays empty and the three other
// files are filled in.
TEST_F(OfflineModelConfig, ResolvesTheThreeFilesOfAStreamingModel) {
    const auto config = load_offline_model_config(
        folder,
        R"({"stream": true, "encoder": "encoder.onnx", "decoder": "decoder.onnx", "joiner": "joiner.onnx", "tokens": "tokens.txt", "languages": ["zh-Hant-yue", "yue", "EN"]})");
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->streaming);
    EXPECT_EQ(config->model, fs::path());
    EXPECT_EQ(config->encoder, fs::canonical(folder / "encoder.onnx"));
    EXPECT_EQ(config->decoder, fs::canonical(folder / "decoder.onnx"));
    EXPECT_EQ(config->joiner, fs::canonical(folder / "joiner.onnx"));
    // "zh-Hant-yue" becomes "yue" and not "zh", a repeated result is kept, and "EN" is not
    // lowered.
    EXPECT_EQ(config->languages, (std::vector<std::string>{"yue", "yue", "EN"}));
}

// kBase with a member holding `arrays` nested arrays around a number: the root
// object makes one container more.
std::string nested(std::size_t arrays) {
    // nested(2) adds `"deep": [[1]]`, which makes three containers with the root object.
    return with(R"("deep": )" + std::string(arrays, '[') + "1" + std::string(arrays, ']'));
}

TEST_F(OfflineModelConfig, ParsesAtMost1024ContainersDeep) {
    EXPECT_TRUE(load_offline_model_config(folder, nested(1023))) << "1024 containers";
    EXPECT_FALSE(load_offline_model_config(folder, nested(1024))) << "1025 containers";
    // This text has about 200,000 brackets, well below one mebibyte, so its depth must refuse it
    // and not its size. Parsing must also stop at the limit and not go on to exhaust the stack.
    EXPECT_FALSE(load_offline_model_config(folder, nested(100000))) << "far too deep";
}

TEST_F(OfflineModelConfig, RefusesBadFolderPathsBeforeAnythingElse) {
    EXPECT_FALSE(load_offline_model_config("", kBase));
    // The NUL is added as a counted string, because a plain "\0" literal would append nothing.
    // System calls end a path at the NUL, so an unchecked path would name the good folder.
    EXPECT_FALSE(load_offline_model_config(folder.string() + std::string(1, '\0'), kBase));
    // A folder that does not exist fails at making it canonical.
    EXPECT_FALSE(load_offline_model_config(root.path() / "missing", kBase));
    EXPECT_FALSE(read_offline_model_configuration(""));
    EXPECT_FALSE(read_offline_model_configuration(folder.string() + std::string(1, '\0')));
}

TEST_F(OfflineModelConfig, ReadsAConfigFileOfAtMostOneMebibyte) {
    // kBase padded with spaces to the size.
    const auto padded = [](std::size_t size) {
        std::string text(kBase);
        // Spaces after the root object are legal JSON, so the padded text describes the same model
        // and the size alone decides the result.
        text.resize(size, ' ');
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    };
    const Case cases[] = {
        {"1 MiB less one", padded(kMaxOfflineModelConfigBytes - 1), true},
        {"exactly 1 MiB", padded(kMaxOfflineModelConfigBytes), true},
        {"1 MiB and one byte", padded(kMaxOfflineModelConfigBytes + 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_file(folder / "config.json", c.text));
        // The limit must hold on both ways in: for the file that is read and for a text handed
        // over directly.
        EXPECT_EQ(read_offline_model_configuration(folder).has_value(), c.loads);
        EXPECT_EQ(load_offline_model_config(folder, c.text).has_value(), c.loads);
    }
}

// The same path is in turn absent, a directory, a FIFO and a regular file, so what stood there has
// to be removed before the next kind is made.
TEST_F(OfflineModelConfig, ReadsNothingButARegularConfigFile) {
    EXPECT_FALSE(read_offline_model_configuration(folder)) << "no config.json";
    fs::create_directory(folder / "config.json");
    EXPECT_FALSE(read_offline_model_configuration(folder)) << "a directory";
    fs::remove(folder / "config.json");
    // A FIFO with no writer would block an ordinary open for ever.
    ASSERT_EQ(::mkfifo((folder / "config.json").c_str(), 0600), 0);
    EXPECT_FALSE(read_offline_model_configuration(folder)) << "a FIFO";
    fs::remove(folder / "config.json");
    // The regular file at the same path loads, which shows that the refusals above came from the
    // kind of file.
    ASSERT_TRUE(write_file(folder / "config.json", kBase));
    const auto config = read_offline_model_configuration(folder);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->languages, (std::vector<std::string>{"zh", "en"}));
}

TEST(OfflineModelLanguages, AnswersWhetherAModelServesATag) {
    const auto model = [](std::vector<std::string> languages) {
        OfflineModelConfiguration config;
        config.languages = std::move(languages);
        return config;
    };
    struct Case {
        std::vector<std::string> declared;
        std::string_view tag;
        bool served;
    };
    // A tag is brought to the form the loader stores before it is looked up: "zh-Hans" asks for
    // "zh", "zh-Hant-yue" for "yue", and "zh-Hans-mixed-en" needs both "zh" and "en" declared.
    // Other tags are compared as they stand, so "ja-JP" does not match "ja", "EN" does not match
    // "en", and an empty tag matches just a declared empty string.
    const Case cases[] = {
        {{"zh", "en"}, "zh-Hans", true},
        {{"zh", "en"}, "zh", true},
        {{"zh", "en"}, "en", true},
        {{"zh", "en"}, "zh-Hans-mixed-en", true},
        {{"zh"}, "zh-Hans-mixed-en", false},
        {{"en"}, "zh-Hans-mixed-en", false},
        {{"yue"}, "zh-Hant-yue", true},
        {{"yue"}, "zh-Hant", false},
        {{"en"}, "EN", false},
        {{"zh"}, "", false},
        {{""}, "", true},
        {{"ja"}, "ja-JP", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " against " + std::to_string(c.declared.size()));
        EXPECT_EQ(supports_language(model(c.declared), c.tag), c.served);
    }
}

}  // namespace
}  // namespace Tesselink::Asr
