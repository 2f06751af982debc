// Writes seeds of the user dictionary fuzzers with the test fixture writers:
// well-formed "BH" and "ZY" images of every version, small and varied.

#include <filesystem>
#include <fstream>
#include <string>

#include "dictionary/tests/user_dictionary_fixtures.h"

namespace {

void write(const std::filesystem::path& path, const std::string& bytes) {
    // Creates the directories on the way to the file and does nothing when they exist, so the
    // program can be run again over its own output.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const std::filesystem::path out = argv[1];
    using namespace UserDictionaryTest;
    StrokeFixture stroke;
    stroke.entries = {{{1, 2}, 10, 6}, {{3}, 20, 1}, {{4, 5, 6}, 7, 157}, {{21'003}, 1, 780}};
    write(out / "stroke_userdict/plain", stroke.build());
    // One excluded code, {3}, is also among the entries and the other, {9, 9}, is not.
    stroke.excluded = {{3}, {9, 9}};
    write(out / "stroke_userdict/excluded", stroke.build());
    // The fixture is reused between the three images, so whatever the last one must not contain
    // has to be cleared here.
    stroke.entries.clear();
    stroke.excluded.clear();
    stroke.index_sections = false;
    write(out / "stroke_userdict/empty", stroke.build());

    for (std::uint32_t version : {0x0000'0001U, 0x0001'0001U, 0x0001'0002U, 0x0002'0001U}) {
        // A fresh fixture for each version keeps entries from piling up. The file is named by the
        // decimal version: 0x00020001 becomes 131073.
        PinyinFixture pinyin;
        pinyin.version = version;
        pinyin.add({10}, 5);
        pinyin.add_empty(1);
        pinyin.add({11, 12}, 0, 0x40);
        pinyin.add({13, 14}, 0, 0);
        pinyin.add({20, 21}, 7);
        // The first pool phrase repeats an added entry, the second appears nowhere else.
        pinyin.pool = {{20, 21}, {30, 31, 32}};
        pinyin.index_records = version == 0x0002'0001 ? 2 : 0;
        write(out / "pinyin_userdict" / std::to_string(version), pinyin.build());
    }
    return 0;
}
