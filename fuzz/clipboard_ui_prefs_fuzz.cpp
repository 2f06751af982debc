// The clipboard panel's UI preference file over arbitrary bytes: reading never
// fails loudly, a refused write leaves the file as it was, and a write that goes
// through stores the values and keeps every other key's value.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "common/ini_document.h"
#include "panels/clipboard/clipboard_ui_preferences.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink;

void check(bool condition) {
    if (!condition) std::abort();
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The directory is made on the first call and shared by every later input. mkdtemp overwrites the
// X's in place, which is why the pattern is a mutable string and is turned into a path only
// afterwards.
const fs::path& work_dir() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "tl-uiprefs-fuzz-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr);
        return fs::path(pattern);
    }();
    return dir;
}

// Names the keys that a write may change; the comparison of old and new documents skips them.
bool ours(std::string_view key) {
    using namespace Linux::ClipboardUiPreferences;
    return key == kTabKey || key == kContinuousKey || key == kScopeKey || key == kGroupKey;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // One byte carries three arguments: 0x0e gives tab 2, continuous true and manager true.
    const int tab = data[0] & 3;
    const bool continuous = (data[0] & 4) != 0;
    const bool manager = (data[0] & 8) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const fs::path file = work_dir() / "ui.ini";
    {
        // The stream lives in its own block so that it is flushed and closed before the file is
        // read.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    (void)Linux::ClipboardUiPreferences::read(file);

    const bool written = Linux::write_ui_preferences(file, tab, continuous, {}, "scope\xe4\xb8\xad",
                                                     "group", manager);
    const std::string after = slurp(file);
    if (!written) {
        check(after == text);
    } else {
        const auto loaded = Linux::ClipboardUiPreferences::read(file);
        check(loaded.ok);
        // Any nonzero tab must read back as 1, so 2 and 3 do not survive as such.
        check(loaded.tab == (tab != 0 ? 1u : 0u));
        check(loaded.continuous == continuous);
        const Storage::IniDocument old_doc(text, Storage::IniDocument::Utf8Mode::replace);
        const Storage::IniDocument new_doc(after, Storage::IniDocument::Utf8Mode::replace);
        for (const auto& key : old_doc.keys()) {
            if (ours(key)) continue;
            // The two fallbacks differ, so a key lost by the write fails here even if its old
            // value was empty.
            check(new_doc.string_value(key, "\x01missing") == old_doc.string_value(key, "\x01"));
        }
    }
    for (const auto& entry : fs::directory_iterator(work_dir())) {
        check(entry.path() == file);  // no lock or temporary file left behind
    }
    return 0;
}
