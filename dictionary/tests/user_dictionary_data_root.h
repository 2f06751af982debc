#pragma once

// A data root whose six user dictionaries were all written by our engine: the
// pinyin words through a session that learned them while typing, the other
// types through the engine's dictionary file manager. Beside it an install
// directory with the empty user dictionaries of the build. Shared by the
// staging tests and by the owner's tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/dictionary_catalogue.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/user_dictionary_readers.h"
#include "dictionary/user_dictionary_types.h"
#include "engine/wubi_dictionaries.h"
#include "engine/zy_native_session.h"
#include "platform/zyengine/zy_engine.h"
#include "tests/support/temp_dir.h"

namespace UserDictionaryTest {

namespace ud = Tesselink::Linux::UserDictionary;

// What the root's files hold besides the words the session learned.
struct SeededItem {
    std::int32_t type;
    ZY_W::ZYDictItem item;
};

inline const std::vector<SeededItem>& seeded_items() {
    static const std::vector<SeededItem> items = {
        {ud::kEnglishType, {"tesselink", "", 0}},
        {ud::kEnglishType, {"keyboard", "", 0}},
        {ud::kStrokeType, {"丁", "一丨", 7}},
        {ud::kStrokeType, {"乂", "丿丶", 3}},
        {ud::kWubiType, {"工", "aaaa", 4}},
        {ud::kWubiType, {"式", "aad", 2}},
        {ud::kWebsiteType, {"www.example.org", "", 0}},
        {ud::kMailType, {"someone@example.org", "", 0}},
    };
    return items;
}

class UserDictionaryDataRoot {
public:
    UserDictionaryDataRoot() : dir_("tl-user-dictionaries") {
        const char* build = std::getenv("TESSELINK_BUILD_DIR");
        built_ = std::filesystem::path(build ? build : ".") / "dict";
        std::filesystem::create_directories(install_dir() / "dict");
        std::filesystem::create_directories(engine_dir());
        std::filesystem::create_directories(root() /
                                            Tesselink::Dictionaries::kWubiDictionaryFolder);
        std::error_code error;
        if (!std::filesystem::is_directory(built_, error)) {
            ADD_FAILURE() << "built dictionaries missing: " << built_
                          << " (set TESSELINK_BUILD_DIR)";
            return;
        }
        // The engine directory holds the installed system dictionaries and the
        // user dictionaries the engine learns into.
        for (const auto& entry : std::filesystem::directory_iterator(built_)) {
            const std::string name = entry.path().filename().string();
            if (seed_file(name)) {
                std::filesystem::copy_file(entry.path(), install_dir() / "dict" / name);
                std::filesystem::copy_file(entry.path(), engine_dir() / name);
            } else {
                std::filesystem::create_symlink(entry.path(), engine_dir() / name);
            }
        }
    }

    // A copy of another root's files (links kept as links), so that a table of
    // cases can start each from the same filled root without filling it again.
    struct CopyOf {};
    UserDictionaryDataRoot(CopyOf, const UserDictionaryDataRoot& other)
        : dir_("tl-user-dictionaries"), built_(other.built_) {
        std::filesystem::copy(other.base(), base(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::copy_symlinks);
    }

    // Learns pinyin words through a session, then adds the seeded items of the
    // other types; every file ends up written by the engine.
    void fill() {
        {
            auto session = make_session();
            ASSERT_TRUE(session->initialize());
            learn(*session, "nihaoshijie", {"你好", "世界"});
            learn(*session, "zhongguoren", {"中国", "人"});
            ASSERT_TRUE(session->save_user_dictionary().valid);
            session->shutdown();
        }
        ASSERT_TRUE(ZY_W::ZYDictFileMgr::BuildWubiUserDict(path_of(ud::kWubiType).string()));
        for (const auto& type : ud::user_dictionary_types) {
            if (type.type == ud::kPinyinType) {
                continue;
            }
            auto manager = std::make_unique<ZY_W::ZYDictFileMgr>();
            ASSERT_TRUE(
                ud::open_dictionary_file(*manager, path_of(type.type).string(), type.type, true));
            for (const auto& seeded : seeded_items()) {
                if (seeded.type == type.type) {
                    ASSERT_TRUE(manager->InsertItem(seeded.item)) << seeded.item.phrase;
                }
            }
            ASSERT_TRUE(manager->SaveDict(path_of(type.type).string()));
            ud::close_dictionary_file(std::move(manager));
        }
    }

    // A session over the root's engine directory with the wubi dictionaries.
    [[nodiscard]] std::unique_ptr<Tesselink::input_engine::ZyNativeSession> make_session(
        const Tesselink::input_engine::ZyConfiguration& configuration = {}) const {
        Tesselink::input_engine::ZyNativeResources resources;
        resources.dictionary_directory = engine_dir().string();
        return std::make_unique<Tesselink::input_engine::ZyNativeSession>(std::move(resources),
                                                                          configuration);
    }

    // Types the keys and selects each text from the candidates in turn, so
    // the session learns the whole phrase.
    static void learn(Tesselink::input_engine::ZyNativeSession& session, std::string_view keys,
                      const std::vector<std::string>& picks) {
        for (char c : keys) {
            ASSERT_TRUE(session.process_key(static_cast<unsigned char>(c), 0)) << c;
        }
        for (const auto& pick : picks) {
            const auto list = session.candidates(0, 64);
            int position = -1;
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (list[i].text == pick) {
                    position = static_cast<int>(i);
                    break;
                }
            }
            ASSERT_GE(position, 0) << pick;
            (void)session.select_candidate(position);
        }
    }

    [[nodiscard]] const std::filesystem::path& base() const { return dir_.path(); }
    [[nodiscard]] std::filesystem::path root() const { return base() / "data"; }
    [[nodiscard]] std::filesystem::path install_dir() const { return base() / "install"; }
    [[nodiscard]] std::filesystem::path engine_dir() const {
        return root() / Tesselink::Dictionaries::kEngineDictionaryFolder;
    }
    [[nodiscard]] std::filesystem::path built(std::string_view name) const { return built_ / name; }
    [[nodiscard]] std::filesystem::path path_of(std::int32_t type) const {
        return root() / ud::find_user_dictionary_type(type)->relative_path;
    }
    // A fresh stage directory below the root (not created).
    [[nodiscard]] std::filesystem::path stage(std::string_view name) const {
        return root() / "sync" / name;
    }

    // All six files, in type-table order.
    [[nodiscard]] std::vector<ud::UserDictionaryFile> mapping() const {
        std::vector<ud::UserDictionaryFile> out;
        for (const auto& type : ud::user_dictionary_types) {
            out.push_back({type.type, path_of(type.type)});
        }
        return out;
    }

    // SHA-256 of every regular file below the base outside `except`.
    [[nodiscard]] std::map<std::string, std::string> digests(
        const std::filesystem::path& except = {}) const {
        std::map<std::string, std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(base())) {
            if (!except.empty() && Tesselink::Linux::path_is_within(except, entry.path())) {
                continue;
            }
            if (entry.is_regular_file() && !entry.is_symlink()) {
                out[entry.path().string()] = Tesselink::Linux::hex_digest(
                    Tesselink::Linux::DictionaryStorage::read_bounded_file(entry.path(), 1LL << 30),
                    Tesselink::Linux::DigestAlgorithm::sha256);
            }
        }
        return out;
    }

private:
    static bool seed_file(std::string_view name) {
        return name == Tesselink::Dictionaries::kPinyinUserFile ||
               name == Tesselink::Dictionaries::kEnglishUserFile ||
               name == Tesselink::Dictionaries::kStrokeUserFile ||
               name == Tesselink::Dictionaries::kWebsiteUserFile ||
               name == Tesselink::Dictionaries::kMailUserFile;
    }

    Tesselink::Testing::TempDir dir_;
    std::filesystem::path built_;
};

}  // namespace UserDictionaryTest

namespace UserDictionaryTest {

// Writes `items` into a new dictionary file of `type` through the engine.
inline void write_dictionary(const std::filesystem::path& path, std::int32_t type,
                             const std::vector<ZY_W::ZYDictItem>& items) {
    auto manager = std::make_unique<ZY_W::ZYDictFileMgr>();
    ASSERT_TRUE(ud::open_dictionary_file(*manager, path.string(), type, true));
    for (const auto& item : items) {
        ASSERT_TRUE(manager->InsertItem(item)) << item.phrase;
    }
    ASSERT_TRUE(manager->SaveDict(path.string()));
    ud::close_dictionary_file(std::move(manager));
}

// A keep-going predicate that counts its questions and answers false from
// the `refuse_at`-th on (never when 0); `hook`, when set, runs before each
// answer with the question's number.
struct CountingKeepGoing {
    std::uint64_t refuse_at = 0;
    std::function<void(std::uint64_t)> hook;
    std::shared_ptr<std::uint64_t> asked = std::make_shared<std::uint64_t>(0);

    [[nodiscard]] ud::KeepGoing predicate() const {
        return [refuse = refuse_at, hook = hook, asked = asked] {
            const std::uint64_t n = ++*asked;
            if (hook) {
                hook(n);
            }
            return refuse == 0 || n < refuse;
        };
    }
};

}  // namespace UserDictionaryTest
