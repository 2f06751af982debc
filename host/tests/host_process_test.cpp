// The host's start, its typing through the front end and its exit codes.

#include "common/atomic_file.h"
#include "host/tests/host_process_fixture.h"

namespace Tesselink::Linux {
namespace {

// The exit code separates the two kinds of failure: the command lines in the first three cases are
// refused with 64, while the last one parses and ends with 2 because its directory is not there.
TEST_F(HostProcess, StartFailuresEndWithTheirExitCodes) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int code;
    };
    // In the third case both options are valid, as other tests start the host with either of them.
    // Giving them together is what is refused.
    const Case cases[] = {
        {"unknown argument", {"--bogus"}, 64},
        {"option without its value", {"--config"}, 64},
        {"health check among other arguments", {"--health-check-ready", "--graphical-session"}, 64},
        {"no dictionary directory", {"--dictionary-dir", data_ + "/missing"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = launch(c.arguments);
        // Checked apart from the exit code, so that an executable which could not be run is not
        // mistaken for a host that ended with the wrong code.
        ASSERT_TRUE(host->started());
        EXPECT_EQ(host->wait_exit(kPatience), c.code);
    }
}

// The host with its standard error as the lines of its output.
std::unique_ptr<FrontEndPeerProcess> launch_showing_errors(std::vector<std::string> arguments) {
    // With "sh -c", the first word after the script becomes $0 and the rest become "$@". So
    // {"--graphical-session"} runs the host as $0 with that one argument, and the quotes keep
    // paths with spaces whole. Because of exec the host replaces the shell, so the pid and exit
    // code seen here are the host's own.
    arguments.insert(arguments.begin(),
                     {"-c", "exec \"$0\" \"$@\" 2>&1", TESSELINK_HOST_EXECUTABLE});
    return std::make_unique<FrontEndPeerProcess>("/bin/sh", arguments);
}

// Every case must end with 3 and print exactly one line, which differs only in the files it names
// and the reason after them.
TEST_F(HostProcess, AnEngineThatCannotStartNamesTheDictionaryAndWhy) {
    const std::string directory = data_ + "/dictionaries";
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> files;
        std::string line;
    };
    // The cases also fix which fault is named first. In "no companion" the core file holds just
    // "x", yet the missing companion is reported rather than damage. An empty core file has its
    // own reason, and damage names both files.
    const Case cases[] = {
        {"no core dictionary",
         {{"pycom.lexon", "x"}},
         directory + "/pycore.lexon (No such file or directory)"},
        {"an empty core dictionary",
         {{"pycore.lexon", ""}, {"pycom.lexon", "x"}},
         directory + "/pycore.lexon (empty)"},
        {"no companion",
         {{"pycore.lexon", "x"}},
         directory + "/pycom.lexon (No such file or directory)"},
        {"damaged files",
         {{"pycore.lexon", "not a dictionary"}, {"pycom.lexon", "nor this"}},
         directory + "/pycore.lexon or " + directory +
             "/pycom.lexon (damaged or of another format)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty directory. Otherwise "no companion" would still find the
        // pycom.lexon written by the case before it.
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
        // The temporary stream closes at the end of its statement, so the bytes are written before
        // the host starts. An empty string still creates a file, of zero bytes, which is what the
        // second case needs.
        for (const auto& [name, bytes] : c.files)
            std::ofstream(directory + "/" + name, std::ios::binary) << bytes;
        auto host = launch_showing_errors({"--dictionary-dir", directory});
        // Output is gathered until read_line has no more to give, so the comparison with a
        // one-element vector also fails on any additional line.
        std::vector<std::string> lines;
        while (auto line = host->read_line(kPatience)) lines.push_back(*line);
        EXPECT_EQ(host->wait_exit(kPatience), 3);
        EXPECT_EQ(lines, std::vector<std::string>{"Native Host: the typing engine cannot start: " +
                                                  c.line});
    }
}

// A plain file takes the place of the directory under which the other tests keep the configuration
// and dictionaries, so nothing can be created below it. The inner block closes the file before the
// host is launched.
TEST_F(HostProcess, UnusableDataRootEndsAGraphicalStart) {
    std::filesystem::create_directories(data_);
    { std::ofstream(data_ + "/Tesselink") << "not a directory"; }
    auto host = launch({"--graphical-session"});
    EXPECT_EQ(host->wait_exit(kPatience), 2);
}

TEST_F(HostProcess, UserDictionariesThatCannotSettleEndTheStart) {
    const std::string lane = data_ + "/Tesselink/sync/user_dictionary/native_owner";
    std::filesystem::create_directories(lane);
    // create_directories leaves the modes to the umask, so each level is set to owner-only here,
    // and the file to 0600 below. That way the unreadable JSON is what ends the start, not the
    // permissions.
    for (const std::string& directory : {data_, data_ + "/Tesselink", data_ + "/Tesselink/sync",
                                         data_ + "/Tesselink/sync/user_dictionary", lane})
        ASSERT_EQ(::chmod(directory.c_str(), 0700), 0);
    { std::ofstream(lane + "/current.json") << "{not json"; }
    ASSERT_EQ(::chmod((lane + "/current.json").c_str(), 0600), 0);
    auto host = launch({"--graphical-session"});
    // 12 is also what the readiness client returns when no host answers it, so the number has to
    // be read together with the arguments of the launch.
    EXPECT_EQ(host->wait_exit(kPatience), 12);
}

TEST_F(HostProcess, UnusableRuntimeDirectoryEndsTheStart) {
    // Mode 0755 lets other users list and enter the runtime directory, and the host then ends with
    // 8 instead of using it.
    ASSERT_EQ(::chmod(runtime_.path().c_str(), 0755), 0);
    auto host = launch({"--graphical-session"});
    // An EXPECT lets the test carry on after a wrong code, so the mode is still put back to 0700
    // below.
    EXPECT_EQ(host->wait_exit(kPatience), 8);
    ASSERT_EQ(::chmod(runtime_.path().c_str(), 0700), 0);
}

TEST_F(HostProcess, ASecondInstanceSaysWhoOwnsTheInstallation) {
    auto first = start_host();
    auto second = launch_showing_errors({"--graphical-session"});
    // The line is read before the exit code is asked for, and the ASSERT after it guards the
    // dereferences that follow.
    const auto line = second->read_line(kPatience);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("Native Host: another host owns the installation: ")) << *line;
    // The message must carry the pid of the first host, so it identifies the actual owner and not
    // merely the fact that a lock is taken.
    EXPECT_NE(line->find("pid " + std::to_string(first->pid()) +
                         " is running TesselinkHost, and its lock is held"),
              std::string::npos)
        << *line;
    EXPECT_EQ(second->wait_exit(kPatience), 8);
}

TEST_F(HostProcess, SecondInstanceExitsWithoutTouchingTheFirst) {
    auto first = start_host();
    auto second = launch({"--graphical-session"});
    EXPECT_EQ(second->wait_exit(kPatience), 8);
    // The peer attaches only after the second instance has gone. A completed handshake therefore
    // shows that its exit left the first host's endpoint in place and served.
    auto peer = attach_peer();
    EXPECT_FALSE(handshake(*peer).empty());
}

TEST_F(HostProcess, HealthCheckReadyAnswersForTheRunningHost) {
    // The readiness client and the host are the same executable, so they share
    // the installation's runtime id.
    const std::string directory =
        std::filesystem::canonical(TESSELINK_HOST_EXECUTABLE).parent_path().string();
    // The id is the first 24 of the 64 hex digits of the SHA-256 of the executable's folder.
    // canonical resolves symbolic links first, because another spelling of the same folder would
    // give a different id.
    const std::string runtime_id = sha256_hex(directory).substr(0, 24);
    ::setenv("TESSELINK_CANDIDATE_HEALTH_ENDPOINT", "tesselink_ch_e2e", 1);
    ::setenv("TESSELINK_CANDIDATE_HEALTH_CHALLENGE", "ready-challenge", 1);
    ::setenv("TESSELINK_CANDIDATE_RUNTIME_ID", runtime_id.c_str(), 1);
    // No host runs yet, so the check must fail with 12. This shows that the 0 at the end of the
    // test comes from the running host.
    auto before = launch({"--health-check-ready"});
    EXPECT_EQ(before->wait_exit(kPatience), 12);

    ::setenv("TESSELINK_ENGINE_HOST_HEALTH_ENDPOINT", "tesselink_eh_e2e", 1);
    ::setenv("TESSELINK_ENGINE_HOST_HEALTH_CHALLENGE", "engine-challenge", 1);
    ::setenv("TESSELINK_ENGINE_HOST_RUNTIME_ID", runtime_id.c_str(), 1);
    // A child takes its environment when it is launched, so the engine host variables have to be
    // set before this call.
    auto host = start_host();
    auto check = launch({"--health-check-ready"});
    EXPECT_EQ(check->wait_exit(kPatience), 0);
}

TEST_F(HostProcess, NotifiesReadinessOnceAndOnlyInAGraphicalSession) {
    {
        // The socket has to be bound before the host starts, or the single READY=1 could be sent
        // with nobody listening.
        const NotifySocket notify(runtime_.path() + "/notify");
        ASSERT_TRUE(notify.bound());
        auto host = start_host();
        EXPECT_EQ(notify.next(kPatience), "READY=1");
        // A further 300 ms of silence stands for "once": a repeated notification within that time
        // would be returned here.
        EXPECT_EQ(notify.next(300ms), std::nullopt);
        ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
        EXPECT_EQ(host->wait_exit(kPatience), 0);
    }
    const NotifySocket notify(runtime_.path() + "/notify2");
    // Without --graphical-session the dictionary directory is passed explicitly.
    auto host = launch({"--dictionary-dir", data_ + "/Tesselink/dict/Engine"});
    // The lease shows that the host has come up. Without this wait, the silence checked next could
    // just mean that it had not got that far.
    EXPECT_TRUE(wait_for_lease(runtime_.subdirectory()));
    EXPECT_EQ(notify.next(300ms), std::nullopt);
}

TEST_F(HostProcess, SigtermStopsWithZeroAndRemovesTheEndpoint) {
    auto host = start_host();
    const auto endpoint = runtime_endpoint_path(kFrontEndEndpoint);
    ASSERT_TRUE(endpoint.has_value());
    // The endpoint is checked while the host runs, so that its absence after the exit means it was
    // removed and not that it never existed.
    EXPECT_TRUE(std::filesystem::exists(*endpoint));
    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    EXPECT_EQ(host->wait_exit(kPatience), 0);
    EXPECT_FALSE(std::filesystem::exists(*endpoint));
}

// A first start records the seeded dictionaries' digest beside its serving of
// keys; a host stopped right after it began has still recorded it.
TEST_F(HostProcess, AFirstStartStoppedAtOnceHasRecordedItsDictionaries) {
    const std::string marker = data_ + "/Tesselink/dict/.engine-dict-seed-v1";
    // The marker must be missing beforehand, or a digest found at the end would not prove that
    // this start wrote it.
    ASSERT_FALSE(std::filesystem::exists(marker));
    auto host = start_host();
    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    EXPECT_EQ(host->wait_exit(kPatience), 0);
    std::ifstream in(marker);
    std::string digest;
    std::getline(in, digest);
    // A SHA-256 in hex has 64 digits. The length check is needed beside the next one: a missing
    // marker leaves the string empty, and an empty string contains no wrong character either.
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(HostProcess, TypesAndCommitsThroughRequestAcknowledgementAndBarrier) {
    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());

    const auto typed = type(*peer, generation, "ni");
    // The head pairs the preedit with the first candidate, both in base64 as they travel on the
    // line.
    EXPECT_EQ(snapshot_head(typed), std::make_pair(base64_encode("ni"), base64_encode("你")));
    commit_and_acknowledge(*peer, generation, kSpace, "你");

    (void)type(*peer, generation, "ni");
    const auto cleared = tap(*peer, generation, kEscape);
    ASSERT_FALSE(cleared.empty());
    EXPECT_TRUE(cleared.front().starts_with("CANDIDATE_SNAPSHOT:")) << cleared.front();
    // Fields count from 0 and field 6 reads "idle" once no composition is left. at() throws on a
    // line that is too short instead of reading past its end.
    EXPECT_EQ(split(cleared.front()).at(6), "idle");
    for (const auto& line : cleared) EXPECT_FALSE(line.starts_with("COMMIT_REQUEST")) << line;
    // The lines returned by the tap hold no commit request, and this wait catches one that would
    // come late.
    EXPECT_EQ(peer->read_line(300ms), std::nullopt);
}

TEST_F(HostProcess, TypesWholeWordsAndSelectsByNumber) {
    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());

    // The preedit is the engine's spelling, syllables apart.
    const auto nihao = type(*peer, generation, "nihao");
    EXPECT_EQ(snapshot_head(nihao), std::make_pair(base64_encode("ni'hao"), base64_encode("你好")));
    commit_and_acknowledge(*peer, generation, kSpace, "你好");

    const auto zhongguo = type(*peer, generation, "zhongguo");
    EXPECT_EQ(snapshot_head(zhongguo),
              std::make_pair(base64_encode("zhong'guo"), base64_encode("中国")));
    // The digit picks the first candidate by its number and goes through the same request and
    // acknowledgement as Space does above.
    commit_and_acknowledge(*peer, generation, '1', "中国");
}

TEST_F(HostProcess, SilentFrontEndIsDroppedAndCanReconnect) {
    auto host = start_host();
    auto peer = attach_peer();
    ASSERT_FALSE(handshake(*peer).empty());
    // The host closes a connection that stays silent; the peer then ends with 0.
    EXPECT_EQ(peer->wait_exit(kPatience), 0);
    auto again = attach_peer();
    EXPECT_FALSE(handshake(*again).empty());
}

TEST_F(HostProcess, UnacknowledgedCommitDropsTheFrontEnd) {
    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    type(*peer, generation, "nihao");
    // Only the press is sent and the request it brings is left unanswered, unlike in
    // commit_and_acknowledge, so the host is kept waiting.
    const auto pressed = key(*peer, generation, kSpace, true);
    const auto commit = commit_of(last_of(pressed));
    ASSERT_TRUE(commit.has_value());
    // Only resends of the same request may come before the host gives up.
    while (auto line = peer->read_line(kPatience)) {
        // Candidate updates may still arrive in between and say nothing about the commit, so they
        // are passed over.
        if (line->starts_with("CANDIDATE_")) continue;
        // The payload is the base64 form of the request line itself. Its characters are ASCII, so
        // widening them one by one to UTF-16 for the decoder loses nothing. A resend must equal
        // the decoded line exactly.
        const auto request =
            base64_decode(std::u16string(commit->payload.begin(), commit->payload.end()), 0x20000);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(*line, *request);
    }
    EXPECT_EQ(peer->wait_exit(kPatience), 0);
    auto again = attach_peer();
    EXPECT_FALSE(handshake(*again).empty());
}

TEST_F(HostProcess, PriorityFramesAreAcceptedOnlyAfterTheTypedCommitCapability) {
    auto host = start_host();
    {
        auto peer = attach_peer();
        ASSERT_FALSE(handshake(*peer).empty());
        // The same frame is sent again after the capability exchange below, so the capability is
        // the only thing that can account for the different outcome.
        ASSERT_TRUE(peer->command("send-priority COMMIT_ACK2:"));
        EXPECT_EQ(peer->wait_exit(kPatience), 0);  // the host dropped it
    }
    auto peer = attach_peer();
    ASSERT_FALSE(handshake(*peer).empty());
    ASSERT_TRUE(peer->command("send NATIVE_CAPS:TYPED_COMMIT_20K:" + kToken));
    const auto acknowledged = read_until(*peer, "NATIVE_CAPS_ACK:");
    ASSERT_FALSE(acknowledged.empty());
    EXPECT_EQ(last_of(acknowledged), "NATIVE_CAPS_ACK:TYPED_COMMIT_20K:" + kToken);
    // A malformed acknowledgement in a priority frame is dropped as a line, not
    // as a broken frame: the connection stays.
    ASSERT_TRUE(peer->command("send-priority COMMIT_ACK2:"));
    // A dropped line gets no answer of its own, so a ping is used to show that the connection
    // still works after it.
    ASSERT_TRUE(peer->command("send NATIVE_PING"));
    const auto answered = read_until(*peer, "NATIVE_PONG");
    ASSERT_FALSE(answered.empty());
    EXPECT_EQ(last_of(answered), "NATIVE_PONG");
}

TEST_F(HostProcess, TogglingTraditionalOutputIsSavedKeepingTheOtherLines) {
    const std::filesystem::path config = data_ + "/Tesselink/config/Tesselink-config.ini";
    std::filesystem::create_directories(config.parent_path());
    // The comment, the neighbouring key, the blank line and the second section are there to be
    // lost: a save that rebuilt the file from known settings would fail the comparison below.
    const std::string before =
        "; kept as written\n[Base]\nCandMaxNum=7\nInitTradInput=0\n\n[Custom]\nName=value\n";
    { std::ofstream(config, std::ios::binary) << before; }

    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());
    // 0x5 is 0x1 for Shift plus 0x4 for Control, the X11 modifier masks.
    constexpr int kShiftControl = 0x5;
    (void)key(*peer, generation, 'F', true, kShiftControl);
    (void)key(*peer, generation, 'F', false, kShiftControl);

    // The whole text is compared, and a single character may differ: InitTradInput goes from 0 to
    // 1.
    EXPECT_EQ(changed_text(config, before),
              "; kept as written\n[Base]\nCandMaxNum=7\nInitTradInput=1\n\n[Custom]\nName="
              "value\n");
    // Once the new text is in place, no temporary file of the atomic write may remain beside it.
    for (const auto& entry : std::filesystem::directory_iterator(config.parent_path()))
        EXPECT_FALSE(Storage::is_atomic_temporary(entry.path().filename().string()));
}

TEST_F(HostProcess, CyclingTheInputModeAppliesItsResourcesAndSavesIt) {
    const std::filesystem::path config = data_ + "/Tesselink/config/Tesselink-config.ini";
    std::filesystem::create_directories(config.parent_path());
    const std::string before = "[Base]\nInputMethodType=0\nPinyinType=0\n";
    { std::ofstream(config, std::ios::binary) << before; }

    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());
    // An intent carries the stamp of a composition's snapshot.
    const auto lines = type(*peer, generation, "ni");
    std::vector<std::string> stamp;
    for (const auto& line : lines) {
        // Later snapshots overwrite earlier ones, so the intent carries the stamp of the newest
        // one in the reply.
        if (line.starts_with("CANDIDATE_SNAPSHOT:")) stamp = split(line);
    }
    ASSERT_GE(stamp.size(), 7u);
    // An idle snapshot would belong to no composition, and the intent needs the stamp of one.
    ASSERT_NE(stamp[6], "idle");
    // Fields 2 to 6 of the snapshot go back unchanged and in the same order.
    ASSERT_TRUE(peer->command("send CANDIDATE_INTENT:1:" + stamp[2] + ":" + stamp[3] + ":" +
                              stamp[4] + ":" + stamp[5] + ":" + stamp[6] + ":8:7"));

    // The cleared input is published at once, and again once the resources
    // prepared for the new mode were applied. Under load a late snapshot of
    // the typing can share the first read, so this counts at least two.
    int snapshots = 0;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The deadline turns a missing second snapshot into a failed expectation after the loop
    // instead of an endless wait.
    while (snapshots < 2 && std::chrono::steady_clock::now() < deadline) {
        // Pings keep the connection alive while the resources are prepared.
        ASSERT_TRUE(peer->command("send NATIVE_PING"));
        for (const auto& line : read_until(*peer, "NATIVE_PONG"))
            snapshots += line.starts_with("CANDIDATE_SNAPSHOT:") ? 1 : 0;
        if (snapshots < 2) std::this_thread::sleep_for(100ms);  // well inside the 1.2 s
    }
    EXPECT_GE(snapshots, 2);
    // Only PinyinType moves, from 0 to 1; InputMethodType stays at 0.
    EXPECT_EQ(changed_text(config, before), "[Base]\nInputMethodType=0\nPinyinType=1\n");
}

// The page size comes from the user's "Skin/CandMaxNum", clamped to 3..9. One
// host per case: each starts from its own runtime and data directories.
struct SkinPageCase {
    // The name becomes part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    const char* preferences;
    // Kept as text because it is compared directly with fields of the snapshot line.
    const char* page_size;
};

class SkinPageSize : public HostProcess, public ::testing::WithParamInterface<SkinPageCase> {};

TEST_P(SkinPageSize, CandidatePagesTakeTheirSizeFromTheSkinKeys) {
    const std::filesystem::path config = data_ + "/Tesselink/config/Tesselink-config.ini";
    std::filesystem::create_directories(config.parent_path());
    { std::ofstream(config, std::ios::binary) << GetParam().preferences; }
    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());

    const auto typed = type(*peer, generation, "shi");
    std::vector<std::string> fields;
    // Walking backwards finds the newest snapshot, the one for the whole of "shi", since each
    // typed letter may have produced its own.
    for (auto it = typed.rbegin(); it != typed.rend() && fields.empty(); ++it) {
        if (it->starts_with("CANDIDATE_SNAPSHOT:")) fields = split(*it);
    }
    // Field 19 is the highest one read below, so a shorter line has to stop the test here.
    ASSERT_GT(fields.size(), 20u);
    EXPECT_EQ(fields[8], GetParam().page_size);   // the page size
    EXPECT_EQ(fields[19], GetParam().page_size);  // candidates on the first page
    EXPECT_EQ(fields[12], "1");                   // "shi" fills more than one page of nine
}

// 7 lies inside the range and is used as it is, and 12 is cut to 9. In "missing" the key stands
// under [Base], which does not count for the page size, so the default of 5 applies and not 7.
INSTANTIATE_TEST_SUITE_P(HostProcess, SkinPageSize,
                         ::testing::Values(SkinPageCase{"seven", "[Skin]\nCandMaxNum=7\n", "7"},
                                           SkinPageCase{"twelve", "[Skin]\nCandMaxNum=12\n", "9"},
                                           SkinPageCase{"missing", "[Base]\nCandMaxNum=7\n", "5"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tesselink::Linux
