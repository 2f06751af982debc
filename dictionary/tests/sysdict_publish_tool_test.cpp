// The publish tool as an outside process, the way a publisher runs it.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "dictionary/dictionary_store.h"
#include "dictionary/tests/dictionary_test_files.h"

namespace {

using namespace Tesselink::Linux::DictionaryStorage;
using namespace DictionaryTest;

// Runs the publish tool through a shell pipe against a temporary data root and checks its exit
// status, its output and the files it leaves behind. The fixture writes a primary and a companion
// input, and each test adds options to the command line built from them. run_tool captures one
// output stream per run. The tests then look at snapshots/desired.json in the store, which names
// the selected generation: it must change on success and stay as it was on refusal.
struct ToolRun {
    int status = -1;
    std::string out;
};

// Without the variable the paths are relative to the working directory, so the tests must then
// start in the build directory.
fs::path build_dir() {
    const char* build = std::getenv("TESSELINK_BUILD_DIR");
    return build ? build : ".";
}

// The engine's own pinyin dictionaries as this build made them.
std::string built_dictionary(const char* name) {
    return read_file(build_dir() / "dict" / name);
}

// With `errors`, `out` holds what it wrote on standard error instead.
ToolRun run_tool(const std::string& arguments, bool errors = false) {
    // The shell applies redirections from left to right: standard error first joins the pipe, then
    // standard output is dropped. In the other order both would be lost. The shell also splits the
    // arguments at spaces, so paths in them must hold none.
    const std::string command = (build_dir() / "tools/tesselink-sysdict-publish").string() + " " +
                                arguments + (errors ? " 2>&1 >/dev/null" : " 2>/dev/null");
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.out += buffer;
    const int status = ::pclose(pipe);
    // A wait status is not an exit code. A normal exit with code 2 gives 2 here; an end by signal
    // gives -1, which no test expects.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class PublishTool : public ::testing::Test {
protected:
    // Runs before each test on a new root, so no generation published by one test is seen by
    // another.
    void SetUp() override {
        write_file(root.path() / "in/core", built_dictionary("pycore.lexon"));
        write_file(root.path() / "in/com", built_dictionary("pycom.lexon"));
    }
    // The options a valid command needs. Tests append to this string, so it must not end in an
    // option that still waits for its value.
    [[nodiscard]] std::string files() const {
        return "--data-root " + root.path().string() + " --primary " +
               (root.path() / "in/core").string() + " --companion " +
               (root.path() / "in/com").string();
    }
    [[nodiscard]] fs::path store() const { return root.path() / "system_dictionary"; }
    TempRoot root;
};

TEST_F(PublishTool, PublishesAndPrintsTheGeneration) {
    const ToolRun run =
        run_tool(files() + " --generation gen-a --primary-version 3 --origin bundled");
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "gen-a\n");
    const std::atomic<bool> running{false};
    const auto generation = desired_generation(store(), &running);
    ASSERT_TRUE(generation);
    EXPECT_EQ(generation->generation, "gen-a");
    // The version is given as text on the command line and comes back as UTF-16 text, not as a
    // number.
    EXPECT_EQ(generation->primary.version, u"3");
    EXPECT_EQ(generation->companion.origin, FileOrigin::bundled);
    EXPECT_EQ(generation->primary.md5, md5_of(built_dictionary("pycore.lexon")));

    // Without --generation the tool chooses the name itself. The test cannot know it beforehand,
    // so it compares the stored selection with the printed line, newline included.
    const ToolRun named = run_tool(files());
    ASSERT_EQ(named.status, 0);
    EXPECT_EQ(desired_generation(store(), &running)->generation + "\n", named.out);
}

TEST_F(PublishTool, RefusesWhatItCannotPublish) {
    // This first publication does two jobs: it gives the refused runs a selection they must leave
    // alone, and it makes gen-a a name already taken.
    ASSERT_EQ(run_tool(files() + " --generation gen-a").status, 0);
    const std::string selection = read_file(store() / "snapshots/desired.json");
    const fs::path core = root.path() / "in/core";
    const fs::path com = root.path() / "in/com";
    const fs::path text = root.path() / "in/words.txt";
    write_file(text, "你好\tni'hao\t1000\n");
    const fs::path magic_only = root.path() / "in/magic";
    write_file(magic_only, dictionary_bytes("core"));
    // Builds a complete command from any two files, so that a refusal comes from the files or
    // their order and not from a missing option.
    const auto pair = [&](const fs::path& primary, const fs::path& companion) {
        return "--data-root " + root.path().string() + " --primary " + primary.string() +
               " --companion " + companion.string();
    };
    struct Case {
        std::string arguments;
        int status;  // 2: the command line, 1: what it names
    };
    const std::string missing_root = (root.path() / "missing").string();
    const Case cases[] = {
        {"--data-root " + root.path().string(), 2},
        {files() + " --origin elsewhere", 2},
        {files() + " --generation baseline", 1},
        {files() + " --generation a/b", 1},
        {files() + " --generation gen-a", 1},  // already published
        {files() + " --colour blue", 2},
        {files() + " --generation", 2},
        {files() + " stray", 2},
        {"--data-root " + root.path().string() + " --primary /nonexistent --companion /nonexistent",
         1},
        {"--data-root " + missing_root + " --primary " + core.string() + " --companion " +
             com.string(),
         1},
        // Files the engine would not load as the pair.
        {pair(text, text), 1},
        {pair(core, text), 1},
        {pair(text, com), 1},
        {pair(com, core), 1},
        {pair(core, core), 1},
        {pair(magic_only, com), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = run_tool(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        // Compares the whole text, so a refused run may not even rewrite the selection with other
        // content.
        EXPECT_EQ(read_file(store() / "snapshots/desired.json"), selection);
    }
    EXPECT_FALSE(fs::exists(missing_root)) << "a mistyped data root is not made";
    // An option it does not know is called so, wherever it stands.
    for (const std::string& arguments :
         {std::string("--bogus-option"), files() + " --bogus-option"}) {
        SCOPED_TRACE(arguments);
        // Alone, the unknown option also leaves the required ones missing, yet the message must
        // begin with the unknown option. Further lines may follow it.
        const ToolRun unknown = run_tool(arguments, true);
        EXPECT_EQ(unknown.status, 2);
        EXPECT_TRUE(
            unknown.out.starts_with("tesselink-sysdict-publish: unknown option: --bogus-option\n"))
            << unknown.out;
    }
    const ToolRun help = run_tool("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: tesselink-sysdict-publish --data-root DIR"))
        << help.out;
}

// A primary file the tool cannot take is refused with the reason, not only its name.
TEST_F(PublishTool, ARefusedFileIsNamedWithItsReason) {
    const fs::path in = root.path() / "in";
    // The link leads to a good dictionary, so only its being a link can cause the refusal.
    fs::create_symlink(in / "core", in / "link");
    write_file(in / "empty", "");
    {
        std::ofstream(in / "huge", std::ios::binary) << "x";
        // Grows the one-byte file to 65 MiB, or 68,157,440 bytes, one MiB over the limit in the
        // message. The stream above is a temporary, closed before this line runs.
        fs::resize_file(in / "huge", 65ull << 20);
    }
    fs::create_directories(in / "folder");
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"link", "(a symbolic link; name the file itself)"},
        {"empty", "(empty)"},
        {"huge", "(larger than 64 MiB)"},
        {"folder", "(not a regular file)"},
        {"absent", "(no such file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string command = (build_dir() / "tools/tesselink-sysdict-publish").string() +
                                    " --data-root " + root.path().string() + " --primary " +
                                    (in / c.file).string() + " --companion " +
                                    (in / "com").string() + " 2>&1 >/dev/null";
        std::string err;
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) err += buffer;
        const int status = ::pclose(pipe);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
        // An exact match: one line with the full path and the reason, and nothing else on standard
        // error.
        EXPECT_EQ(err, "tesselink-sysdict-publish: cannot read the primary file: " +
                           (in / c.file).string() + " " + c.reason + "\n");
    }
    EXPECT_FALSE(fs::exists(store() / "snapshots/desired.json"));
}

TEST_F(PublishTool, CommitsOnlyUnderThePublishLock) {
    // O_CREAT makes the lock file but not its parent directories, so these must exist first.
    fs::create_directories(store() / "snapshots");
    const int fd = ::open((store() / "snapshots/publish.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // run_tool blocks until the tool exits, so it needs its own thread while this one holds the
    // lock.
    auto publication =
        std::async(std::launch::async, [&] { return run_tool(files() + " --generation gen-l"); });
    // While the lock is held the tool may copy but must not select.
    EXPECT_EQ(publication.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_FALSE(fs::exists(store() / "snapshots/desired.json"));
    // The descriptor is opened without O_CLOEXEC, so the tool's process inherits a copy of it.
    // Closing ours alone would leave the lock held through that copy; LOCK_UN releases it for
    // both.
    ASSERT_EQ(::flock(fd, LOCK_UN), 0);
    ::close(fd);
    EXPECT_EQ(publication.get().status, 0);
    EXPECT_TRUE(fs::exists(store() / "snapshots/desired.json"));
}

}  // namespace
