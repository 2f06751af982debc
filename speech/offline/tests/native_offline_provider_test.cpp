/*
 * Tests how NativeOfflineProvider finds its library, which files it admits, how it refuses broken
 * builds, and how its sessions turn audio into events. The lookup depends on where the running
 * program lies, so the admission tests copy a helper program and a library into a temporary
 * directory and read what the helper prints as a child process. The session tests load the library
 * into this process instead. There CallLog shows the calls that reach the library and
 * HandlerRecord the events that come back.
 */
#include "speech/offline/native_offline_provider.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/asr_offline/offline_build_identity.h"
#include "speech/offline/tests/offline_provider_support.h"
#include "speech/preparation/offline_model_config.h"
#include "speech/runtime/offline_provider_probe.h"
#include "tests/peers/child_process.h"

// POSIX leaves this declaration to the program. It passes the test's own environment on to the
// helper.
extern char** environ;

namespace Tesselink::Linux::Asr {
namespace {

namespace fs = std::filesystem;
using Tesselink::Testing::read_file;
using Tesselink::Testing::TempDir;
using Tesselink::Testing::write_file;
using Testing::CallLog;
using Testing::ControlledModel;
using Testing::feed_in_pieces;
using Testing::HandlerRecord;
using Testing::kToneModelDir;
using Testing::test_punctuation;
using Testing::tone_speech;

const fs::path kHelper = TESSELINK_PROBE_HELPER;
const fs::path kLibrary = TESSELINK_ASR_OFFLINE_LIBRARY;
const fs::path kVariants = TESSELINK_ASR_OFFLINE_VARIANTS;

// Runs `program` (relative to `directory` when given) and reads its "name=value" lines
// until it exits.
std::map<std::string, std::string> run_probe(const fs::path& program,
                                             const fs::path& directory = {}) {
    int pipe_fds[2];
    // Both ends close on exec; only the copy placed on descriptor 1 stays open in the child. Its
    // exit therefore closes the child's last write end.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    // Runs in the child before the exec, so a relative program such as "./probe" is looked up in
    // this directory.
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // The parent has closed its own write end by now. While it stayed open, the read below would
    // never return 0 and the loop would not end.
    std::string out;
    char buffer[4096];
    // Skipped when the spawn failed. An interrupted read is tried again, and any other error ends
    // the loop with what was read so far.
    for (ssize_t n; spawned == 0 && (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    if (spawned != 0) throw std::runtime_error("spawn");
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A crash or a nonzero exit is thrown here, so it can't pass for a helper that reported fewer
    // fields.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("helper failed");
    std::map<std::string, std::string> fields;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first equals sign, so a value may contain more of them; a line without one
        // is skipped.
        const auto equals = line.find('=');
        if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

void copy_with_mode(const fs::path& from, const fs::path& to, mode_t mode) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // chmod ignores the umask, so modes such as 0775 and 0757 end up on the file exactly as the
    // case asks.
    if (::chmod(to.c_str(), mode) != 0) throw std::runtime_error("chmod");
}

// What the helper must report. error is the probe's finding and create the result of making a
// provider, and they can differ: a library whose context is null probes with no error and still
// fails in create.
struct Outcome {
    bool loadable;
    bool available;
    std::string_view error;
    std::string_view create;  // "ok" or the text
};

void expect_outcome(const std::map<std::string, std::string>& fields, const Outcome& want) {
    // The ABI and the expected build are known to the program itself, so they are the same even
    // where no library could be loaded.
    EXPECT_EQ(fields.at("abi"), "1");
    EXPECT_EQ(fields.at("expected_build"), AsrOffline::kBuildIdentity);
    EXPECT_EQ(fields.at("loadable"), want.loadable ? "1" : "0");
    EXPECT_EQ(fields.at("recognition_available"), want.available ? "1" : "0");
    EXPECT_EQ(fields.at("error"), want.error);
    EXPECT_EQ(fields.at("create"), want.create);
}

TEST(OfflineProvider, LooksBesideTheProgram) {
    // The expected path follows the running executable's link, so the current directory and the
    // name the program was started by play no part.
    EXPECT_EQ(offline_provider_path(),
              fs::read_symlink("/proc/self/exe").parent_path() / "libtesselink_asr_offline.so");
}

TEST(OfflineProvider, ProbesTheLibraryWithoutMakingAContext) {
    // Made before the probe so that it would catch a call. The empty log at the end shows that
    // probing stops short of create_context.
    const CallLog log;
    const OfflineProviderProbe probe = probe_offline_provider();
    EXPECT_EQ(probe.abi, 1u);
    EXPECT_EQ(probe.expected_build, AsrOffline::kBuildIdentity);
    EXPECT_TRUE(probe.loadable);
    EXPECT_TRUE(probe.recognition_available);
    EXPECT_EQ(probe.error, "");
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// The library must be a regular file, not a link to one, and group or others may write to it only
// if they may also write to the program. So mode 0775 is refused beside a 0755 program and
// accepted beside a 0775 one, while 0757 beside 0775 is refused because others can't write to that
// program. Files refused on these grounds are reported as absent; an admitted file that fails to
// load is reported as unavailable.
TEST(OfflineProvider, AdmitsOnlyAControlledSibling) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        // The mode of the helper program, against which the library's mode is measured.
        mode_t executable_mode;
        std::function<void(const fs::path& library)> lay_out;
        Outcome want;
    };
    const Outcome absent{false, false, kOfflineProviderAbsent, kOfflineProviderAbsent};
    const Outcome loaded{true, true, "", "ok"};
    const auto copy = [](mode_t mode) {
        return [mode](const fs::path& library) { copy_with_mode(kLibrary, library, mode); };
    };
    const Case cases[] = {
        {"a copy of the library", 0755, copy(0755), loaded},
        {"a read-only copy", 0755, copy(0444), loaded},
        {"no library", 0755, [](const fs::path&) {}, absent},
        {"a symbolic link to the library", 0755,
         [](const fs::path& library) { fs::create_symlink(kLibrary, library); }, absent},
        {"a directory", 0755, [](const fs::path& library) { fs::create_directory(library); },
         absent},
        {"a FIFO", 0755,
         [](const fs::path& library) { ASSERT_EQ(::mkfifo(library.c_str(), 0644), 0); }, absent},
        {"group-writable beside a program that is not", 0755, copy(0775), absent},
        {"group-writable beside a group-writable program", 0775, copy(0775), loaded},
        {"writable by others beside a group-writable program", 0775, copy(0757), absent},
        {"writable by others beside a program writable by others", 0757, copy(0757), loaded},
        {"a file that is no library",
         0755,
         [](const fs::path& library) { write_file(library, "not a library\n"); },
         {false, false, kOfflineProviderUnavailable, kOfflineProviderUnavailable}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so no library from the case before can be found.
        TempDir dir("offline-admission");
        copy_with_mode(kHelper, dir.path() / "probe", c.executable_mode);
        c.lay_out(dir.path() / "libtesselink_asr_offline.so");
        expect_outcome(run_probe(dir.path() / "probe"), c.want);
    }
    // Only the ownership case below is skipped without root; the cases above have already run.
    if (!root) GTEST_SKIP() << "changing the owner needs root";
    TempDir dir("offline-admission");
    copy_with_mode(kHelper, dir.path() / "probe", 0755);
    const fs::path library = dir.path() / "libtesselink_asr_offline.so";
    copy_with_mode(kLibrary, library, 0755);
    // The modes match the first case, which loads, so the owner alone decides this one.
    ASSERT_EQ(::chown(library.c_str(), 65534, 65534), 0);
    SCOPED_TRACE("owned by another user");
    expect_outcome(run_probe(dir.path() / "probe"), absent);
}

// The first five variants are turned down while loading, so loadable stays false. The last two
// load: without capabilities the probe already says that recognition is missing, while a null
// context shows only in create, since the probe makes no context.
TEST(OfflineProvider, ReportsEachBrokenBuild) {
    const Outcome mismatch{false, false, kOfflineProviderMismatch, kOfflineProviderMismatch};
    struct Case {
        const char* variant;
        Outcome want;
    };
    const Case cases[] = {
        {"no_symbol",
         {false, false, kOfflineProviderEntryUnavailable, kOfflineProviderEntryUnavailable}},
        {"null_table", mismatch},
        {"size_95", mismatch},
        {"version_2", mismatch},
        {"null_entry", mismatch},
        {"no_capabilities", {true, false, "", kOfflineRecognitionUnavailable}},
        {"null_context", {true, true, "", kOfflineProviderContextUnavailable}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        TempDir dir("offline-variant");
        copy_with_mode(kHelper, dir.path() / "probe", 0755);
        // Each variant sits in a folder of its own under the library's usual file name, which the
        // lookup requires.
        copy_with_mode(kVariants / c.variant / "libtesselink_asr_offline.so",
                       dir.path() / "libtesselink_asr_offline.so", 0755);
        expect_outcome(run_probe(dir.path() / "probe"), c.want);
    }
}

// A chain of directories whose whole path is longer than "/proc/self/exe" can name,
// made and removed through descriptors because no single path reaches its end.
class DeepDirectory {
public:
    explicit DeepDirectory(const fs::path& base) : base_(base) {
        // If this fails, the loop is skipped and fd() gives -1, which the test checks before it
        // goes on.
        int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::size_t length = base.string().size();
        const std::string name(200, 'd');
        // Each level adds 201 bytes, a slash and 200 letters. From a base of 30 bytes, 20 levels
        // give 4050, still under 4200, so a 21st brings the length to 4251.
        while (length < 4200 && fd >= 0) {
            if (::mkdirat(fd, name.c_str(), 0755) != 0) break;
            const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // The parent is stored before its child, so each descriptor in the list is the parent
            // directory of the one after it. The destructor depends on this order.
            fds_.push_back(fd);
            fd = next;
            length += 1 + name.size();
        }
        fds_.push_back(fd);
        length_ = length;
    }
    ~DeepDirectory() {
        const std::string name(200, 'd');
        // Goes from the deepest directory up, because only an empty directory can be removed. Each
        // step removes the child that the step before emptied, then deletes the files at its own
        // level. The base itself is only closed; it belongs to the caller.
        for (std::size_t i = fds_.size(); i-- > 0;) {
            if (i + 1 < fds_.size()) ::unlinkat(fds_[i], name.c_str(), AT_REMOVEDIR);
            if (fds_[i] >= 0) {
                for (const char* file : {"probe", "libtesselink_asr_offline.so"}) {
                    ::unlinkat(fds_[i], file, 0);
                }
                ::close(fds_[i]);
            }
        }
    }
    DeepDirectory(const DeepDirectory&) = delete;
    DeepDirectory& operator=(const DeepDirectory&) = delete;
    [[nodiscard]] int fd() const { return fds_.back(); }
    [[nodiscard]] std::size_t length() const { return length_; }
    // The deepest directory by descriptor, good for chdir, exec and copies.
    [[nodiscard]] std::string by_fd() const { return "/proc/self/fd/" + std::to_string(fd()); }

private:
    fs::path base_;
    std::vector<int> fds_;
    std::size_t length_ = 0;
};

TEST(OfflineProvider, RefusesAProgramPathOf4096BytesOrMore) {
    TempDir dir("offline-deep");
    // Declared after the temporary directory and so destroyed first, which clears the chain before
    // the directory's own cleanup runs.
    const DeepDirectory deep(dir.path());
    ASSERT_GE(deep.fd(), 0);
    // The program's whole path must really reach 4096 bytes, or the refusal below would prove
    // nothing.
    ASSERT_GE(deep.length() + std::string("/probe").size(), 4096u);
    // Writes through the directory's descriptor, since the full path is too long to open.
    const auto copy_in = [&](const fs::path& from, const char* name) {
        const std::string bytes = read_file(from);
        const int fd = ::openat(deep.fd(), name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    };
    copy_in(kHelper, "probe");
    copy_in(kLibrary, "libtesselink_asr_offline.so");
    // The child changes directory through the inherited descriptor, which stays open until exec,
    // and then runs a short relative path. The program starts with a good library beside it, yet
    // reports it absent because its own path can't be read whole.
    expect_outcome(run_probe("./probe", deep.by_fd()),
                   {false, false, kOfflineProviderAbsent, kOfflineProviderAbsent});
}

class OfflineProviderSession : public ::testing::Test {
protected:
    std::shared_ptr<NativeOfflineProvider> create() {
        // Starts out filled, so the check below shows that a successful create clears the text
        // instead of leaving it alone.
        std::string error = "stale";
        auto provider = NativeOfflineProvider::create(&error);
        EXPECT_EQ(error, "");
        return provider;
    }
    std::unique_ptr<NativeOfflineSession> open(NativeOfflineProvider& provider,
                                               const fs::path& model = kToneModelDir,
                                               const std::string& language = "zh-Hans",
                                               bool preload = false) {
        return provider.open_session(model, language, 0, preload, test_punctuation,
                                     record.handlers());
    }

    // Fixture members outlive the locals of a test body, so the record is still there when a
    // session's handlers write to it.
    CallLog log;
    HandlerRecord record;
};

TEST_F(OfflineProviderSession, RecognisesToneSpeechAsPartialsThenTheFinalText) {
    const auto provider = create();
    ASSERT_TRUE(provider);
    auto session = open(*provider);
    ASSERT_TRUE(session);
    session->start();
    ASSERT_TRUE(feed_in_pieces(*session, tone_speech(u"你好世界")));
    session->finish();
    ASSERT_TRUE(record.wait_for("final"));
    session->join();
    // Four characters give four growing partials. The fifth text repeats the last partial, this
    // time as the final one.
    EXPECT_EQ(record.texts(),
              (std::vector<std::u16string>{u"你", u"你好", u"你好世", u"你好世界", u"你好世界"}));
    EXPECT_EQ(record.events(), (std::vector<std::string>{"ready", "partial", "partial", "partial",
                                                         "partial", "status 1 0 4 4", "final"}));
}

// A path may have 1 to 4096 bytes and a language 1 to 64, neither with a NUL inside, and a
// predicate must be given. The cases step just over these limits, and the call at the end sits
// exactly on them.
TEST_F(OfflineProviderSession, OpenSessionRefusesBadArgumentsWithoutCallingTheLibrary) {
    const auto provider = create();
    ASSERT_TRUE(provider);
    const std::string folder = kToneModelDir.string();
    struct Case {
        const char* name;
        std::string model;
        std::string language;
        bool predicate;
    };
    // Values with a NUL are built with an explicit length or count; a plain literal would end at
    // the NUL and pass as a valid shorter string.
    const Case cases[] = {
        {"an empty path", "", "zh-Hans", true},
        {"a path of 4097 bytes", "/" + std::string(4096, 'm'), "zh-Hans", true},
        {"a NUL in the path", folder + std::string(1, '\0') + "x", "zh-Hans", true},
        {"an empty language", folder, "", true},
        {"a language of 65 bytes", folder, std::string(65, 'z'), true},
        {"a NUL in the language", folder, std::string("zh\0Hans", 7), true},
        {"no punctuation predicate", folder, "zh-Hans", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Left empty for the case without a predicate.
        std::function<bool(char16_t)> predicate;
        if (c.predicate) predicate = test_punctuation;
        EXPECT_EQ(
            provider->open_session(c.model, c.language, 0, false, predicate, record.handlers()),
            nullptr);
    }
    // Only the fixture's provider shows up in the log: none of the refused calls got as far as the
    // library's open.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"create_context"});

    // The longest path and language still reach the library, which finds no such folder.
    EXPECT_EQ(provider->open_session("/" + std::string(4095, 'm'), std::string(64, 'z'), 0, false,
                                     test_punctuation, record.handlers()),
              nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"create_context", "open"}));
    // A failed open is told by the null return alone; no handler is called for it.
    EXPECT_EQ(record.events(), std::vector<std::string>{});
}

TEST_F(OfflineProviderSession, AnEmptyTextArrivesWithItsFinalFlag) {
    const auto provider = create();
    auto session = open(*provider);
    ASSERT_TRUE(session);
    session->start();
    const std::string silence(16000, '\0');
    ASSERT_TRUE(session->feed(silence.data(), silence.size()));
    session->finish();
    ASSERT_TRUE(record.wait_for("final"));
    session->join();
    // Silence gives no partials, but the round still ends with one text, so a caller waiting for
    // the final flag is not left hanging.
    EXPECT_EQ(record.texts(), std::vector<std::u16string>{u""});
}

TEST_F(OfflineProviderSession, DestructionCancelsBeforeClosingAlsoAfterFinish) {
    const auto provider = create();
    auto session = open(*provider);
    ASSERT_TRUE(session);
    session->start();
    ASSERT_TRUE(record.wait_for("ready"));
    session->finish();
    ASSERT_TRUE(record.wait_for("final"));
    session->join();
    // The run has already ended here, and the cancel is made all the same: close always has a
    // cancel before it in these logs.
    session.reset();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"create_context", "open", "run", "finish",
                                                     "run end", "cancel", "close"}));
}

TEST_F(OfflineProviderSession, DestroyingAnUnstartedSessionCancelsAndClosesIt) {
    const auto provider = create();
    auto session = open(*provider);
    ASSERT_TRUE(session);
    session.reset();
    // The same cancel and close as after a run, with no run in between.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"create_context", "open", "cancel", "close"}));
}

bool library_mapped() {
    const std::string maps = read_file("/proc/self/maps");
    // The memory map lists resolved paths, so the library's path is resolved too before the
    // search.
    return maps.find(fs::canonical(offline_provider_path()).string()) != std::string::npos;
}

TEST_F(OfflineProviderSession, AnOpenSessionKeepsTheLibraryAndContextAfterTheProvider) {
    auto provider = create();
    auto session = open(*provider);
    ASSERT_TRUE(session);
    session->start();
    ASSERT_TRUE(record.wait_for("ready"));
    // The session holds its own share of the library and the context, so dropping the provider
    // must neither unload the one nor destroy the other while the session runs.
    provider.reset();
    EXPECT_TRUE(library_mapped());
    EXPECT_FALSE(log.has("destroy_context"));
    ASSERT_TRUE(feed_in_pieces(*session, tone_speech(u"你")));
    session->finish();
    ASSERT_TRUE(record.wait_for("final"));
    session.reset();
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    // The session was the last owner: the context goes after everything else, and then the library
    // is unmapped.
    EXPECT_EQ(lines.back(), "destroy_context");
    EXPECT_FALSE(library_mapped());
}

TEST_F(OfflineProviderSession, ASecondStartThrowsAndTheFirstRunGoesOn) {
    const auto provider = create();
    auto session = open(*provider);
    ASSERT_TRUE(session);
    session->start();
    try {
        session->start();
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "offline session already started");
    }
    // Feeding after the exception shows that the refused start left the first run untouched.
    ASSERT_TRUE(feed_in_pieces(*session, tone_speech(u"好")));
    session->finish();
    ASSERT_TRUE(record.wait_for("final"));
    session->join();
    EXPECT_EQ(record.texts(), (std::vector<std::u16string>{u"好", u"好"}));
}

TEST_F(OfflineProviderSession, HandlersThatThrowNeverReachTheLibrary) {
    const auto provider = create();
    // An exception must be stopped before it returns into the library, which made the call. The
    // run below still reaches its final text although these handlers and the predicate throw.
    OfflineSessionHandlers handlers = record.handlers();
    handlers.on_ready = [] { throw std::runtime_error("ready"); };
    handlers.on_text = [this](std::u16string text, bool final_text) {
        // Recorded before the throw, with the length in UTF-16 units: 3 for the text spoken below.
        // Partials and ready leave no record, so the events at the end hold only the status and
        // this entry.
        if (final_text) record.add("final " + std::to_string(text.size()));
        throw std::runtime_error("text");
    };
    auto session = provider->open_session(
        kToneModelDir, "zh-Hans", 0, false,
        [](char16_t) -> bool { throw std::runtime_error("predicate"); }, std::move(handlers));
    ASSERT_TRUE(session);
    session->start();
    ASSERT_TRUE(feed_in_pieces(*session, tone_speech(u"你好。")));
    session->finish();
    ASSERT_TRUE(record.wait_for("final 3"));
    session->join();
    // The throwing predicate answered "not punctuation".
    EXPECT_EQ(record.events(), (std::vector<std::string>{"status 1 0 3 3", "final 3"}));
}

TEST_F(OfflineProviderSession, EmptyHandlersAreSkipped) {
    const auto provider = create();
    auto session = provider->open_session(kToneModelDir, "zh-Hans", 0, false, test_punctuation,
                                          OfflineSessionHandlers{});
    ASSERT_TRUE(session);
    session->start();
    ASSERT_TRUE(feed_in_pieces(*session, tone_speech(u"你好")));
    session->finish();
    // No handler can report the end here, so join() is the only wait and the library's log is the
    // evidence that the run finished.
    session->join();
    EXPECT_TRUE(log.has("run end"));
}

TEST_F(OfflineProviderSession, ErrorsArriveAsKindAndDetail) {
    // The numbers must come through unchanged: kind 5 and detail 77 arrive as "error 5 77".
    const ControlledModel failing(R"({"error": {"kind": 5, "detail": 77}})");
    struct Case {
        const char* name;
        fs::path model;
        std::string language;
        std::string want;
    };
    const Case cases[] = {
        {"a language the model lacks", kToneModelDir, "fr", "error 1 0"},
        {"a failing model", failing.path(), "zh-Hans", "error 5 77"},
    };
    const auto provider = create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A record for each case; the fixture's would still hold the event of the case before.
        HandlerRecord errors;
        auto session = provider->open_session(c.model, c.language, 0, false, test_punctuation,
                                              errors.handlers());
        // Opening succeeds even with a language the model lacks; the error comes only after start.
        ASSERT_TRUE(session);
        session->start();
        // Returns without finish or cancel, because the error ends the run.
        session->join();
        EXPECT_EQ(errors.events(), std::vector<std::string>{c.want});
    }
}

TEST_F(OfflineProviderSession, APreloadEndsOnceReadyAndTheModelIsReleasedBesideASession) {
    const auto provider = create();
    auto preload = open(*provider, kToneModelDir, "zh-Hans", true);
    ASSERT_TRUE(preload);
    preload->start();
    // A preload needs no audio and no finish: its run ends by itself after ready.
    preload->join();
    EXPECT_EQ(record.events(), std::vector<std::string>{"ready"});
    preload.reset();

    HandlerRecord round;
    auto session = provider->open_session(kToneModelDir, "zh-Hans", 0, false, test_punctuation,
                                          round.handlers());
    ASSERT_TRUE(session);
    session->start();
    ASSERT_TRUE(round.wait_for("ready"));
    // Released while the session is running. The texts below show that the session still
    // recognises the audio fed after it.
    provider->release_model();
    provider->release_memory();
    ASSERT_TRUE(feed_in_pieces(*session, tone_speech(u"世界")));
    session->finish();
    ASSERT_TRUE(round.wait_for("final"));
    session->join();
    EXPECT_EQ(round.texts(), (std::vector<std::u16string>{u"世", u"世界", u"世界"}));
    const auto lines = log.lines();
    const auto at = std::find(lines.begin(), lines.end(), "release_model");
    ASSERT_NE(at, lines.end());
    // Both calls reach the library, one right after the other and in the order made.
    EXPECT_EQ(*std::next(at), "release_memory");
}

// The speech program's own runtime check finds and admits the library the build
// puts beside it.
TEST(OfflineProvider, TheProgramsRuntimeCheckLoadsTheLibraryBesideIt) {
    Tesselink::Peers::CapturedRunOptions options;
    // Sanitizer settings are handed on by name when this test runs with them; unset ones are left
    // out.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            options.environment.push_back(std::string(name) + "=" + value);
        }
    }
    options.environment.push_back("HOME=/nonexistent");
    const auto run =
        Tesselink::Peers::run_captured({TESSELINK_ASR_EXECUTABLE, "--check-runtime"}, options);
    const std::string offline =
        std::string(R"({"offline":{"abi":1,"error":"","expected_build":")") +
        AsrOffline::kBuildIdentity + R"(","loadable":true,"recognition_available":true})";
    // With position 0, rfind matches only at the very start, so the output must begin with this
    // object. What follows it is not compared.
    EXPECT_EQ(run.out.rfind(offline, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
}

// The folders the build makes pass the check the capture opening makes before it
// lets a round fall back to offline recognition.
TEST(OfflineProvider, TheBuiltModelFoldersPassTheirConfigurationCheck) {
    struct Case {
        fs::path folder;
        std::vector<std::string> languages;
    };
    // A list that can grow, because the second model is checked only when the build defines its
    // folder.
    std::vector<Case> cases{{kToneModelDir, {"zh", "en"}}};
#ifdef TESSELINK_SPHINX_MODEL_DIR
    cases.push_back({TESSELINK_SPHINX_MODEL_DIR, {"en"}});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        const auto config = Tesselink::Asr::read_offline_model_configuration(c.folder);
        ASSERT_TRUE(config);
        // The order counts as well as the contents. The tone model lists "zh", while the sessions
        // above open it as "zh-Hans".
        EXPECT_EQ(config->languages, c.languages);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
