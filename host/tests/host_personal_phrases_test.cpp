// Personal phrases and category dictionaries reach the running host: files
// written under its data root while it runs are staged by its sources and
// loaded between keys.

#include <sys/wait.h>

#include "engine/tests/phrase_dictionary_files.h"
#include "host/tests/host_process_fixture.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;

// Writes beside the target and renames, so the host never sees half a file.
void publish_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    const fs::path temporary = path.string() + ".tmp";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << bytes;
    fs::rename(temporary, path);
}

// The host's data root, once its system dictionary consumer has made its folder.
std::optional<fs::path> wait_for_data_root(const fs::path& data) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(data, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            if (it->path().filename() == "system_dictionary") return it->path().parent_path();
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

class HostPersonalPhrases : public HostProcess {
protected:
    // The host stages its copies in a temporary directory of its own, so the
    // test sees what it leaves behind.
    void SetUp() override {
        HostProcess::SetUp();
        staging_parent_ = fs::path(data_) / "tmp";
        fs::create_directories(staging_parent_);
        ::setenv("TMPDIR", staging_parent_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        HostProcess::TearDown();
    }

    // The first candidate for `keys`; the composition is cleared again.
    std::string first_candidate(const std::string& keys) {
        const auto lines = type(*peer_, generation_, keys);
        (void)tap(*peer_, generation_, kEscape);
        const auto encoded = snapshot_head(lines).second;
        const auto decoded = base64_decode(std::u16string(encoded.begin(), encoded.end()), 4096);
        return decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
    }

    // Types `keys` until the first candidate is (or, with `equal` false, is
    // no longer) `word`, for at most `patience`.
    bool first_candidate_becomes(const std::string& keys, const std::string& word, bool equal,
                                 std::chrono::milliseconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        do {
            if ((first_candidate(keys) == word) == equal) return true;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // A category dictionary in the engine's own word format, compiled from a
    // table holding `word` for `syllables` alone.
    std::string compile_category(const std::string& word, const std::string& syllables) {
        const fs::path dir = fs::path(data_) / "category-table";
        fs::create_directories(dir);
        std::ofstream(dir / "py.yaml") << "---\nname: c\n...\n\n"
                                       << word << "\t" << syllables << "\t100000000\n";
        std::ofstream(dir / "wb.yaml") << "---\nname: w\n...\n\n你\twqiy\t100\n";
        std::ofstream(dir / "st.yaml") << "---\nname: s\n...\n\n你\tpshnhs\t100\n";
        const std::string command =
            std::string("ASAN_OPTIONS=detect_leaks=0 ") + TESSELINK_DICT_COMPILE_EXECUTABLE +
            " --pinyin " + (dir / "py.yaml").string() + " --wubi " + (dir / "wb.yaml").string() +
            " --stroke " + (dir / "st.yaml").string() + " --out " + (dir / "out").string() +
            " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return file_text(dir / "out" / "pycom.lexon");
    }

    fs::path staging_parent_;
    std::unique_ptr<Peers::FrontEndPeerProcess> peer_;
    std::string generation_;
};

TEST_F(HostPersonalPhrases, WrittenPhrasesAndCategoriesAreOfferedAndRemovedOnesGo) {
    auto host = start_host();
    peer_ = attach_peer();
    generation_ = handshake(*peer_);
    ASSERT_FALSE(generation_.empty());
    keep_alive(*peer_);  // the files below change while the front end would be silent
    const auto data_root = wait_for_data_root(data_);
    ASSERT_TRUE(data_root.has_value());
    const fs::path dict = *data_root / "dict";
    const std::string phrase = "北京市海淀区";
    ASSERT_NE(first_candidate("dz"), phrase);

    // The phrase dictionary through the engine's own import, then the manifest naming it.
    const fs::path built = fs::path(data_) / "phrases.lexon";
    ASSERT_EQ(EngineTesting::make_phrase_dictionary(built, "dz,1=" + phrase + "\n"), 1);
    publish_file(dict / "Phrase" / "Phrase-E2E.lexon", file_text(built));
    const fs::path manifest = dict / "Phrase" / "Tesselink-phrase-install.ini";
    publish_file(manifest, "[Info]\nCount=1\n[Dict1]\nGUID=E2E\nVer=1\n");
    EXPECT_TRUE(first_candidate_becomes("dz", phrase, true, kPatience));

    const std::string word = "特斯林克";
    ASSERT_NE(first_candidate("tesilinke"), word);
    publish_file(dict / "Cate" / "Cate-WORDS-v1.lexon", compile_category(word, "te si lin ke"));
    publish_file(dict / "Cate" / "Tesselink-cate-install.ini",
                 "[Info]\nCount=1\n[Dict1]\nGUID=WORDS\nVer=1\nType=0\n");
    EXPECT_TRUE(first_candidate_becomes("tesilinke", word, true, kPatience));

    fs::remove(manifest);
    EXPECT_TRUE(first_candidate_becomes("dz", phrase, false, kPatience));
    EXPECT_EQ(first_candidate("tesilinke"), word);

    // Only the loaded category copies are still staged; they go with the host. The
    // phrases' copy goes on the host's worker after the engine let go of it, so a
    // little after the candidates changed.
    const auto staged = [this] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(staging_parent_))
            names.push_back(entry.path().filename().string().substr(0, 19));
        return names;
    };
    const std::vector<std::string> category_only{"tesselink-category-"};
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (staged() != category_only && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(staged(), category_only);
    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    EXPECT_EQ(host->wait_exit(kPatience), 0);
    EXPECT_TRUE(fs::is_empty(staging_parent_));
}

TEST_F(HostPersonalPhrases, PhrasesPresentAtStartAreLoadedBeforeTheFirstKey) {
    const fs::path dict = fs::path(data_) / "Tesselink" / "dict";
    fs::create_directories(data_);
    const fs::path built = fs::path(data_) / "phrases.lexon";
    ASSERT_EQ(EngineTesting::make_phrase_dictionary(built, "dz,1=北京市海淀区\n"), 1);
    publish_file(dict / "SPPhrase" / "SPPhrase-START.lexon", file_text(built));
    publish_file(dict / "SPPhrase" / "Tesselink-phrase-install.ini",
                 "[Info]\nCount=1\n[Dict1]\nGUID=START\n");
    auto host = start_host();
    peer_ = attach_peer();
    generation_ = handshake(*peer_);
    ASSERT_FALSE(generation_.empty());
    keep_alive(*peer_);  // the files below change while the front end would be silent
    ASSERT_EQ(wait_for_data_root(data_), fs::path(data_) / "Tesselink");
    EXPECT_EQ(first_candidate("dz"), "北京市海淀区");
}

}  // namespace
}  // namespace Tesselink::Linux
