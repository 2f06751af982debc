// A system dictionary generation reaches the running host: compiled from a
// tiny table, published by the outside tool, applied between keys.

#include <sys/wait.h>

#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/dictionary_publisher.h"
#include "host/tests/host_process_fixture.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;

int run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The system dictionary folder of the host's data root, once its consumer
// has written its first lease.
std::optional<fs::path> wait_for_store(const fs::path& data) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(data, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            if (it->path().filename() == "leases" &&
                it->path().parent_path().parent_path().filename() == "system_dictionary")
                return it->path().parent_path().parent_path();
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// The applied record of the host's consumer once it holds every text wanted.
bool applied_says(const fs::path& store, const std::vector<std::string>& wanted,
                  std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(store / "snapshots/applied", error)) {
            const std::string text = file_text(entry.path());
            bool all = true;
            for (const std::string& part : wanted)
                all = all && text.find(part) != std::string::npos;
            if (all) return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class HostSystemDictionary : public HostProcess {
protected:
    // Compiles a tiny table in which "nihao" is 你号 alone.
    fs::path compile_tiny(const std::string& name) {
        const fs::path dir = fs::path(data_) / ("tables-" + name);
        fs::create_directories(dir);
        std::ofstream(dir / "py.yaml") << "---\nname: t\n...\n\n你\tni\t100\n号\thao\t100\n"
                                          "你号\tni hao\t1000000\n";
        std::ofstream(dir / "wb.yaml") << "---\nname: w\n...\n\n你\twqiy\t100\n";
        std::ofstream(dir / "st.yaml") << "---\nname: s\n...\n\n你\tpshnhs\t100\n";
        EXPECT_EQ(
            run(std::string("ASAN_OPTIONS=detect_leaks=0 ") + TESSELINK_DICT_COMPILE_EXECUTABLE +
                " --pinyin " + (dir / "py.yaml").string() + " --wubi " +
                (dir / "wb.yaml").string() + " --stroke " + (dir / "st.yaml").string() + " --out " +
                (dir / "out").string()),
            0);
        return dir / "out";
    }

    int publish(const fs::path& data_root, const fs::path& core, const fs::path& com,
                const std::string& id) {
        return run(std::string(TESSELINK_SYSDICT_PUBLISH_EXECUTABLE) + " --data-root " +
                   data_root.string() + " --primary " + core.string() + " --companion " +
                   com.string() + " --generation " + id);
    }

    // Publishes a pair through the store itself, without the tool's check of
    // the files: how a damaged pair could still reach the host.
    static bool publish_unchecked(const fs::path& data_root, const fs::path& core,
                                  const fs::path& com, const std::string& id) {
        const auto describe = [](const fs::path& path) {
            const std::atomic<bool> running{false};
            return DictionaryStorage::GenerationFile{
                path,
                u"1",
                u"1",
                DictionaryStorage::md5_of_file(path, &running, 0, false, false),
                static_cast<std::int64_t>(fs::file_size(path)),
                {},
                DictionaryStorage::FileOrigin::online};
        };
        const DictionaryStorage::Generation generation{id, describe(core), describe(com)};
        return DictionaryStorage::publish_generation(
            data_root / "system_dictionary", generation, [] { return true; },
            [](const std::function<bool()>& commit) { return commit(); });
    }
};

TEST_F(HostSystemDictionary, APublishedGenerationIsTypedWithAndADamagedOneChangesNothing) {
    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());
    // Compiling and publishing the tables below take longer than the host waits for
    // a silent front end on a loaded machine.
    keep_alive(*peer);
    const auto store = wait_for_store(data_);
    ASSERT_TRUE(store.has_value());
    const fs::path data_root = store->parent_path();

    EXPECT_EQ(snapshot_head(type(*peer, generation, "nihao")).second, base64_encode("你好"));
    (void)tap(*peer, generation, kEscape);

    const fs::path tiny = compile_tiny("tiny");
    ASSERT_EQ(publish(data_root, tiny / "pycore.lexon", tiny / "pycom.lexon", "tiny-1"), 0);
    // The consumer looks once a second; the pins are hashed and the loop
    // switches at its next turn.
    ASSERT_TRUE(applied_says(
        *store,
        {"{\"actual_generation\":\"tiny-1\",",
         "\"result\":\"applied\",\"schema_version\":1,\"target_generation\":\"tiny-1\""},
        kPatience));
    EXPECT_EQ(snapshot_head(type(*peer, generation, "nihao")).second, base64_encode("你号"));
    (void)tap(*peer, generation, kEscape);

    const fs::path damaged = fs::path(data_) / "damaged.lexon";
    std::ofstream(damaged, std::ios::binary) << std::string("Z\0Y\0", 4) << "not a dictionary";
    // The tool refuses it; published all the same, the engine refuses the
    // companion and stays on the generation it runs.
    ASSERT_EQ(publish(data_root, tiny / "pycore.lexon", damaged, "tiny-2"), 1);
    ASSERT_TRUE(publish_unchecked(data_root, tiny / "pycore.lexon", damaged, "tiny-2"));
    EXPECT_TRUE(applied_says(*store,
                             {"{\"actual_generation\":\"tiny-1\",",
                              "\"result\":\"failed_keep_previous\",\"schema_version\":1,"
                              "\"target_generation\":\"tiny-2\""},
                             kPatience));
    EXPECT_EQ(snapshot_head(type(*peer, generation, "nihao")).second, base64_encode("你号"));
}

}  // namespace
}  // namespace Tesselink::Linux
