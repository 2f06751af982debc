/*
 * Feeds synthesised English speech to the pocketsphinx recogniser and checks what its sessions
 * report. espeak-ng writes a WAV, sox turns it into raw PCM, and those bytes go through the
 * function table to a session running on its own thread. Where exact words are expected, the model
 * folder gets a small grammar; the other tests use the built folder and look at events alone.
 * Without the library in the build, the tests skip themselves.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/asr_offline/tests/provider_test_support.h"
#include "tests/support/temp_dir.h"

// The program has to declare this itself; spawned children receive this process's environment
// through it.
extern char** environ;

namespace Tesselink::AsrOffline {
namespace {

namespace fs = std::filesystem;
using Tesselink::Testing::read_file;
using Tesselink::Testing::TempDir;
using Tesselink::Testing::write_file;
using Testing::Provider;
using Testing::SessionRun;

// Runs a program to its end; true when it exited 0.
bool run_program(std::vector<std::string> args) {
    // The pointers lead into the strings of `args`, taken by value because the spawn call wants
    // writable characters. The closing null ends the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // On failure there is no child to wait for, and `pid` must not be used.
    if (spawned != 0) return false;
    int status = 0;
    // The status is read only after waitpid has returned this child; one killed by a signal counts
    // as failed.
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#ifdef TESSELINK_SPHINX_LIBRARY
constexpr const char* kSphinx = TESSELINK_SPHINX_LIBRARY;
const fs::path kSphinxModel = TESSELINK_SPHINX_MODEL_DIR;
#endif

// The built model folder as links, with a grammar of four phrases.
class GrammarFolder {
public:
    GrammarFolder() {
#ifdef TESSELINK_SPHINX_LIBRARY
        // Links leave the built model untouched, while the grammar below exists in the temporary
        // folder alone.
        for (const char* name : {"en-us", "cmudict-en-us.dict", "en-us.lm.bin", "config.json"}) {
            fs::create_symlink(kSphinxModel / name, dir_.path() / name);
        }
        // With this file present the provider passes "-jsgf" in place of "-lm", so a result can
        // only come from these phrases.
        write_file(dir_.path() / "grammar.jsgf",
                   "#JSGF V1.0;\ngrammar phrases;\npublic <phrase> = open the file | one two three "
                   "| good morning | what are you;\n");
#endif
    }
    [[nodiscard]] std::string path() const {
        return dir_.path().string();
    }

private:
    TempDir dir_{"sphinx-model"};
};

// espeak-ng speaks, sox turns it into what the capture hands on: 16 kHz mono s16le.
std::string spoken(const TempDir& dir, const std::string& text) {
    const std::string wav = (dir.path() / "speech.wav").string();
    const std::string raw = (dir.path() / "speech.raw").string();
    // An empty result stands for a program that is missing or failed, which the callers assert on.
    // Both files have fixed names, so a second call on the same folder overwrites the first.
    if (!run_program({"espeak-ng", "-w", wav, text})) return {};
    if (!run_program({"sox", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                      "-t", "raw", raw})) {
        return {};
    }
    return read_file(raw);
}

TEST(SphinxRecognizer, UnderstandsSpokenEnglishWithinItsGrammar) {
#ifndef TESSELINK_SPHINX_LIBRARY
    GTEST_SKIP() << "built without pocketsphinx";
#else
    const GrammarFolder folder;
    Provider provider(kSphinx);
    for (const char* phrase : {"open the file", "one two three"}) {
        SCOPED_TRACE(phrase);
        TempDir dir("sphinx-speech");
        const std::string pcm = spoken(dir, phrase);
        ASSERT_FALSE(pcm.empty()) << "espeak-ng and sox made no speech";
        SessionRun run(provider.library, provider.context, folder.path(), "en");
        ASSERT_NE(run.session, nullptr);
        // Audio may arrive before the decoder has loaded; the session queues it. `finish` then
        // lets the run see its last batch and send the final text.
        ASSERT_TRUE(run.feed(pcm));
        provider.library.api().finish(run.session);
        ASSERT_TRUE(run.recorder.wait_for("final"));
        run.join();
        const auto texts = run.recorder.texts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), std::u16string(phrase, phrase + std::strlen(phrase)));
        // How many partials lie between depends on how the audio falls into batches: if all of it
        // is queued and finished before "ready", there are none.
        EXPECT_EQ(run.recorder.events().front(), "ready");
        EXPECT_EQ(run.recorder.events().back(), "final");
    }
#endif
}

// A long batch is decoded piece by piece: its text shows as it goes, and a cancel
// ends the run within a piece, not after the whole batch.
TEST(SphinxRecognizer, ALongBatchShowsItsTextAsItGoesAndACancelEndsItAtOnce) {
#ifndef TESSELINK_SPHINX_LIBRARY
    GTEST_SKIP() << "built without pocketsphinx";
#else
    TempDir dir("sphinx-speech");
    // Repeated below until it fills at least 60 s x 16000 samples x 2 bytes = 1,920,000 bytes.
    const std::string phrase = spoken(dir, "good morning, what are you doing with the file today");
    ASSERT_FALSE(phrase.empty()) << "espeak-ng and sox made no speech";
    // A minute of speech, which takes the decoder many seconds as one batch.
    std::string pcm;
    while (pcm.size() < 60u * 16000 * 2) pcm += phrase;
    Provider provider(kSphinx);
    SessionRun run(provider.library, provider.context, kSphinxModel.string(), "en");
    ASSERT_NE(run.session, nullptr);
    // Queued while the model loads, so the first batch is all of it.
    ASSERT_TRUE(run.feed(pcm));
    ASSERT_TRUE(run.recorder.wait_for("ready"));
    // The clock starts at "ready", so loading the model does not count; the time to the first
    // partial does.
    const auto ready_at = std::chrono::steady_clock::now();
    // Partials are sent for batches that are not the last, so this test does not call `finish`:
    // with the audio ended, the whole minute would be the last batch and show nothing before its
    // final text.
    ASSERT_TRUE(run.recorder.wait_for("partial"));
    provider.library.api().cancel(run.session);
    // The run asks for a cancel before each piece of 1600 samples, so it returns after at most the
    // piece in hand.
    run.join();
    EXPECT_LT(std::chrono::steady_clock::now() - ready_at,
              Tesselink::Testing::scaled_deadline(std::chrono::milliseconds(2000)));
    const auto events = run.recorder.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), "ready");
    // More than one partial may have come before the cancel took effect, but a cancelled run sends
    // no "final".
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i], "partial") << i;
#endif
}

TEST(SphinxRecognizer, ServesEnglishOnly) {
#ifndef TESSELINK_SPHINX_LIBRARY
    GTEST_SKIP() << "built without pocketsphinx";
#else
    Provider provider(kSphinx);
    SessionRun run(provider.library, provider.context, kSphinxModel.string(), "zh-Hans");
    // Opening succeeds although the language is not served: the tag is checked in `run`, where the
    // part before the first '-', here "zh", is compared with "en".
    ASSERT_NE(run.session, nullptr);
    // No `finish` or cancel is needed, as the run returns before it loads a model or waits for
    // audio.
    run.join();
    EXPECT_EQ(run.recorder.events(), std::vector<std::string>{"error 1 0"});
#endif
}

}  // namespace
}  // namespace Tesselink::AsrOffline
