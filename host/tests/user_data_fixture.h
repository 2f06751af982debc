#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/pinyin_dictionary_merge.h"
#include "host/user_data_files.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::UserData::Testing {
namespace fs = std::filesystem;

// 2024-05-01 10:20:30 UTC.
inline constexpr std::int64_t kFixedNow = 1714558830;

// Scratch directories named after the user-data tests.
class TempDir : public Tesselink::Testing::TempDir {
public:
    TempDir() : Tesselink::Testing::TempDir("tesselink-data") {}
};

// A test whose fixture file cannot be written is wrong from the start.
inline void write_file(const fs::path& path, std::string_view bytes) {
    if (!Tesselink::Testing::write_file(path, bytes)) std::abort();
}
using Tesselink::Testing::read_file;

// Ports that keep every reported line and stamp markers with kFixedNow.
struct RecordingPorts {
    std::vector<std::string> lines;

    [[nodiscard]] Ports ports() {
        Ports p;
        p.report = [this](std::string_view line) { lines.emplace_back(line); };
        p.now = [] { return kFixedNow; };
        p.before_change = [] {};
        return p;
    }
};

// Every entry below root (hidden ones included) by relative path: its type,
// its bytes or link target, its permission bits and its modification time in
// nanoseconds.
struct Node {
    char type = '?';  // 'f' file, 'd' directory, 'l' link
    std::string content;
    unsigned mode = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;

inline Tree snapshot(const fs::path& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) std::abort();
        Node node;
        node.mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            node.type = 'd';
            node.mtime_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        } else if (S_ISLNK(st.st_mode)) {
            node.type = 'l';
            node.content = fs::read_symlink(it->path()).string();
            node.mtime_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        } else {
            node.type = 'f';
            node.content = read_file(it->path());
            node.mtime_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        }
        tree[it->path().lexically_relative(root).string()] = std::move(node);
    }
    return tree;
}

// The same tree without the modification times.
inline Tree without_times(Tree tree) {
    for (auto& [name, node] : tree) node.mtime_ns = 0;
    return tree;
}

// The same tree without the modification times of the named directories,
// where a run may have made and removed a lock file or a staging directory.
inline Tree ignoring_times_of(Tree tree, std::initializer_list<const char*> directories) {
    for (const char* name : directories) {
        if (auto it = tree.find(name); it != tree.end()) it->second.mtime_ns = 0;
    }
    return tree;
}

inline std::vector<std::string> names_of(const Tree& tree) {
    std::vector<std::string> names;
    for (const auto& [name, node] : tree) names.push_back(name);
    return names;
}

using PinyinEntries = input_engine::PinyinEntries;

// Writes a pinyin user dictionary through the engine's own file manager.
inline void make_pinyin_dictionary(const fs::path& path, const PinyinEntries& entries) {
    fs::create_directories(path.parent_path());
    if (!input_engine::write_pinyin_user_dictionary(path, entries)) std::abort();
}

// Reads a pinyin user dictionary back; empty when it does not open.
inline PinyinEntries read_pinyin_dictionary(const fs::path& path) {
    return input_engine::read_pinyin_user_dictionary(path).value_or(PinyinEntries{});
}

// The common dictionary header: "ZY" in UTF-16LE.
inline std::string common_dictionary(std::string_view body) {
    return std::string("Z\0Y\0", 4) + std::string(body);
}

// An installation below root/dict: system dictionaries pycom.lexon,
// pycore.lexon and sub/extra.lexon, the base user dictionary pyuser.lexon and
// a user dictionary enuser.lexon.
inline void make_installation(const fs::path& install_root,
                              const PinyinEntries& base = {
                                  {{"\xe4\xbd\xa0\xe5\xa5\xbd", "ni'hao"}, 5}}) {
    const fs::path dict = install_root / "dict";
    write_file(dict / "pycom.lexon", common_dictionary("common words"));
    write_file(dict / "pycore.lexon", "core dictionary");
    write_file(dict / "sub" / "extra.lexon", "extra");
    write_file(dict / "enuser.lexon", "english user words");
    make_pinyin_dictionary(dict / "pyuser.lexon", base);
}

}  // namespace Tesselink::Linux::UserData::Testing
