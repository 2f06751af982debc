/*
 * Checks the tone recogniser at two levels: its decoder and parsers called directly, and the built
 * library driven through its function table. Speech is synthesised from the same plan that the
 * decoder reads, so the expected tokens are known exactly: text is spelled into token indices, the
 * indices become PCM, and decoding must give them back. Session tests feed such PCM to a run on
 * another thread and compare the recorded events and texts. Failures, delays and limits are
 * brought about by a "test" object written into a temporary copy of the plan.
 */
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/asr_offline/offline_build_identity.h"
#include "platform/asr_offline/offline_provider_abi.h"
#include "platform/asr_offline/tests/provider_test_support.h"
#include "platform/asr_offline/tone_decoder.h"
#include "platform/asr_offline/tone_model.h"
#include "platform/asr_offline/tone_synth.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace Tesselink::AsrOffline {
namespace {

using Tesselink::Testing::read_file;
using Tesselink::Testing::scaled_deadline;
using Tesselink::Testing::TempDir;
using Tesselink::Testing::write_file;
using Testing::Library;
using Testing::Recorder;
using Testing::SessionRun;

const char* const kTone = TESSELINK_ASR_OFFLINE_LIBRARY;

// The tone library with one context.
struct Provider : Testing::Provider {
    // The base loads the library and creates the context; it is named in full because this struct
    // hides it under the same name.
    Provider() : Testing::Provider(kTone) {}
};

const std::filesystem::path kModelDir = TESSELINK_TONE_MODEL_DIR;

// Read on the first call and shared by the tests after that. If reading throws, the static stays
// uninitialised and the next call tries again, so each test that needs the folder reports the
// reason.
const ToneFolder& shipped_folder() {
    static const ToneFolder folder = [] {
        std::string error;
        auto read = read_tone_folder(kModelDir, &error);
        if (!read) throw std::runtime_error(error);
        return *read;
    }();
    return folder;
}

// Gives positions in the shipped token list. A text that cannot be spelled throws, so a mistake in
// a test is not taken for a decoding result.
std::vector<std::size_t> spell(std::u16string_view text) {
    auto indices = spell_tokens(shipped_folder().tokens, text);
    if (!indices) throw std::runtime_error("not spelled by the codebook");
    return *indices;
}

// PCM bytes are pairs, low byte first; an odd byte at the end would be dropped.
std::vector<std::int16_t> as_samples(const std::string& pcm) {
    std::vector<std::int16_t> out(pcm.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Going through unsigned char keeps a byte above 0x7F from spreading its sign into the
        // high half: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives 0xFFFF, which is -1.
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(
            static_cast<unsigned char>(pcm[2 * i]) |
            (static_cast<unsigned>(static_cast<unsigned char>(pcm[2 * i + 1])) << 8)));
    }
    return out;
}

// A new decoder for each call, so no state passes from one case to the next. `piece` must be above
// 0, or the loop would not advance.
std::vector<std::size_t> decode(const std::vector<std::int16_t>& samples, std::size_t piece) {
    ToneDecoder decoder(shipped_folder().plan);
    std::vector<std::size_t> found;
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        // The last piece takes what is left: 1000 samples in pieces of 333 go in as 333, 333, 333
        // and 1.
        const std::size_t n = std::min(piece, samples.size() - at);
        decoder.feed(std::span(samples).subspan(at, n), found);
    }
    // The same vector goes to `feed` and `finish`, so a token reported only at the end of audio is
    // counted too, after the earlier ones.
    decoder.finish(found);
    return found;
}

TEST(ToneRecognizer, DecodesWhatTheSynthesiserSpeaks) {
    // Built from indices and not through `spell`, so this case does not depend on which texts the
    // shipped codebook holds.
    std::vector<std::size_t> every(kMaxTokens);
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
    struct Case {
        const char* name;
        std::vector<std::size_t> tokens;
        double amplitude;
        std::size_t piece;
    };
    // Loudness and piece size vary together with the tokens, since neither may change the result.
    // The token spoken three times must come back as three tokens, not one long one, and no tokens
    // must give an empty list.
    const Case cases[] = {
        {"four characters", spell(u"你好世界"), 0.35, 4096},
        {"a token twice over", spell(u"好好好"), 0.35, 333},
        {"all 64 tokens", every, 0.35, 1600},
        {"one sample at a time", spell(u"open the file "), 0.35, 1},
        {"quiet", spell(u"你好"), 0.02, 160},
        {"loud", spell(u"你好"), 0.49, 160},
        {"nothing spoken", {}, 0.35, 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToneVoice voice;
        voice.amplitude = c.amplitude;
        const auto samples = as_samples(tone_pcm(shipped_folder().plan, c.tokens, voice));
        EXPECT_EQ(decode(samples, c.piece), c.tokens);
    }
}

TEST(ToneRecognizer, FindsNoTokensInNoiseOrASingleTone) {
    std::vector<std::int16_t> noise(16000);
    // A fixed seed makes the noise the same in each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    for (auto& s : noise) {
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on each
        // platform.
        seed = seed * 1664525u + 1013904223u;
        // The upper 16 bits modulo 16000 lie in 0 to 15999, which fits the cast; taking 8000 away
        // gives -8000 to 7999.
        s = static_cast<std::int16_t>((seed >> 16) % 16000) - 8000;
    }
    EXPECT_EQ(decode(noise, 800), std::vector<std::size_t>{});

    // One second of a sine at 700 Hz, clearly audible at 10000 of 32767, yet one tone by itself
    // must not count as a token.
    std::vector<std::int16_t> single(16000);
    for (std::size_t n = 0; n < single.size(); ++n) {
        single[n] = static_cast<std::int16_t>(10000 * std::sin(2 * 3.14159265 * 700 * n / 16000.0));
    }
    EXPECT_EQ(decode(single, 800), std::vector<std::size_t>{});
}

TEST(ToneRecognizer, ReadsOnlyWellFormedPlans) {
    // Two valid groups of eight frequencies, from which the bad plans depart in one place, so that
    // a refusal can be traced to it.
    const std::string low = R"("low_hz": [400, 550, 700, 850, 1000, 1150, 1300, 1450])";
    const std::string high = R"("high_hz": [1700, 1950, 2200, 2450, 2700, 2950, 3200, 3400])";
    // `rest` brings its own leading comma, as it follows the two arrays inside the same object.
    const auto plan = [&](std::string rest) { return "{" + low + "," + high + rest + "}"; };
    // Twenty nested arrays under an extra key in a plan that is otherwise complete, so the depth
    // is what gets it refused.
    std::string deep = "{" + low + "," + high + R"(, "tone_ms": 40, "gap_ms": 20, "x": )";
    for (int i = 0; i < 20; ++i) deep += "[";
    for (int i = 0; i < 20; ++i) deep += "]";
    deep += "}";
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // The second entry is parsed again below, so it must stay at index 1. In the bad frequency
    // lists, 400 and 450 are 50 Hz apart where the valid lists keep at least 150, and a high group
    // starting at 1450 meets the last low tone.
    const Case cases[] = {
        {"the shipped plan", read_file(kModelDir / "tone-model.json"), true},
        {"with every control",
         plan(R"(, "tone_ms": 40, "gap_ms": 20, "test": {"load_delay_ms": 5, "error": {"kind": 7,
              "detail": 9}, "refuse_after_bytes": 100, "run_until_cancelled": true})"),
         true},
        {"no tone time", plan(R"(, "gap_ms": 20)"), false},
        {"a gap longer than the tone", plan(R"(, "tone_ms": 20, "gap_ms": 40)"), false},
        {"a gap too short", plan(R"(, "tone_ms": 40, "gap_ms": 5)"), false},
        {"seven low tones",
         R"({"low_hz": [400, 550, 700, 850, 1000, 1150, 1300], )" + high +
             R"(, "tone_ms": 40, "gap_ms": 20})",
         false},
        {"below 400 Hz",
         R"({"low_hz": [300, 550, 700, 850, 1000, 1150, 1300, 1450], )" + high +
             R"(, "tone_ms": 40, "gap_ms": 20})",
         false},
        {"tones too close",
         R"({"low_hz": [400, 450, 700, 850, 1000, 1150, 1300, 1450], )" + high +
             R"(, "tone_ms": 40, "gap_ms": 20})",
         false},
        {"groups overlapping",
         "{" + low + R"(, "high_hz": [1450, 1950, 2200, 2450, 2700, 2950, 3200, 3400])" +
             R"(, "tone_ms": 40, "gap_ms": 20})",
         false},
        {"a fractional frequency",
         R"({"low_hz": [400.5, 550, 700, 850, 1000, 1150, 1300, 1450], )" + high +
             R"(, "tone_ms": 40, "gap_ms": 20})",
         false},
        {"a negative error kind", plan(R"(, "tone_ms": 40, "gap_ms": 20, "test": {"error":
              {"kind": -1}}})"),
         false},
        {"controls not an object", plan(R"(, "tone_ms": 40, "gap_ms": 20, "test": 1)"), false},
        {"nested too deep", deep, false},
        {"not JSON", "tone", false},
        {"an array", "[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_tone_plan(c.text).has_value(), c.valid);
    }
    // Acceptance alone would not show where the numbers went. They differ from one another, so two
    // controls mixed up would be noticed.
    const auto controls = parse_tone_plan(cases[1].text);
    ASSERT_TRUE(controls);
    EXPECT_EQ(controls->test.load_delay_ms, 5u);
    EXPECT_EQ(controls->test.error_kind, 7u);
    EXPECT_EQ(controls->test.error_detail, 9u);
    EXPECT_EQ(controls->test.refuse_after_bytes, 100u);
    EXPECT_TRUE(controls->test.run_until_cancelled);
}

TEST(ToneRecognizer, ReadsOnlyWellFormedCodebooks) {
    std::string full;
    // Tokens t0 to t63, the largest codebook allowed; one more line makes the case of 65.
    for (int i = 0; i < 64; ++i) full += "t" + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::vector<std::u16string>> want;
    };
    // The space at the end of "open " belongs to the token. A missing last line break is accepted,
    // but an empty line is not. The malformed bytes follow UTF-8's rules: E4 opens a three-byte
    // form and only one byte follows, C0 AF is '/' in two bytes, ED A0 80 would be U+D800, and F4
    // 90 80 80 would be U+110000.
    const Case cases[] = {
        {"two lines", "你\nopen \n", std::vector<std::u16string>{u"你", u"open "}},
        {"no final line break", "a\nb", std::vector<std::u16string>{u"a", u"b"}},
        {"a character outside the basic plane", "\xF0\x9F\x98\x80\n",
         std::vector<std::u16string>{u"\U0001F600"}},
        {"empty", "", std::nullopt},
        {"an empty line", "a\n\nb\n", std::nullopt},
        {"65 tokens", full + "x\n", std::nullopt},
        {"a token of 65 bytes", std::string(65, 'x') + "\n", std::nullopt},
        {"cut UTF-8", "\xE4\xBD\n", std::nullopt},
        {"an overlong form", "\xC0\xAF\n", std::nullopt},
        {"a surrogate", "\xED\xA0\x80\n", std::nullopt},
        {"past U+10FFFF", "\xF4\x90\x80\x80\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing optionals checks the refusal and the tokens in one step: nullopt equals only
        // another empty optional.
        EXPECT_EQ(parse_codebook(c.text), c.want);
    }
    // Exactly 64 are accepted, so the longer list above fails for its count and not for its
    // contents.
    EXPECT_EQ(parse_codebook(full)->size(), 64u);
}

// Bytes ready for `feed`, in the default voice; `as_samples` is needed only where the decoder is
// called directly.
std::string speech(std::u16string_view text) {
    return tone_pcm(shipped_folder().plan, spell(text), ToneVoice{});
}

TEST(ToneRecognizer, ReportsEachTokenAsItComesThenTheFinalText) {
    Provider provider;
    SessionRun run(provider.library, provider.context, kModelDir.string());
    ASSERT_NE(run.session, nullptr);
    const std::string pcm = speech(u"你好世界");
    // Pieces of 20 ms, as the capture sends them.
    for (std::size_t at = 0; at < pcm.size(); at += 640) {
        // 640 bytes are 320 samples. The last piece may be shorter, but it still holds whole
        // samples, as `feed` requires.
        ASSERT_TRUE(run.feed(pcm.substr(at, 640)));
    }
    provider.library.api().finish(run.session);
    // Waiting for the event first gives a missing final text a deadline; a bare join could wait
    // for ever.
    ASSERT_TRUE(run.recorder.wait_for("final"));
    run.join();
    // Each partial holds the whole text so far, and the final text repeats the last one, so four
    // tokens give five texts.
    EXPECT_EQ(run.recorder.texts(),
              (std::vector<std::u16string>{u"你", u"你好", u"你好世", u"你好世界", u"你好世界"}));
    // Punctuation is asked about once, after the last partial and before the final text. The flag
    // is 0 because the last character is neither of the recorder's two marks; the two 4s match the
    // four characters.
    EXPECT_EQ(run.recorder.events(),
              (std::vector<std::string>{"ready", "partial", "partial", "partial", "partial",
                                        "punctuation?", "status 1 0 4 4", "final"}));
}

TEST(ToneRecognizer, AsksWhetherTheLastUnitIsPunctuation) {
    Provider provider;
    SessionRun run(provider.library, provider.context, kModelDir.string());
    ASSERT_TRUE(run.feed(speech(u"你好。")));
    provider.library.api().finish(run.session);
    ASSERT_TRUE(run.recorder.wait_for("final"));
    const auto events = run.recorder.events();
    // The recorder counts the last character as punctuation, which turns the flag to 1; the
    // numbers are 3 for three characters.
    EXPECT_NE(std::find(events.begin(), events.end(), "status 1 1 3 3"), events.end());
}

TEST(ToneRecognizer, RefusesFeedsItCannotTake) {
    Provider provider;
    const OfflineProviderApi& api = provider.library.api();
    SessionRun run(provider.library, provider.context, kModelDir.string());
    // Two bytes make one sample, the smallest feed that carries audio.
    const char two[2] = {0, 0};
    EXPECT_EQ(api.feed(run.session, two, 1), 0) << "half a sample";
    EXPECT_EQ(api.feed(run.session, nullptr, 2), 0) << "no buffer";
    // An empty feed is accepted, unlike a null buffer that claims to hold bytes.
    EXPECT_NE(api.feed(run.session, two, 0), 0) << "nothing at all";
    EXPECT_NE(api.feed(run.session, two, 2), 0);
    api.finish(run.session);
    // The second `finish` must change nothing: the final text still comes, and later feeds stay
    // refused.
    api.finish(run.session);
    EXPECT_EQ(api.feed(run.session, two, 2), 0) << "after the end of audio";
    ASSERT_TRUE(run.recorder.wait_for("final"));
    // Cancelling after the final text must be harmless too; the destructor of `run` cancels once
    // more.
    api.cancel(run.session);
}

TEST(ToneRecognizer, APreloadReturnsOnceReadyWithoutText) {
    Provider provider;
    SessionRun run(provider.library, provider.context, kModelDir.string(), "zh-Hans", true);
    ASSERT_TRUE(run.recorder.wait_for("ready"));
    // Returns although nothing was finished or cancelled, because a preloading run ends by itself.
    run.join();
    EXPECT_EQ(run.recorder.events(), std::vector<std::string>{"ready"});
}

// A copy of the shipped folder with `controls` as the plan's test controls.
class ControlledFolder {
public:
    explicit ControlledFolder(const std::string& controls) {
        // These two are copied unchanged; only the plan below differs from the shipped folder.
        for (const char* name : {"config.json", "tokens.txt"}) {
            write_file(dir_.path() / name, read_file(kModelDir / name));
        }
        std::string plan = read_file(kModelDir / "tone-model.json");
        // The last '}' closes the plan's outer object, so the new member lands at its end: {"a":
        // 1} becomes {"a": 1, "test": ...}. The leading comma needs a member before it, and a plan
        // without any '}' makes `insert` throw.
        plan.insert(plan.rfind('}'), R"(, "test": )" + controls);
        write_file(dir_.path() / "tone-model.json", plan);
    }
    [[nodiscard]] std::string path() const { return dir_.path().string(); }

private:
    TempDir dir_{"tone-model"};
};

TEST(ToneRecognizer, ReportsErrorKindsInsteadOfBecomingReady) {
    TempDir empty("tone-empty");
    ControlledFolder failing(R"({"error": {"kind": 5, "detail": 77}})");
    ControlledFolder no_recognition(R"({"error": {"kind": 0}})");
    struct Case {
        const char* name;
        std::string folder;
        std::string language;
        std::string want;
    };
    // The wanted text is the kind, then the detail, which is 0 where the controls give none. The
    // first two failures come from the language and the folder themselves, the last two from the
    // controls.
    const Case cases[] = {
        {"a language the model lacks", kModelDir.string(), "fr", "error 1 0"},
        {"a folder without a model", empty.path().string(), "zh-Hans", "error 2 0"},
        {"a forced failure", failing.path(), "zh-Hans", "error 5 77"},
        {"no recognition component", no_recognition.path(), "en", "error 0 0"},
    };
    // One context serves the four sessions in turn, so a failed run must not spoil the next.
    Provider provider;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRun run(provider.library, provider.context, c.folder, c.language);
        // These failures belong to `run`, not to `open`: an empty folder that exists can be
        // opened, while a missing one is refused in a later test.
        ASSERT_NE(run.session, nullptr);
        run.join();
        // The error is the sole event, so "ready" did not come before it.
        EXPECT_EQ(run.recorder.events(), std::vector<std::string>{c.want});
    }
}

TEST(ToneRecognizer, CancelEndsAModelStillLoading) {
    // The delay is a minute, so the test ends soon only if the cancel cuts the wait short.
    ControlledFolder slow(R"({"load_delay_ms": 60000})");
    Provider provider;
    SessionRun run(provider.library, provider.context, slow.path());
    // This may come before the new thread has entered `run`, so the session has to remember it.
    // The second cancel must do nothing more.
    provider.library.api().cancel(run.session);
    provider.library.api().cancel(run.session);
    run.join();
    // A cancelled load reports neither "ready" nor an error.
    EXPECT_EQ(run.recorder.events(), std::vector<std::string>{});
}

TEST(ToneRecognizer, RefusesAudioBeyondItsControlledLimit) {
    ControlledFolder limited(R"({"refuse_after_bytes": 640})");
    Provider provider;
    SessionRun run(provider.library, provider.context, limited.path());
    // The limit stands in the plan, which the run reads while loading; audio fed earlier might be
    // accepted without it.
    ASSERT_TRUE(run.recorder.wait_for("ready"));
    const std::string piece(320, '\0');
    EXPECT_TRUE(run.feed(piece));
    // 320 + 320 = 640 bytes reach the limit exactly and are still taken; the third piece would
    // make 960.
    EXPECT_TRUE(run.feed(piece));
    EXPECT_FALSE(run.feed(piece));
}

TEST(ToneRecognizer, AStuckRunEndsOnlyWhenCancelled) {
    ControlledFolder stuck(R"({"run_until_cancelled": true})");
    Provider provider;
    const OfflineProviderApi& api = provider.library.api();
    SessionRun run(provider.library, provider.context, stuck.path());
    ASSERT_TRUE(run.feed(speech(u"你")));
    api.finish(run.session);
    // The final text arrives as usual, but `run` does not return after it; a join placed here
    // would hang.
    ASSERT_TRUE(run.recorder.wait_for("final"));
    // Releasing the model beside a running session leaves the session alone.
    api.release_model(provider.context);
    api.release_memory(provider.context);
    api.cancel(run.session);
    run.join();
    // One token gives one partial and one equal final text, and neither the releases nor the
    // cancel adds another.
    EXPECT_EQ(run.recorder.texts(), (std::vector<std::u16string>{u"你", u"你"}));
}

TEST(ToneRecognizer, OpenRefusesBadRecordsAndMissingFolders) {
    Provider provider;
    const OfflineProviderApi& api = provider.library.api();
    // Shared by the refused opens below, so a callback from any of them would show in its list at
    // the end.
    Recorder recorder;
    const OfflineSessionCallbacks callbacks = recorder.callbacks();
    const std::string folder = kModelDir.string();
    // The record keeps bare pointers into `path` and `language`, so the paths passed in are named
    // strings that outlive the cases, not temporaries.
    const auto config_for = [&](const std::string& path, const char* language) {
        OfflineSessionConfig config{};
        config.struct_size = kConfigSize;
        config.model_path = path.c_str();
        config.model_path_length = static_cast<std::uint32_t>(path.size());
        config.language = language;
        config.language_length = static_cast<std::uint32_t>(std::strlen(language));
        return config;
    };
    const std::string missing = folder + "/missing";
    const std::string file = folder + "/config.json";
    struct Case {
        const char* name;
        OfflineSessionConfig config;
        std::uint32_t callbacks_size;
    };
    // A valid record with one field changed, so the refusal comes from that field; 47 is one byte
    // short of the 48 expected.
    OfflineSessionConfig wrong_size = config_for(folder, "en");
    wrong_size.struct_size = 47;
    OfflineSessionConfig flag_two = config_for(folder, "en");
    flag_two.option_flag = 2;
    const Case cases[] = {
        {"a folder that is not there", config_for(missing, "en"), kCallbacksSize},
        {"a file for a folder", config_for(file, "en"), kCallbacksSize},
        {"a config of 47 bytes", wrong_size, kCallbacksSize},
        {"callbacks of 63 bytes", config_for(folder, "en"), 63},
        {"an empty language", config_for(folder, ""), kCallbacksSize},
        {"an option flag of 2", flag_two, kCallbacksSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OfflineSessionCallbacks sized = callbacks;
        sized.struct_size = c.callbacks_size;
        // A refusal is a null session, so there is nothing to run or close afterwards.
        EXPECT_EQ(api.open(provider.context, &c.config, &sized), nullptr);
    }
    // The caller learns of a refusal from the null alone; no error callback goes with it.
    EXPECT_EQ(recorder.events(), std::vector<std::string>{});
}

TEST(ToneRecognizer, AnswersOnlyItsOwnInterfaceAndBuild) {
    Library library(kTone);
    // Same length as the real identity and different in the first character alone, so comparing
    // lengths would not be enough to refuse it.
    std::string other(kBuildIdentity);
    other[0] = other[0] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::uint32_t abi, api, config, callbacks;
        const char* build;
        bool answered;
    };
    // The sizes are written as numbers, not taken from the interface's constants, so a change of
    // layout shows up here. Values one below and some above are both refused: the match has to be
    // exact.
    const Case cases[] = {
        {"its own", 1, 96, 48, 64, kBuildIdentity, true},
        {"version 2", 2, 96, 48, 64, kBuildIdentity, false},
        {"version 0", 0, 96, 48, 64, kBuildIdentity, false},
        {"a table of 95 bytes", 1, 95, 48, 64, kBuildIdentity, false},
        {"a config of 49 bytes", 1, 96, 49, 64, kBuildIdentity, false},
        {"callbacks of 72 bytes", 1, 96, 48, 72, kBuildIdentity, false},
        {"another build", 1, 96, 48, 64, other.c_str(), false},
        {"a prefix of the build", 1, 96, 48, 64, "a", false},
        {"no build", 1, 96, 48, 64, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OfflineProviderApi* table =
            library.query()(c.abi, c.api, c.config, c.callbacks, c.build);
        EXPECT_EQ(table != nullptr, c.answered);
        if (table) {
            EXPECT_EQ(table->struct_size, 96u);
            EXPECT_EQ(table->version, 1u);
            EXPECT_NE(table->capabilities, 0u);
        }
    }
}

// The functions the dynamic symbol table of `library` defines, as nm lists them.
std::vector<std::string> exported_functions(const std::string& library) {
    TempDir dir("tone-nm");
    const std::string out = (dir.path() / "nm.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 of the child becomes this file, so nm's listing can be read back once the child
    // has ended.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{"nm", "-D", "--defined-only", library};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Failures come back as a made-up function name, so the comparison in the test fails and
    // prints the reason.
    if (::posix_spawnp(&pid, "nm", &actions, nullptr, argv.data(), environ) != 0) return {"no nm"};
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Waiting comes before reading, or the listing might be incomplete.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {"nm failed"};
    }
    std::vector<std::string> functions;
    std::istringstream lines(read_file(out));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A line has an address, a type letter and a name. The address is there because undefined
        // symbols, which have none, are not listed.
        fields >> address >> type >> name;
        // Code symbols count, whether global, local, weak or indirect; data symbols do not. Weak
        // ones matter because inline functions and template instances appear as such when they are
        // left visible.
        if (type == "T" || type == "t" || type == "W" || type == "i") functions.push_back(name);
    }
    return functions;
}

// `nm -D --defined-only` of each library: exactly one function, the query.
TEST(ToneRecognizer, ExportsOnlyTheQueryFunction) {
    // The tone library is checked in each build, the pocketsphinx one only where it was built.
    std::vector<std::string> libraries{kTone};
#ifdef TESSELINK_SPHINX_LIBRARY
    libraries.push_back(TESSELINK_SPHINX_LIBRARY);
#endif
    for (const std::string& library : libraries) {
        SCOPED_TRACE(library);
        // The full list is compared, so both a missing query and one extra function fail, and the
        // output names what was found.
        EXPECT_EQ(exported_functions(library),
                  std::vector<std::string>{"tesselink_offline_query_v1"});
    }
}

}  // namespace
}  // namespace Tesselink::AsrOffline
