// The user dictionaries of the running host through its request lane: the
// requester tool (and the lane's test requester) as processes of their own,
// the fcitx5 test peer typing into the host.

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "common/file_capture.h"
#include "common/lock_file.h"
#include "dictionary/user_dictionary_readers.h"
#include "dictionary/user_dictionary_types.h"
#include "host/tests/host_process_fixture.h"
#include "host/tests/process_cpu_time.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::Tesselink::Testing::thread_cpu_time;

// An apply may wait for a busy engine, stage six dictionaries and sync them:
// under sanitizers on a loaded machine that takes minutes. The tool answers
// within its own 180 s deadline, so the test waits a little longer than that
// and sees the tool's answer rather than its own impatience.
constexpr auto kToolPatience = 200s;
constexpr std::string_view kLane = "sync/user_dictionary/native_owner";
constexpr std::string_view kGenerations = "sync/user_dictionary/native_owner/generations";
constexpr std::int64_t kPinyinType = 0x2000001;
constexpr unsigned long kExt4Magic = 0xEF53;
const std::string kAccountSession =
    R"({"version":1,"profile":{"zid":" 42 "},"cookieZ":"z","cookieT":"t"})";

// What one run of the tool gave: its exit status and the reply it printed.
struct ToolReply {
    int status = -1;
    json reply;  // null when it printed no JSON line
};

// The lane's files that belong to one exchange and must not outlive it.
std::vector<std::string> exchange_files(const fs::path& lane) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(lane, error)) {
        const std::string name = entry.path().filename().string();
        if (name == "slot.lock" || name == "slot.lock.rmlock" || name == "request.json" ||
            name.starts_with("receipt-") || name.starts_with(".owner-")) {
            found.push_back(name);
        }
    }
    return found;
}

// Generation directories ("EPOCH/NONCE" below the generations folder) that
// hold a generation record.
std::set<std::string> recorded_generations(const fs::path& root) {
    std::set<std::string> found;
    std::error_code error;
    for (const auto& epoch : fs::directory_iterator(root / kGenerations, error)) {
        std::error_code inner;
        for (const auto& nonce : fs::directory_iterator(epoch.path(), inner)) {
            if (fs::is_regular_file(nonce.path() / "generation.json", inner)) {
                found.insert(epoch.path().filename().string() + "/" +
                             nonce.path().filename().string());
            }
        }
    }
    return found;
}

// The mapping file's document, null when it is missing or not JSON.
json mapping_document(const fs::path& root, std::string_view name) {
    const std::string text = file_text(root / kLane / name);
    return text.empty() ? json() : json::parse(text, nullptr, false);
}

// The paths a mapping document names, as they stand in the file.
std::vector<std::string> mapped_paths(const json& document) {
    std::vector<std::string> paths;
    if (!document.is_object() || !document.contains("dictionaries")) return paths;
    for (const auto& entry : document["dictionaries"]) {
        if (entry.is_object() && entry.contains("path") && entry["path"].is_string()) {
            paths.push_back(entry["path"].get<std::string>());
        }
    }
    return paths;
}

// "EPOCH/NONCE" of a mapped path inside a generation directory, else "".
std::string generation_of(const fs::path& root, const std::string& path) {
    const fs::path full = fs::path(path).is_absolute() ? fs::path(path) : root / path;
    const fs::path relative = full.lexically_relative(root / kGenerations);
    auto part = relative.begin();
    if (relative.empty() || *part == "..") return {};
    const std::string epoch = (part++)->string();
    if (part == relative.end()) return {};
    return epoch + "/" + part->string();
}

std::set<std::string> named_generations(const fs::path& root) {
    std::set<std::string> named;
    for (const char* file : {"current.json", "previous.json"}) {
        for (const std::string& path : mapped_paths(mapping_document(root, file))) {
            if (const std::string generation = generation_of(root, path); !generation.empty()) {
                named.insert(generation);
            }
        }
    }
    return named;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// The test's data directory on ext4, where a freed inode number goes to the
// next new file at once (tmpfs does not reuse it): the directory as it is
// when it already lies on ext4, else a small image mounted on it through a
// loop device, which needs root.
class Ext4Directory {
public:
    explicit Ext4Directory(const fs::path& directory) : directory_(directory) {
        fs::create_directories(directory_);
        if (on_ext4()) return;
        if (::geteuid() != 0) {
            why_ = "not root, so no ext4 image can be mounted";
            return;
        }
        image_ = directory_.string() + ".ext4";
        const std::string make = "truncate -s 64M " + image_.string() + " && mkfs.ext4 -q -F " +
                                 image_.string() + " && mount -o loop " + image_.string() + " " +
                                 directory_.string();
        const int status = std::system((make + " >/dev/null 2>&1").c_str());
        mounted_ = WIFEXITED(status) && WEXITSTATUS(status) == 0 && on_ext4();
        if (!mounted_) why_ = "mkfs.ext4 or the loop mount failed";
        ::chmod(directory_.c_str(), 0700);
    }
    ~Ext4Directory() {
        if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
        std::error_code ignored;
        if (!image_.empty()) fs::remove(image_, ignored);
    }
    Ext4Directory(const Ext4Directory&) = delete;
    Ext4Directory& operator=(const Ext4Directory&) = delete;

    [[nodiscard]] bool ready() const { return why_.empty(); }
    [[nodiscard]] const std::string& why() const { return why_; }

private:
    [[nodiscard]] bool on_ext4() const {
        struct statfs about {};
        return ::statfs(directory_.c_str(), &about) == 0 &&
               static_cast<unsigned long>(about.f_type) == kExt4Magic;
    }

    fs::path directory_;
    fs::path image_;
    bool mounted_ = false;
    std::string why_;
};

class HostUserDictionary : public HostProcess {
protected:
    void SetUp() override {
        HostProcess::SetUp();
        root_ = fs::path(data_) / "Tesselink";
    }
    void TearDown() override {
        peer_.reset();
        host_.reset();
        HostProcess::TearDown();
    }

    // Starts the host (it publishes its lease only once its user dictionaries
    // settled) and attaches the front end.
    void boot() {
        peer_.reset();
        host_ = launch({"--graphical-session"});
        ASSERT_TRUE(host_->started());
        ASSERT_NO_FATAL_FAILURE(wait_for_own_lease());
        ASSERT_NO_FATAL_FAILURE(reattach());
    }

    void wait_for_own_lease() {
        // A host killed before leaves its lease behind: wait for this one's.
        const std::string own = "\npid=" + std::to_string(host_->pid()) + "\n";
        ASSERT_TRUE(eventually(
            [&] {
                std::error_code error;
                for (const auto& entry : fs::directory_iterator(runtime_.subdirectory(), error)) {
                    if (entry.path().filename().string().ends_with(".lease") &&
                        file_text(entry.path()).find(own) != std::string::npos) {
                        return true;
                    }
                }
                return false;
            },
            kPatience));
    }

    // The signed-in account that scoped requests name.
    void sign_in() const {
        const fs::path path = root_ / "config/account_session.json";
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << kAccountSession;
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    }

    [[nodiscard]] fs::path write_entries(const std::string& name, const std::string& text) const {
        const fs::path path = fs::path(data_) / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(file_text(path), text);
        return path;
    }

    [[nodiscard]] std::unique_ptr<Peers::FrontEndPeerProcess> start_tool(
        std::vector<std::string> arguments, bool name_root = true) const {
        if (name_root) arguments.insert(arguments.begin(), {"--data-root", root_.string()});
        auto tool =
            std::make_unique<Peers::FrontEndPeerProcess>(TESSELINK_USERDICT_EXECUTABLE, arguments);
        EXPECT_TRUE(tool->started());
        return tool;
    }

    // Waits for the tool's one line and its exit; nothing more may follow.
    static ToolReply finish_tool(Peers::FrontEndPeerProcess& tool) {
        ToolReply result;
        if (const auto line = tool.read_line(kToolPatience)) {
            result.reply = json::parse(*line, nullptr, false);
            EXPECT_FALSE(result.reply.is_discarded()) << *line;
            const auto more = tool.read_line(kPatience);
            EXPECT_FALSE(more.has_value()) << *more;
        }
        result.status = tool.wait_exit(kPatience).value_or(-1);
        return result;
    }

    ToolReply run_tool(std::vector<std::string> arguments, bool name_root = true) const {
        return finish_tool(*start_tool(std::move(arguments), name_root));
    }

    // A new front-end connection. The host drops a front end that has been
    // silent for 1.2 s, which a test waiting for the tool easily is.
    void reattach() {
        peer_.reset();
        peer_ = attach_peer();
        generation_ = handshake(*peer_);
        ASSERT_FALSE(generation_.empty());
        keep_alive(*peer_);  // the tools below may run longer than the host waits for a front end
    }

    // The first candidate for `keys` through a new connection; the
    // composition is cleared again.
    std::string first_candidate(const std::string& keys) {
        reattach();
        const auto lines = type(*peer_, generation_, keys);
        (void)tap(*peer_, generation_, kEscape);
        const auto encoded = snapshot_head(lines).second;
        const auto decoded = base64_decode(std::u16string(encoded.begin(), encoded.end()), 4096);
        return decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
    }

    // The pinyin text of a snapshot reply ("" when it carries none).
    static std::string pinyin_text(const json& reply) {
        for (const auto& entry : reply.value("entries", json::array())) {
            if (entry.value("type", 0) == kPinyinType) return entry.value("text", "");
        }
        return {};
    }

    // The pinyin file "current.json" names.
    [[nodiscard]] fs::path current_pinyin_file() const {
        for (const auto& entry :
             mapping_document(root_, "current.json").value("dictionaries", json::array())) {
            if (entry.value("type", 0) == kPinyinType) {
                const fs::path path(entry.value("path", ""));
                return path.is_absolute() ? path : root_ / path;
            }
        }
        return {};
    }

    // The words of a pinyin user dictionary, read from a copy so that the
    // reader's scratch file never lands beside the host's.
    [[nodiscard]] std::set<std::string> words_in_pinyin_file(const fs::path& path) const {
        const fs::path copy = fs::path(data_) / "inspect" / "pyuser.lexon";
        std::error_code error;
        fs::remove_all(copy.parent_path(), error);
        fs::create_directories(copy.parent_path());
        fs::copy_file(path, copy, error);
        EXPECT_FALSE(error) << path << ": " << error.message();
        UserDictionary::EntryMap entries;
        EXPECT_TRUE(UserDictionary::export_dictionary_file(
            copy, *UserDictionary::find_user_dictionary_type(kPinyinType), entries,
            [] { return true; }));
        std::set<std::string> words;
        for (const auto& [key, frequency] : entries) words.insert(Storage::encode_utf8(key.word));
        return words;
    }

    fs::path root_;
    std::unique_ptr<Peers::FrontEndPeerProcess> host_;
    std::unique_ptr<Peers::FrontEndPeerProcess> peer_;
    std::string generation_;
};

TEST_F(HostUserDictionary, AScopedApplyIsRecordedInANewGenerationAndTypedFirst) {
    ASSERT_NO_FATAL_FAILURE(boot());
    sign_in();
    const std::set<std::string> before = named_generations(root_);
    ASSERT_NE(first_candidate("ceshici"), "测试词");

    const fs::path file = write_entries("words.txt", "测试词\tce'shi'ci\t1000\n");
    const ToolReply applied = run_tool({"apply", "pinyin", file.string()});
    ASSERT_EQ(applied.status, 0) << applied.reply.dump();
    EXPECT_EQ(applied.reply["ok"], true);
    EXPECT_EQ(applied.reply["error"], "");
    EXPECT_EQ(applied.reply["results"],
              json::parse(R"([{"count":1,"error":"","status":0,"type":33554433}])"));
    const std::string epoch = applied.reply.value("engine_epoch", "");
    EXPECT_FALSE(epoch.empty());

    // "current.json" names the pinyin copy of a generation this run made.
    const json current = mapping_document(root_, "current.json");
    std::string pinyin_generation;
    for (const auto& entry : current.value("dictionaries", json::array())) {
        if (entry.value("type", 0) == kPinyinType) {
            pinyin_generation = generation_of(root_, entry.value("path", ""));
        }
    }
    EXPECT_TRUE(pinyin_generation.starts_with(epoch + "/")) << current.dump();
    EXPECT_FALSE(before.contains(pinyin_generation));
    EXPECT_TRUE(recorded_generations(root_).contains(pinyin_generation));

    EXPECT_EQ(first_candidate("ceshici"), "测试词");
    EXPECT_EQ(exchange_files(root_ / kLane), std::vector<std::string>{});
}

// A restore that takes its time does not keep the user from typing: with the lane's
// owner lock held from before the host starts, as a second host on the data root would
// hold it, the owner cannot begin the restore, and the host starts typing from the
// engine's own files; let go, the restore lands and the applied word comes first.
TEST_F(HostUserDictionary, TypingStartsWhileTheRestoreIsHeldAndTheAppliedWordComesAfter) {
    ASSERT_NO_FATAL_FAILURE(boot());
    sign_in();
    const fs::path file = write_entries("words.txt", "测试词\tce'shi'ci\t1000\n");
    const ToolReply applied = run_tool({"apply", "pinyin", file.string()});
    ASSERT_EQ(applied.status, 0) << applied.reply.dump();
    const std::string before = generation_of(root_, current_pinyin_file().string());
    ASSERT_FALSE(before.empty());
    peer_.reset();
    ASSERT_EQ(::kill(host_->pid(), SIGTERM), 0);
    ASSERT_TRUE(host_->wait_exit(kPatience).has_value());

    LockFile owner;
    ASSERT_TRUE(owner.try_acquire((root_ / kLane / "owner.lock").string()));
    host_ = launch({"--graphical-session"});
    ASSERT_TRUE(host_->started());
    const auto restore_directories = [&] {
        std::set<std::string> found;
        std::error_code error;
        for (const auto& epoch : fs::directory_iterator(root_ / kGenerations, error)) {
            if (before.starts_with(epoch.path().filename().string() + "/")) continue;
            for (const auto& nonce : fs::directory_iterator(epoch.path(), error)) {
                if (nonce.is_directory()) found.insert(nonce.path().string());
            }
        }
        return found;
    };

    ASSERT_NO_FATAL_FAILURE(wait_for_own_lease());
    EXPECT_EQ(restore_directories(), std::set<std::string>{}) << "a restore while held";
    EXPECT_NE(first_candidate("ceshici"), "测试词") << "typed before the restore";
    EXPECT_EQ(generation_of(root_, current_pinyin_file().string()), before);
    owner.release();
    ASSERT_TRUE(eventually(
        [&] {
            const std::string now = generation_of(root_, current_pinyin_file().string());
            return !now.empty() && now != before;
        },
        kToolPatience));
    EXPECT_EQ(first_candidate("ceshici"), "测试词");
}

TEST_F(HostUserDictionary, OneApplyOfSeveralTypesShowsInTheScopedSnapshot) {
    ASSERT_NO_FATAL_FAILURE(boot());
    sign_in();
    const fs::path english = write_entries("english.txt", "tesselink\t0\nkeyboard\t0\n");
    const fs::path mail = write_entries("mail.txt", "someone@example.org\t0\n");
    const ToolReply applied =
        run_tool({"apply", "english", english.string(), "mail", mail.string()});
    ASSERT_EQ(applied.status, 0) << applied.reply.dump();
    EXPECT_EQ(applied.reply["results"], json::parse(R"([
        {"count":2,"error":"","status":0,"type":100663299},
        {"count":1,"error":"","status":0,"type":83886082}])"));

    const ToolReply snapshot = run_tool({"snapshot", "--scoped"});
    ASSERT_EQ(snapshot.status, 0) << snapshot.reply.dump();
    EXPECT_EQ(snapshot.reply["engine_epoch"], applied.reply["engine_epoch"]);
    std::map<std::string, std::string> texts;
    for (const auto& entry : snapshot.reply["entries"]) {
        texts[entry.value("name", "")] = entry.value("text", "");
    }
    EXPECT_EQ(texts["enuser.lexon__.txt"], "keyboard\t0\ntesselink\t0\n");
    EXPECT_EQ(texts["mail_v0.1.lexon__.txt"], "someone@example.org\t0\n");
}

TEST_F(HostUserDictionary, ASnapshotHoldsTypedWordsAndClearingPinyinRemovesThem) {
    ASSERT_NO_FATAL_FAILURE(boot());
    // Commits the first candidate, a word of the system dictionary, which the
    // engine learns (it adjusts frequencies by default; new phrases it keeps
    // only when told to).
    const std::string word = first_candidate("nihao");
    ASSERT_EQ(word, "你好");
    (void)type(*peer_, generation_, "nihao");
    commit_and_acknowledge(*peer_, generation_, kSpace, word);

    // The tool finds the host's data root on its own.
    const ToolReply snapshot = run_tool({"snapshot"}, false);
    ASSERT_EQ(snapshot.status, 0) << snapshot.reply.dump();
    EXPECT_EQ(snapshot.reply["results"], json::array());
    ASSERT_EQ(snapshot.reply["entries"].size(), 1u) << snapshot.reply.dump();
    EXPECT_EQ(snapshot.reply["entries"][0]["name"], "pyuser.lexon__.txt");
    EXPECT_NE(pinyin_text(snapshot.reply).find(word + "\t"), std::string::npos)
        << snapshot.reply.dump();

    const ToolReply cleared = run_tool({"clear-pinyin"});
    ASSERT_EQ(cleared.status, 0) << cleared.reply.dump();
    EXPECT_EQ(cleared.reply["entries"], json::array());
    EXPECT_EQ(cleared.reply["results"],
              json::parse(R"([{"count":0,"error":"","status":0,"type":33554433}])"));

    const ToolReply after = run_tool({"snapshot"});
    ASSERT_EQ(after.status, 0) << after.reply.dump();
    EXPECT_EQ(pinyin_text(after.reply).find(word + "\t"), std::string::npos) << after.reply.dump();
    EXPECT_EQ(exchange_files(root_ / kLane), std::vector<std::string>{});
}

TEST_F(HostUserDictionary, EightRequestersAtOnceEachGetOneReplyAndLeaveNoFiles) {
    ASSERT_NO_FATAL_FAILURE(boot());
    sign_in();
    // Two applies, four scoped snapshots and two unscoped ones side by side;
    // the slot serialises them. The scoped ones may wait out the others for up
    // to 180 s; an unscoped one has 6 s for the whole exchange, which a loaded
    // machine can use up behind seven others, before the slot or after it.
    const std::pair<std::string, std::string> applied[] = {{"测试甲", "ceshijia"},
                                                           {"测试乙", "ceshiyi"}};
    struct Requester {
        std::unique_ptr<Peers::FrontEndPeerProcess> tool;
        bool scoped;
    };
    std::vector<Requester> requesters;
    for (int i = 0; i < 8; ++i) {
        if (i % 4 == 0) {
            requesters.push_back({start_tool({"snapshot"}), false});
        } else if (i % 4 == 1) {
            const auto& [word, keys] = applied[i / 4];
            const std::string code =
                keys.substr(0, 2) + "'" + keys.substr(2, 3) + "'" + keys.substr(5);
            const fs::path file =
                write_entries("word" + std::to_string(i) + ".txt", word + "\t" + code + "\t1000\n");
            requesters.push_back({start_tool({"apply", "pinyin", file.string()}), true});
        } else {
            requesters.push_back({start_tool({"snapshot", "--scoped"}), true});
        }
    }
    std::set<std::string> operations;
    for (auto& requester : requesters) {
        const ToolReply reply = finish_tool(*requester.tool);
        ASSERT_TRUE(reply.reply.is_object());
        operations.insert(reply.reply.value("operation_id", ""));
        if (!requester.scoped && (reply.reply["error"] == "OWNER_SLOT_UNAVAILABLE" ||
                                  reply.reply["error"] == "OWNER_RETIRED_OR_TIMEOUT")) {
            EXPECT_EQ(reply.status, 1);
            continue;
        }
        EXPECT_EQ(reply.status, 0) << reply.reply.dump();
        EXPECT_EQ(reply.reply["ok"], true);
    }
    EXPECT_EQ(operations.size(), 8u);
    EXPECT_EQ(exchange_files(root_ / kLane), std::vector<std::string>{});
    for (const auto& [word, keys] : applied) EXPECT_EQ(first_candidate(keys), word);
}

TEST_F(HostUserDictionary, ARequesterKilledAfterPublishingLeavesTheLaneToTheNextOne) {
    // On ext4 the next "slot.lock" takes the killed one's inode number, so the
    // left-over "request.json" names the new lock's inode.
    const Ext4Directory ext4(data_);
    if (!ext4.ready()) GTEST_SKIP() << "needs the data root on ext4: " << ext4.why();
    ASSERT_NO_FATAL_FAILURE(boot());

    Peers::FrontEndPeerProcess requester(TESSELINK_OWNER_REQUESTER_EXECUTABLE, {root_.string()});
    const auto locked = requester.read_line(kPatience);
    ASSERT_TRUE(locked && locked->starts_with("locked ")) << locked.value_or("");
    ASSERT_TRUE(requester.command("{}"));
    const auto written = requester.read_line(kPatience);
    ASSERT_TRUE(written && written->starts_with("written ")) << written.value_or("");
    ASSERT_EQ(::kill(requester.pid(), SIGKILL), 0);
    EXPECT_FALSE(requester.wait_exit(kPatience).has_value()) << "killed, not exited";
    const json left = json::parse(file_text(root_ / kLane / "request.json"), nullptr, false);
    struct stat stale {};
    ASSERT_EQ(::lstat((root_ / kLane / "slot.lock").c_str(), &stale), 0);
    ASSERT_EQ(left.value("lease_inode", std::uint64_t{0}), stale.st_ino);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Watches the lock the tool takes, to tell whether it got the number.
        std::atomic<bool> watching{true};
        std::set<ino_t> locks;
        std::thread watcher([&] {
            while (watching.load()) {
                struct stat now {};
                if (::lstat((root_ / kLane / "slot.lock").c_str(), &now) == 0) {
                    locks.insert(now.st_ino);
                }
                std::this_thread::sleep_for(1ms);
            }
        });
        const ToolReply snapshot = run_tool({"snapshot"});
        watching.store(false);
        watcher.join();
        EXPECT_EQ(snapshot.status, 0) << snapshot.reply.dump();
        EXPECT_EQ(snapshot.reply["ok"], true);
        if (round == 0) {
            RecordProperty("lock_inode_reused", locks.contains(stale.st_ino) ? "yes" : "no");
        }
    }
    EXPECT_TRUE(eventually([&] { return exchange_files(root_ / kLane).empty(); }, kPatience))
        << exchange_files(root_ / kLane).size();
    peer_.reset();
    host_.reset();
}

// Twenty applies, each of its own word; the host is SIGKILLed at a random
// point of each (the first runs untouched to measure how long one takes),
// and started again.
TEST_F(HostUserDictionary, AHostKilledDuringAppliesRestartsOnTheMappingItRecorded) {
    const std::vector<std::pair<std::string, std::string>> words = {
        {"测试甲", "ce'shi'jia"},  {"测试乙", "ce'shi'yi"},  {"测试丙", "ce'shi'bing"},
        {"测试丁", "ce'shi'ding"}, {"测试戊", "ce'shi'wu"},  {"测试己", "ce'shi'ji"},
        {"测试庚", "ce'shi'geng"}, {"测试辛", "ce'shi'xin"}, {"测试壬", "ce'shi'ren"},
        {"测试癸", "ce'shi'gui"},  {"测试子", "ce'shi'zi"},  {"测试丑", "ce'shi'chou"},
        {"测试寅", "ce'shi'yin"},  {"测试卯", "ce'shi'mao"}, {"测试辰", "ce'shi'chen"},
        {"测试巳", "ce'shi'si"},   {"测试未", "ce'shi'wei"}, {"测试申", "ce'shi'shen"},
        {"测试酉", "ce'shi'you"},  {"测试亥", "ce'shi'hai"},
    };
    const auto keys_of = [](const std::string& code) {
        std::string keys;
        for (const char c : code) {
            if (c != '\'') keys.push_back(c);
        }
        return keys;
    };
    std::mt19937 random(20261227);
    std::chrono::milliseconds span{0};
    std::vector<std::size_t> acknowledged;  // words whose apply answered ok

    ASSERT_NO_FATAL_FAILURE(boot());
    sign_in();
    for (std::size_t round = 0; round < words.size(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto& [word, code] = words[round];
        const fs::path file = write_entries("word.txt", word + "\t" + code + "\t1000\n");
        const auto started = std::chrono::steady_clock::now();
        auto tool = start_tool({"apply", "pinyin", file.string()});
        if (round == 0) {
            const ToolReply reply = finish_tool(*tool);
            ASSERT_EQ(reply.status, 0) << reply.reply.dump();
            span = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            acknowledged.push_back(round);
            continue;
        }
        const auto delay = std::chrono::milliseconds(
            std::uniform_int_distribution<std::int64_t>(0, span.count() * 5 / 4)(random));
        std::this_thread::sleep_until(started + delay);
        ASSERT_EQ(::kill(host_->pid(), SIGKILL), 0);
        (void)host_->wait_exit(kPatience);
        peer_.reset();
        host_.reset();
        // The killed host answers nothing more: the tool gives up on SIGTERM
        // (unless it already had its receipt) and removes its own files.
        (void)::kill(tool->pid(), SIGTERM);
        const ToolReply reply = finish_tool(*tool);
        if (reply.reply.is_object() && reply.reply.value("ok", false)) {
            EXPECT_EQ(reply.status, 0);
            acknowledged.push_back(round);
        } else {
            // A tool signalled before it set up its handler ends at once,
            // before it made any file.
            EXPECT_TRUE(reply.status == 1 || (reply.status == -1 && reply.reply.is_null()))
                << reply.status << " " << reply.reply.dump();
        }
        EXPECT_FALSE(fs::exists(root_ / kLane / "request.json"));
        EXPECT_FALSE(fs::exists(root_ / kLane / "slot.lock"));
        const std::set<std::string> left = recorded_generations(root_);

        ASSERT_NO_FATAL_FAILURE(boot());
        // The restarted host settled on the recorded mapping, whose files exist.
        const std::vector<std::string> paths =
            mapped_paths(mapping_document(root_, "current.json"));
        ASSERT_FALSE(paths.empty());
        for (const std::string& path : paths) {
            EXPECT_TRUE(
                fs::is_regular_file(fs::path(path).is_absolute() ? fs::path(path) : root_ / path))
                << path;
        }
        // Every acknowledged word is in the pinyin file "current.json" names,
        // and this round's word is typed first exactly when it is there.
        const std::set<std::string> recorded = words_in_pinyin_file(current_pinyin_file());
        for (const std::size_t index : acknowledged) {
            EXPECT_TRUE(recorded.contains(words[index].first)) << words[index].first;
        }
        EXPECT_EQ(first_candidate(keys_of(code)) == word, recorded.contains(word));
        // The walk removes what the killed run left and no mapping names.
        const std::set<std::string> named = named_generations(root_);
        const auto stray = [&] {
            std::vector<std::string> out;
            for (const std::string& generation : left) {
                if (!named.contains(generation) && fs::exists(root_ / kGenerations / generation)) {
                    out.push_back(generation);
                }
            }
            return out;
        };
        EXPECT_TRUE(eventually([&] { return stray().empty(); }, kPatience))
            << stray().size() << " left";
        for (const std::string& generation : named) {
            EXPECT_TRUE(fs::exists(root_ / kGenerations / generation)) << generation;
        }
    }
    for (const std::size_t index : acknowledged) {
        SCOPED_TRACE(words[index].first);
        EXPECT_EQ(first_candidate(keys_of(words[index].second)), words[index].first);
    }
}

// A personal dictionary of real size: 100,000 pinyin entries of three
// syllables each, "测试词" among them.
constexpr int kLargeEntries = 100'000;
std::string large_pinyin_entries(int total) {
    const std::pair<const char*, const char*> syllables[] = {
        {"天", "tian"}, {"地", "di"},    {"人", "ren"},    {"山", "shan"}, {"水", "shui"},
        {"火", "huo"},  {"木", "mu"},    {"金", "jin"},    {"土", "tu"},   {"日", "ri"},
        {"月", "yue"},  {"星", "xing"},  {"风", "feng"},   {"云", "yun"},  {"雨", "yu"},
        {"雪", "xue"},  {"花", "hua"},   {"草", "cao"},    {"树", "shu"},  {"林", "lin"},
        {"河", "he"},   {"海", "hai"},   {"江", "jiang"},  {"湖", "hu"},   {"石", "shi"},
        {"田", "tian"}, {"马", "ma"},    {"牛", "niu"},    {"羊", "yang"}, {"鸟", "niao"},
        {"鱼", "yu"},   {"虫", "chong"}, {"书", "shu"},    {"笔", "bi"},   {"纸", "zhi"},
        {"刀", "dao"},  {"门", "men"},   {"窗", "chuang"}, {"桥", "qiao"}, {"路", "lu"},
        {"车", "che"},  {"船", "chuan"}, {"灯", "deng"},   {"茶", "cha"},  {"酒", "jiu"},
        {"米", "mi"},   {"面", "mian"},  {"饭", "fan"},    {"菜", "cai"},  {"果", "guo"},
    };
    std::string text = "测试词\tce'shi'ci\t5000\n";
    int count = 1;
    for (const auto& [a, pa] : syllables) {
        for (const auto& [b, pb] : syllables) {
            for (std::size_t k = 0; k < 40 && count < total; ++k, ++count) {
                const auto& [c, pc] = syllables[k];
                text += std::string(a) + b + c + "\t" + pa + "'" + pb + "'" + pc + "\t100\n";
            }
        }
    }
    return text;
}

TEST_F(HostUserDictionary, AHostRestartsAfterALargeApplyAndTypesFromIt) {
    ASSERT_NO_FATAL_FAILURE(boot());
    sign_in();
    const fs::path file = write_entries("large.txt", large_pinyin_entries(kLargeEntries));
    const ToolReply applied = run_tool({"apply", "pinyin", file.string()});
    ASSERT_EQ(applied.status, 0) << applied.reply.dump();
    EXPECT_EQ(applied.reply["results"],
              json::parse(R"([{"count":)" + std::to_string(kLargeEntries) +
                          R"(,"error":"","status":0,"type":33554433}])"));

    // Stopped and started twice: each start restores the last good mapping
    // of 100,000 entries into a fresh generation.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const std::string before = generation_of(root_, current_pinyin_file().string());
        peer_.reset();
        ASSERT_EQ(::kill(host_->pid(), SIGTERM), 0);
        ASSERT_TRUE(host_->wait_exit(kPatience).has_value());
        host_.reset();
        const auto started = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(boot());
        // The restored copy is recorded once the engine took it.
        ASSERT_TRUE(eventually(
            [&] {
                const std::string now = generation_of(root_, current_pinyin_file().string());
                return !now.empty() && now != before;
            },
            kToolPatience));
        std::cerr << "restored after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count()
                  << " ms\n";
        EXPECT_EQ(first_candidate("ceshici"), "测试词");
    }
    EXPECT_EQ(words_in_pinyin_file(current_pinyin_file()).size(), std::size_t{kLargeEntries});

    // Every generation directory left has its record.
    const auto unrecorded = [&] {
        std::vector<std::string> out;
        const std::set<std::string> recorded = recorded_generations(root_);
        std::error_code error;
        for (const auto& epoch : fs::directory_iterator(root_ / kGenerations, error)) {
            std::error_code inner;
            for (const auto& nonce : fs::directory_iterator(epoch.path(), inner)) {
                // Beside them, the epoch's own record of who made them.
                if (!nonce.is_directory()) continue;
                const std::string name =
                    epoch.path().filename().string() + "/" + nonce.path().filename().string();
                if (!recorded.contains(name)) out.push_back(name);
            }
        }
        return out;
    };
    EXPECT_EQ(unrecorded(), std::vector<std::string>{});
}

// About 1 MiB of five-syllable pinyin entries, each word its own.
std::string five_syllable_entries(std::size_t bytes) {
    const std::pair<const char*, const char*> syllables[] = {
        {"天", "tian"}, {"地", "di"},   {"人", "ren"},  {"山", "shan"}, {"水", "shui"},
        {"火", "huo"},  {"木", "mu"},   {"金", "jin"},  {"土", "tu"},   {"日", "ri"},
        {"月", "yue"},  {"星", "xing"}, {"风", "feng"}, {"云", "yun"},  {"雪", "xue"},
        {"花", "hua"},  {"草", "cao"},  {"林", "lin"},  {"河", "he"},   {"海", "hai"},
    };
    constexpr std::size_t n = std::size(syllables);
    std::string text;
    for (std::size_t i = 0; text.size() < bytes && i < n * n * n * n * n; ++i) {
        std::string word;
        std::string code;
        for (std::size_t k = 0, rest = i; k < 5; ++k, rest /= n) {
            word += syllables[rest % n].first;
            code += (k == 0 ? "" : "'") + std::string(syllables[rest % n].second);
        }
        text += word + "\t" + code + "\t100\n";
    }
    return text;
}

// A user typing while a large apply is under way: keys that compose and
// abandon an input learn nothing, so the staged files still fit the engine
// and the apply lands instead of restaging after every key.
TEST_F(HostUserDictionary, AnApplyLandsWhileTheUserTypesAKeyEveryFifthOfASecond) {
    ASSERT_NO_FATAL_FAILURE(boot());
    sign_in();
    const std::string entries = five_syllable_entries(1 << 20);
    const auto lines = static_cast<std::size_t>(std::count(entries.begin(), entries.end(), '\n'));
    const fs::path file = write_entries("typed-over.txt", entries);
    const auto started = std::chrono::steady_clock::now();
    auto tool = start_tool({"apply", "pinyin", file.string()});

    const int keys[] = {'n', 'i', kEscape, 'h', kEscape};
    std::size_t typed = 0;
    std::optional<std::string> line;
    // The tool's reply is the event; until it comes the user types on.
    while (!(line = tool->read_line(200ms)) &&
           std::chrono::steady_clock::now() - started < kToolPatience) {
        (void)tap(*peer_, generation_, keys[typed++ % std::size(keys)]);
    }
    ASSERT_TRUE(line.has_value()) << "no reply while typing " << typed << " keys";
    const json reply = json::parse(*line, nullptr, false);
    EXPECT_EQ(tool->wait_exit(kPatience).value_or(-1), 0) << *line;
    EXPECT_EQ(reply.value("results", json::array()),
              json::parse(R"([{"count":)" + std::to_string(lines) +
                          R"(,"error":"","status":0,"type":33554433}])"));
    std::cerr << "applied " << lines << " entries in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count()
              << " ms while " << typed << " keys were typed\n";
    EXPECT_GT(typed, 0u) << "the apply must overlap the typing";
    EXPECT_EQ(words_in_pinyin_file(current_pinyin_file()).size(), lines);
}

// No key waits for 100,000 entries applied, nor after them: the switch takes the
// words already read, and their lexicon already built, on the owner's worker, where
// once the switch read the file between two keys and the first key after it built
// the lexicon on the main thread (seconds under the sanitizers). The main thread's
// CPU time from one key's answer to the next shows it whatever the machine's load,
// which a key's round trip does not.
TEST_F(HostUserDictionary, NoKeyWaitsForALargeApplyNorAfterIt) {
    ASSERT_NO_FATAL_FAILURE(boot());
    sign_in();
    const fs::path file = write_entries("large.txt", large_pinyin_entries(kLargeEntries));
    const pid_t host = host_->pid();
    using Seconds = std::chrono::duration<double>;
    const auto main_cpu = [host] { return thread_cpu_time(host, host).value_or(Seconds{}); };
    ASSERT_TRUE(thread_cpu_time(host, host));
    // The most CPU time the main thread spent from one key's answer to the next, and
    // how many key events were sent.
    Seconds busiest{};
    Seconds last_cpu = main_cpu();
    std::size_t sent = 0;
    const auto sent_key = [&](int keysym, bool pressed) {
        const auto lines = key(*peer_, generation_, keysym, pressed);
        const Seconds now = main_cpu();
        busiest = std::max(busiest, now - last_cpu);
        last_cpu = now;
        ++sent;
        return lines;
    };
    auto tool = start_tool({"apply", "pinyin", file.string()});
    const int keys[] = {'n', 'i', kEscape};
    std::optional<std::string> line;
    while (!(line = tool->read_line(100ms)) && sent < 20'000) {
        const int keysym = keys[sent / 2 % std::size(keys)];
        (void)sent_key(keysym, true);
        (void)sent_key(keysym, false);
    }
    ASSERT_TRUE(line.has_value()) << "no reply while typing " << sent << " key events";
    EXPECT_EQ(tool->wait_exit(kPatience).value_or(-1), 0) << *line;
    EXPECT_EQ(json::parse(*line, nullptr, false).value("results", json::array()),
              json::parse(R"([{"count":)" + std::to_string(kLargeEntries) +
                          R"(,"error":"","status":0,"type":33554433}])"));
    EXPECT_GT(sent, 0u) << "the keys must overlap the apply";
    (void)sent_key(kEscape, true);
    (void)sent_key(kEscape, false);
    const Seconds during = busiest;

    // The applied words are what the first keys after it look up.
    busiest = {};
    std::vector<std::string> lines;
    for (const char c : std::string_view("ceshici")) {
        // The press publishes what changed; a release that changes nothing sends no lines.
        for (const bool pressed : {true, false}) {
            const auto answered = sent_key(c, pressed);
            lines.insert(lines.end(), answered.begin(), answered.end());
        }
    }
    const auto encoded = snapshot_head(lines).second;
    const auto decoded = base64_decode(std::u16string(encoded.begin(), encoded.end()), 4096);
    EXPECT_EQ(decoded ? std::string(decoded->begin(), decoded->end()) : std::string(), "测试词");
    (void)sent_key(kEscape, true);
    (void)sent_key(kEscape, false);
    const Seconds after = busiest;

    const auto ms = [](Seconds d) { return std::to_string(std::lround(d.count() * 1000)); };
    RecordProperty("busiest_main_thread_cpu_during_ms", ms(during));
    RecordProperty("busiest_main_thread_cpu_after_ms", ms(after));
    // A key costs the main thread milliseconds of CPU; a lexicon of 100,000 entries
    // read or built costs it far more than this bound, which leaves room for a
    // machine that is much slower than usual. Under ThreadSanitizer the switch alone
    // costs the main thread over half a second, too much and too variable for a bound,
    // so that build checks what the keys and the apply give and the AddressSanitizer
    // build holds the main thread to the bound.
#if !defined(__SANITIZE_THREAD__)
    EXPECT_LT(during, Seconds(0.3)) << "during the apply";
    EXPECT_LT(after, Seconds(0.3)) << "after the apply";
#endif
}

// The entries under the save that no commit waits for. Under ThreadSanitizer the apply
// costs the owner about 0.4 ms an entry and a read of the dictionary back a quarter of
// that, so 100,000 would take most of ctest's limit on a busy machine; 50,000 still make
// each save cost its writer about a second of CPU there, well over the bound on a commit
// below. AddressSanitizer keeps all 100,000: its save of them takes under a second, and
// fewer would bring it near that bound.
#if defined(__SANITIZE_THREAD__)
constexpr int kSavedEntries = 50'000;
#else
constexpr int kSavedEntries = kLargeEntries;
#endif

// The engine saves what it learned every 32 commits. Over the entries users apply that
// save is a whole dictionary written and synced, which the commit calling for it once
// waited for (seconds under the sanitizers, over a second in a release build at the
// size users apply). Every commit answers at once, the words still reach the disk, and a
// host killed after that save loses only the commits since.
TEST_F(HostUserDictionary, NoCommitWaitsForTheDictionaryOnDisk) {
    ASSERT_NO_FATAL_FAILURE(boot());
    sign_in();
    const fs::path file = write_entries("large.txt", large_pinyin_entries(kSavedEntries));
    const ToolReply applied = run_tool({"apply", "pinyin", file.string()});
    ASSERT_EQ(applied.status, 0) << applied.reply.dump();
    ASSERT_NO_FATAL_FAILURE(reattach());
    const fs::path pinyin = current_pinyin_file();
    ASSERT_FALSE(generation_of(root_, pinyin.string()).empty());

    // Seventy words of the system dictionaries, each chosen with the space bar.
    const char* const inputs[] = {
        "nihao",    "women",    "tamen",    "shijie", "zhongguo", "shijian", "wenti",    "xuesheng",
        "laoshi",   "pengyou",  "gongzuo",  "xuexi",  "shenghuo", "diannao", "shouji",   "jintian",
        "mingtian", "zuotian",  "xianzai",  "yijing", "yinwei",   "suoyi",   "danshi",   "ruguo",
        "keyi",     "meiyou",   "shenme",   "zenme",  "zheyang",  "ziji",    "dajia",    "dongxi",
        "difang",   "shiqing",  "zhidao",   "juede",  "xihuan",   "xiwang",  "xuyao",    "kaishi",
        "faxian",   "fazhan",   "jingji",   "shehui", "guojia",   "zhengfu", "gongsi",   "shichang",
        "wenhua",   "lishi",    "kexue",    "jishu",  "jiaoyu",   "yinyue",  "dianying", "tianqi",
        "chengshi", "beijing",  "shanghai", "yiyuan", "xuexiao",  "yinhang", "huoche",   "feiji",
        "qiche",    "zaoshang", "wanshang", "yifu",   "zhuozi",   "yizi",
    };
    std::vector<std::string> chosen;
    std::chrono::steady_clock::duration slowest{};
    std::size_t slowest_at = 0;
    // The file as it was before the 64th commit called for the save checked below.
    FileCapture::Stamp before_save;
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        (void)type(*peer_, generation_, input);
        if (chosen.size() == 63) before_save = FileCapture::stamp_of(pinyin);
        const auto sent = std::chrono::steady_clock::now();
        const auto pressed = key(*peer_, generation_, kSpace, true);
        const auto took = std::chrono::steady_clock::now() - sent;
        ASSERT_FALSE(pressed.empty());
        const auto commit = commit_of(last_of(pressed));
        ASSERT_TRUE(commit.has_value()) << last_of(pressed);
        ASSERT_FALSE(commit->text.empty());
        chosen.push_back(commit->text);
        if (took > slowest) {
            slowest = took;
            slowest_at = chosen.size();
        }
        ASSERT_TRUE(peer_->command("send COMMIT_ACK:" + commit->payload + ":1:1"));
        (void)read_until(*peer_, "COMMIT_BARRIER:");
        (void)key(*peer_, generation_, kSpace, false);
    }
    const auto ms = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    RecordProperty("slowest_commit_ms", std::to_string(std::lround(ms(slowest))));
    RecordProperty("slowest_commit", std::to_string(slowest_at));
    RecordProperty("rss_after_commits_mib",
                   std::to_string(std::lround(status_mib(host_->pid(), "VmRSS").value_or(-1))));
    // A commit costs the host milliseconds; the whole file written on the way takes far
    // longer than this bound, which leaves room for a loaded machine.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr double kBoundMs = 400;
#else
    constexpr double kBoundMs = 50;
#endif
    EXPECT_LT(ms(slowest), kBoundMs) << "commit " << slowest_at << " of " << chosen.size() << ": "
                                     << std::lround(ms(slowest)) << " ms";

    // The save at the 64th commit holds every word chosen before it. Each version of the
    // file is read once (seconds under the sanitizers), from the first one that save could
    // have written: the one at the 32nd may still land first.
    const std::set<std::string> saved(chosen.begin(), chosen.begin() + 63);
    FileCapture::Stamp read_at = before_save;
    const auto held = [&] {
        const FileCapture::Stamp now = FileCapture::stamp_of(pinyin);
        if (now == read_at) return false;
        read_at = now;
        const std::set<std::string> words = words_in_pinyin_file(pinyin);
        return std::includes(words.begin(), words.end(), saved.begin(), saved.end());
    };
    EXPECT_TRUE(eventually(held, kPatience)) << "the words never reached the disk";

    // Killed, the host leaves at most the words of the last 32 commits unsaved.
    peer_.reset();
    ASSERT_EQ(::kill(host_->pid(), SIGKILL), 0);
    (void)host_->wait_exit(kPatience);
    host_.reset();
    const std::set<std::string> words = words_in_pinyin_file(pinyin);
    for (std::size_t i = 0; i + 32 < chosen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(words.contains(chosen[i])) << chosen[i];
    }
}

// A user choosing words while a large apply is under way: every word chosen is learned,
// which once made the staged files stale and restarted the staging each time; now the
// words are carried into the staged files at the switch, so the apply lands, and both
// the applied entries and the words chosen meanwhile are in the file switched to.
TEST_F(HostUserDictionary, AnApplyLandsWhileTheUserChoosesAWordEveryFewKeys) {
    ASSERT_NO_FATAL_FAILURE(boot());
    sign_in();
    const std::string entries = five_syllable_entries(1 << 20);
    const auto lines = static_cast<std::size_t>(std::count(entries.begin(), entries.end(), '\n'));
    const fs::path file = write_entries("chosen-over.txt", entries);
    const auto started = std::chrono::steady_clock::now();
    auto tool = start_tool({"apply", "pinyin", file.string()});

    // A key every fifth of a second; every third key chooses the first candidate.
    const int keys[] = {'n', 'i', kSpace, 'h', 'e', kSpace, 'x', 'i', kSpace};
    std::size_t typed = 0;
    std::set<std::string> chosen;
    std::optional<std::string> line;
    while (!(line = tool->read_line(200ms)) &&
           std::chrono::steady_clock::now() - started < kToolPatience) {
        const int keysym = keys[typed++ % std::size(keys)];
        if (keysym != kSpace) {
            (void)tap(*peer_, generation_, keysym);
            continue;
        }
        const auto pressed = key(*peer_, generation_, keysym, true);
        ASSERT_FALSE(pressed.empty());
        const auto commit = commit_of(last_of(pressed));
        ASSERT_TRUE(commit.has_value()) << last_of(pressed);
        chosen.insert(commit->text);
        ASSERT_TRUE(peer_->command("send COMMIT_ACK:" + commit->payload + ":1:1"));
        (void)read_until(*peer_, "COMMIT_BARRIER:");
        (void)key(*peer_, generation_, keysym, false);
    }
    ASSERT_TRUE(line.has_value()) << "no reply while typing " << typed << " keys";
    const json reply = json::parse(*line, nullptr, false);
    EXPECT_EQ(tool->wait_exit(kPatience).value_or(-1), 0) << *line;
    EXPECT_EQ(reply.value("results", json::array()),
              json::parse(R"([{"count":)" + std::to_string(lines) +
                          R"(,"error":"","status":0,"type":33554433}])"));
    std::cerr << "applied " << lines << " entries in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count()
              << " ms while " << typed << " keys were typed and " << chosen.size()
              << " words chosen\n";
    ASSERT_FALSE(chosen.empty()) << "the apply must overlap the choosing";

    const std::set<std::string> held = words_in_pinyin_file(current_pinyin_file());
    EXPECT_EQ(held.size(), lines + chosen.size()) << "every entry and every word chosen";
    for (const std::string& word : chosen) {
        SCOPED_TRACE(word);
        EXPECT_TRUE(held.contains(word));
    }
}

// Requests of 120 MiB within the file size a request may have, whose bulk is one
// ignored string, white space between members, or an entry's text in a snapshot, which
// holds no entries: the owner stops reading each once it outgrows what a request holds,
// where it once read the whole file before looking (and counted no white space, and an
// entry's text in any request); the lane still serves afterwards.
TEST_F(HostUserDictionary, AHugeRequestMemberIsRefusedBeforeTheFileIsRead) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const fs::path lane = root_ / kLane;
    ASSERT_TRUE(fs::is_directory(lane));
    const std::size_t huge = std::size_t{120} << 20;
    // The request with `bulk` put in at the end of `marker`'s text.
    const auto request_with = [&](const json& members, const std::string& marker, std::size_t back,
                                  const std::string& bulk) {
        std::string text = members.dump();
        const std::size_t at = text.find(marker);
        EXPECT_NE(at, std::string::npos) << marker;
        if (at != std::string::npos) text.insert(at + marker.size() - back, bulk);
        return text;
    };
    const json snapshot = {{"schema_version", 1},
                           {"kind", "native_user_dictionary_request"},
                           {"user_root", root_.string()},
                           {"action", "snapshot"},
                           {"entries", json::array()}};
    json padded = snapshot;
    padded["padding"] = "";
    json with_entry = snapshot;
    with_entry["entries"] =
        json::array({{{"type", kPinyinType}, {"name", "pyuser.lexon__.txt"}, {"text", ""}}});
    struct Case {
        const char* name;
        const char* key;  // of its figures
        std::function<std::string()> text;
    };
    const Case cases[] = {
        {"one long ignored string", "ignored_string",
         [&] { return request_with(padded, R"("padding":"")", 1, std::string(huge, 'x')); }},
        {"white space between members", "white_space",
         [&] { return request_with(snapshot, R"("entries":[],)", 0, std::string(huge, ' ')); }},
        {"an entry's text in a snapshot", "snapshot_entry_text",
         [&] { return request_with(with_entry, R"("text":"")", 1, std::string(huge, 'x')); }},
    };
    const pid_t pid = host_->pid();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written beside the lane and renamed in, so the owner reads it whole or not at all.
        const fs::path written = root_ / "huge-request.json";
        {
            std::string text = c.text();
            std::ofstream out(written, std::ios::binary | std::ios::trunc);
            out << text;
        }
        fs::permissions(written, fs::perms::owner_read | fs::perms::owner_write);

        // The owner's read of it ends with the file closed again.
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, lane.c_str(), IN_CLOSE_NOWRITE), 0);
        const std::optional<double> before = status_mib(pid, "VmRSS");
        ASSERT_TRUE(before);
        reset_peak_memory(pid);
        fs::rename(written, lane / "request.json");
        const auto read_closed = [&] {
            alignas(inotify_event) char buffer[4096];
            for (;;) {
                const ssize_t got = ::read(watch, buffer, sizeof buffer);
                if (got <= 0) return false;
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    if (event->len > 0 && std::string_view(event->name) == "request.json")
                        return true;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        };
        EXPECT_TRUE(ping_until(*peer_, read_closed)) << "the owner never read the request";
        ::close(watch);
        const std::optional<double> peak = status_mib(pid, "VmHWM");
        ASSERT_TRUE(peak);
        RecordProperty(std::string(c.key) + "_rss_before_mib", std::to_string(*before));
        RecordProperty(std::string(c.key) + "_rss_peak_mib", std::to_string(*peak));
        // Reading the file whole would add 120 MiB; a megabyte of it and a chunk are read.
        EXPECT_LT(*peak - *before, 40.0) << "resident before: " << *before << " MiB";
        EXPECT_TRUE(fs::exists(lane / "request.json")) << "a refused request is left as it is";
        fs::remove(lane / "request.json");
    }

    // Refused, and the lane serves the next requester.
    const ToolReply served = run_tool({"snapshot"});
    EXPECT_EQ(served.status, 0) << served.reply.dump();
    EXPECT_EQ(served.reply["ok"], true) << served.reply.dump();
}

TEST_F(HostUserDictionary, TheToolRefusesBadUsageWithoutTouchingTheLane) {
    const fs::path file = write_entries("words.txt", "测试词\tce'shi'ci\t1000\n");
    const fs::path bad = write_entries("bad.txt", "测试词\tce'shi'ci\tmany\n");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"no command", {}},
        {"unknown command", {"merge"}},
        {"snapshot with a stray argument", {"snapshot", "--all"}},
        {"clear with an argument", {"clear-pinyin", "now"}},
        {"apply without a file", {"apply", "pinyin"}},
        {"unknown type", {"apply", "cangjie", file.string()}},
        {"missing file", {"apply", "pinyin", (fs::path(data_) / "none.txt").string()}},
        {"file that is not pinyin entries", {"apply", "pinyin", bad.string()}},
        {"type given twice", {"apply", "pinyin", file.string(), "pinyin", file.string()}},
        {"epoch that is no token", {"apply", "--engine-epoch", "a/b", "pinyin", file.string()}},
        {"data root without a value", {"--data-root"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool names_root = !c.arguments.empty() && c.arguments.front() == "--data-root";
        const ToolReply run = run_tool(c.arguments, !names_root);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.reply.is_null()) << run.reply.dump();
    }
    EXPECT_FALSE(fs::exists(root_ / kLane));

    auto help = start_tool({"--help"}, false);
    const auto usage = help->read_line(kPatience);
    EXPECT_TRUE(usage && usage->starts_with("usage: tesselink-userdict ")) << usage.value_or("");
    EXPECT_EQ(help->wait_exit(kPatience), 0);
}

// What the owner would refuse only after the staging (a word it cannot store,
// text that is not UTF-8) or after its deadline (a slot nobody can take, a
// data root that is not there) is named at once in one line, and the lane is
// left alone.
TEST_F(HostUserDictionary, TheToolNamesWhatTheOwnerWouldRefuseBeforeAsking) {
    fs::create_directories(root_);
    fs::permissions(root_, fs::perms::owner_all);
    sign_in();
    // Its standard error as its output: the one line, then the exit status.
    // A million entries take the tool a while to read, under a sanitizer most.
    const auto run = [&](std::vector<std::string> arguments, int patience_factor = 1) {
        arguments.insert(arguments.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null",
                                             TESSELINK_USERDICT_EXECUTABLE});
        Peers::FrontEndPeerProcess tool("/bin/sh", arguments);
        const std::string line = tool.read_line(kPatience * patience_factor).value_or("");
        return std::make_pair(line, tool.wait_exit(kPatience).value_or(-1));
    };
    const std::string root = root_.string();
    const fs::path nul =
        write_entries("nul.txt", std::string("测试\tce'shi\t1\n测\0试\tce'shi\t1\n", 33));
    // After an empty line and a CR LF: the fourth line.
    const fs::path bytes =
        write_entries("bytes.txt", "测试\tce'shi\t1\n\r\n测试\tce'shi\t1\r\n\xff\xfe\tce\t1\n");
    const fs::path mismatch = write_entries("mismatch.txt", "词0000001\tci'ci\t1\n");
    const fs::path unknown = write_entries("unknown.txt", "\xEF\xBB\xBF\n测试\tce'xyz\t1\n");
    const fs::path good = write_entries("good.txt", "测试\tce'shi\t1\n");
    std::string many;
    for (int i = 0; i <= 1'000'000; ++i) many += "w" + std::to_string(i) + "\t0\n";
    const fs::path too_many = write_entries("many.txt", many);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string line;
        int status;
        int patience_factor = 1;
    };
    const Case cases[] = {
        {"a NUL byte in a word",
         {"--data-root", root, "apply", "pinyin", nul.string()},
         "tesselink-userdict: cannot apply " + nul.string() + ":2: holds a NUL byte",
         2,
         1},
        {"bytes that are not UTF-8",
         {"--data-root", root, "apply", "pinyin", bytes.string()},
         "tesselink-userdict: cannot apply " + bytes.string() + ":4: is not UTF-8",
         2,
         1},
        {"a word its pinyin does not fit",
         {"--data-root", root, "apply", "pinyin", mismatch.string()},
         "tesselink-userdict: cannot apply " + mismatch.string() +
             ":1: the word and its pinyin do not match (one syllable for each of 1 to 16 "
             "characters the engine can store)",
         2,
         1},
        {"a syllable the engine does not know",
         {"--data-root", root, "apply", "pinyin", unknown.string()},
         "tesselink-userdict: cannot apply " + unknown.string() +
             ":2: \"ce'xyz\" is not pinyin the engine knows",
         2,
         1},
        {"one entry more than a dictionary holds",
         {"--data-root", root, "apply", "english", too_many.string()},
         "tesselink-userdict: cannot apply " + too_many.string() +
             ": 1000001 entries, more than the 1000000 a dictionary holds",
         2,
         6},
        {"a data root that is a file",
         {"--data-root", good.string(), "apply", "pinyin", good.string()},
         "tesselink-userdict: no data root: " + good.string() +
             " (missing, or not a private folder of this user; start TesselinkHost once, or "
             "name another with --data-root)",
         2,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.arguments, c.patience_factor), std::make_pair(c.line, c.status));
        EXPECT_FALSE(fs::exists(root_ / kLane));
    }

    // A "slot.lock" no requester of this user can take: named, not waited for.
    const fs::path slot = root_ / kLane / "slot.lock";
    fs::create_directories(slot);
    EXPECT_EQ(run({"--data-root", root, "apply", "pinyin", good.string()}),
              std::make_pair("tesselink-userdict: " + slot.string() +
                                 " blocks the lane: it is not a regular file; remove it and try "
                                 "again",
                             1));
    // The same for the requests that need no account.
    for (const char* command : {"snapshot", "clear-pinyin"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(run({"--data-root", root, command}),
                  std::make_pair("tesselink-userdict: " + slot.string() +
                                     " blocks the lane: it is not a regular file; remove it and "
                                     "try again",
                                 1));
    }
    fs::remove(slot);
    if (::geteuid() == 0) {
        std::ofstream(slot) << "";
        ASSERT_EQ(::chown(slot.c_str(), 65534, 65534), 0);
        EXPECT_EQ(run({"--data-root", root, "snapshot", "--scoped"}),
                  std::make_pair("tesselink-userdict: " + slot.string() +
                                     " blocks the lane: it belongs to uid 65534; remove it and "
                                     "try again",
                                 1));
        EXPECT_EQ(run({"--data-root", root, "snapshot"}),
                  std::make_pair("tesselink-userdict: " + slot.string() +
                                     " blocks the lane: it belongs to uid 65534; remove it and "
                                     "try again",
                                 1));
    }
}

TEST_F(HostUserDictionary, WithoutAHostTheToolAnswersAndLeavesNothing) {
    fs::create_directories(root_);
    fs::permissions(root_, fs::perms::owner_all);
    const fs::path file = write_entries("words.txt", "测试词\tce'shi'ci\t1000\n");

    // A scoped request needs the signed-in account: without one the tool says so in
    // a line of its own before any file is made.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"apply", "pinyin", file.string()},
          std::vector<std::string>{"snapshot", "--scoped"}}) {
        SCOPED_TRACE(arguments.front());
        const ToolReply unsigned_run = run_tool(arguments);
        EXPECT_EQ(unsigned_run.status, 1);
        EXPECT_TRUE(unsigned_run.reply.is_null()) << unsigned_run.reply.dump();
        EXPECT_FALSE(fs::exists(root_ / kLane));
    }
    {
        const fs::path missing = fs::path(data_) / "no-such-root";
        // Its standard error as its output.
        auto tool = std::make_unique<Peers::FrontEndPeerProcess>(
            "/bin/sh",
            std::vector<std::string>{"-c", "exec \"$0\" \"$@\" 2>&1", TESSELINK_USERDICT_EXECUTABLE,
                                     "--data-root", missing.string(), "snapshot"});
        const auto line = tool->read_line(kPatience);
        EXPECT_EQ(line.value_or(""), "tesselink-userdict: no data root: " + missing.string() +
                                         " (missing, or not a private folder of this user; start "
                                         "TesselinkHost once, or name another with --data-root)");
        EXPECT_EQ(tool->wait_exit(kPatience), 2);
    }

    // Nobody serves the lane: every request says so in one line at once, where it once
    // waited out its deadline and left the lane's folders behind; so does one after a
    // host that was killed.
    const auto refused_without_host = [&] {
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"snapshot"}, std::vector<std::string>{"clear-pinyin"},
              std::vector<std::string>{"snapshot", "--scoped"},
              std::vector<std::string>{"apply", "pinyin", file.string()}}) {
            SCOPED_TRACE(arguments.front() + " " + std::to_string(arguments.size()));
            std::vector<std::string> command = {"-c", "exec \"$0\" \"$@\" 2>&1",
                                                TESSELINK_USERDICT_EXECUTABLE, "--data-root",
                                                root_.string()};
            command.insert(command.end(), arguments.begin(), arguments.end());
            Peers::FrontEndPeerProcess tool("/bin/sh", command);
            EXPECT_EQ(tool.read_line(kPatience).value_or(""),
                      "tesselink-userdict: no host holds the data root " +
                          fs::canonical(root_).string() +
                          " (start TesselinkHost on it, or name its data root with --data-root)");
            EXPECT_FALSE(tool.read_line(kPatience).has_value());
            EXPECT_EQ(tool.wait_exit(kPatience), 1);
            EXPECT_EQ(exchange_files(root_ / kLane), std::vector<std::string>{});
        }
    };
    sign_in();
    {
        SCOPED_TRACE("no host ever");
        refused_without_host();
        EXPECT_FALSE(fs::exists(root_ / "sync"));
    }
    ASSERT_NO_FATAL_FAILURE(boot());
    const ToolReply served = run_tool({"snapshot"});
    EXPECT_EQ(served.status, 0) << served.reply.dump();
    peer_.reset();
    ASSERT_EQ(::kill(host_->pid(), SIGKILL), 0);
    (void)host_->wait_exit(kPatience);
    host_.reset();
    {
        SCOPED_TRACE("a host killed");
        refused_without_host();
    }
}

}  // namespace
}  // namespace Tesselink::Linux
