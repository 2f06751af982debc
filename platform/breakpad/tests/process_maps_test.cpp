#include "platform/breakpad/process_maps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace Tesselink::Breakpad {
namespace {

struct Seen {
    std::uint64_t base;
    std::uint64_t end;
    std::string name;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << std::hex << s.base << "-" << s.end << " " << s.name;
}

std::vector<Seen> modules_of(const ProcessMaps& maps) {
    std::vector<Seen> seen;
    for (std::size_t i = 0; i < maps.module_count(); ++i) {
        const auto& m = maps.module(i);
        seen.push_back({m.base, m.end, std::string(maps.name(m))});
    }
    return seen;
}

std::vector<Seen> parse(ProcessMaps& maps, const std::string& text, std::uint64_t sp) {
    maps.reset(sp);
    maps.feed(text.data(), text.size());
    maps.finish();
    return modules_of(maps);
}

constexpr char kLibc[] =
    "7f0000000000-7f0000028000 r--p 00000000 08:01 1001                       /usr/lib/libc.so.6\n"
    "7f0000028000-7f000019d000 r-xp 00028000 08:01 1001                       /usr/lib/libc.so.6\n"
    "7f000019d000-7f00001f5000 r--p 0019d000 08:01 1001                       /usr/lib/libc.so.6\n"
    "7f00001f5000-7f00001f9000 rw-p 001f4000 08:01 1001                       /usr/lib/libc.so.6\n"
    "7f00001f9000-7f0000206000 rw-p 00000000 00:00 0 \n";

TEST(ProcessMaps, GroupsMappingsOfOneFileAndSkipsTheRest) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Seen> want;
    };
    const Seen libc{0x7f0000000000, 0x7f00001f9000, "/usr/lib/libc.so.6"};
    const Case cases[] = {
        {"library with its bss", kLibc, {libc}},
        {"data file between libraries",
         std::string(kLibc) +
             "7f1000000000-7f1000200000 r--p 00000000 08:01 77 /usr/lib/locale/locale-archive\n" +
             "7f2000000000-7f2000001000 r-xp 00000000 08:01 78 /usr/lib/b.so\n",
         {libc, {0x7f2000000000, 0x7f2000001000, "/usr/lib/b.so"}}},
        {"data file last",
         std::string(kLibc) + "7f1000000000-7f1000200000 r--p 00000000 08:01 77 /data/font.ttf\n",
         {libc}},
        {"special and anonymous mappings",
         "55550000-55551000 rw-p 00000000 00:00 0                          [heap]\n"
         "7ffd0000-7ffd2000 r-xp 00000000 00:00 0                          [vdso]\n"
         "7ffe0000-7fff0000 rw-p 00000000 00:00 0                          [stack]\n",
         {}},
        {"path with spaces and deleted",
         "1000-2000 r-xp 00000000 08:01 5 /opt/my app/bin (deleted)\n",
         {{0x1000, 0x2000, "/opt/my app/bin (deleted)"}}},
        {"same path, other inode is another module",
         "1000-2000 r-xp 00000000 08:01 5 /a\n3000-4000 r-xp 00000000 08:01 6 /a\n",
         {{0x1000, 0x2000, "/a"}, {0x3000, 0x4000, "/a"}}},
        {"no final newline", "1000-2000 r-xp 00000000 08:01 5 /a", {{0x1000, 0x2000, "/a"}}},
        {"malformed lines are dropped",
         "1000 2000 r-xp 00000000 08:01 5 /no-dash\n"
         "1000-2000 r-xp 00000000 08:01 x /bad-inode\n"
         "2000-1000 r-xp 00000000 08:01 5 /backwards\n"
         "1000-2000 r-xp\n"
         "ffffffffffffffffff-1 r-xp 00000000 08:01 5 /too-long-number\n"
         "5000-6000 r-xp 00000000 08:01 9 /kept\n",
         {{0x5000, 0x6000, "/kept"}}},
        {"over-long line skipped, next kept",
         "1000-2000 r-xp 00000000 08:01 5 /" + std::string(9000, 'x') + "\n" +
             "5000-6000 r-xp 00000000 08:01 9 /kept\n",
         {{0x5000, 0x6000, "/kept"}}},
    };
    ProcessMaps maps;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(maps, c.text, 0), c.want);

        maps.reset(0);
        for (char ch : c.text) maps.feed(&ch, 1);
        maps.finish();
        EXPECT_EQ(modules_of(maps), c.want) << "fed byte by byte";
    }
}

TEST(ProcessMaps, FindsTheReadableMappingHoldingTheStackPointer) {
    const std::string text =
        "7ffd000000-7ffd001000 ---p 00000000 00:00 0\n"
        "7ffd001000-7ffd100000 rw-p 00000000 00:00 0                  [stack]\n";
    struct Case {
        const char* name;
        std::uint64_t sp;
        bool found;
        std::uint64_t low, high;
    };
    const Case cases[] = {
        {"inside", 0x7ffd0ff000, true, 0x7ffd001000, 0x7ffd100000},
        {"first byte", 0x7ffd001000, true, 0x7ffd001000, 0x7ffd100000},
        {"in the guard page", 0x7ffd000800, false, 0, 0},
        {"past the end", 0x7ffd100000, false, 0, 0},
    };
    ProcessMaps maps;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        parse(maps, text, c.sp);
        EXPECT_EQ(maps.stack_found(), c.found);
        EXPECT_EQ(maps.stack_low(), c.low);
        EXPECT_EQ(maps.stack_high(), c.high);
    }
}

TEST(ProcessMaps, KeepsTheFirst2048Modules) {
    std::string text;
    for (int i = 0; i < 2049; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "%x-%x r-xp 00000000 08:01 %d /lib/m%d.so\n",
                      0x10000 + i * 0x2000, 0x11000 + i * 0x2000, i + 1, i);
        text += line;
    }
    ProcessMaps maps;
    const auto seen = parse(maps, text, 0);
    ASSERT_EQ(seen.size(), 2048u);
    EXPECT_EQ(seen.back().name, "/lib/m2047.so");
}

TEST(ProcessMaps, ReadsThisProcess) {
    ProcessMaps maps;
    int local = 0;
    const auto sp = reinterpret_cast<std::uint64_t>(&local);
    ASSERT_TRUE(maps.read_self(sp));
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    bool has_exe = false;
    for (const auto& m : modules_of(maps)) has_exe = has_exe || m.name == exe;
    EXPECT_TRUE(has_exe);
    EXPECT_TRUE(maps.stack_found());
    EXPECT_LE(maps.stack_low(), sp);
    EXPECT_GT(maps.stack_high(), sp);
}

}  // namespace
}  // namespace Tesselink::Breakpad
