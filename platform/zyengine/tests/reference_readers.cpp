/*
 * Decodes two dictionary layouts from a whole file held in a string, so that tests can see which
 * words a file contains. Both readers check the header, turn the section table into absolute
 * ranges, and then follow fixed section numbers to texts and frequencies. The pinyin reader
 * refuses the file at the first broken rule and walks two hash indexes to prove that each reaches
 * every word. The stroke reader instead skips a bad entry and lets the final count against the
 * header decide.
 */
#include "platform/zyengine/tests/reference_readers.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace ZyTest {
namespace {

// Little-endian, with no range check, so callers must have compared the position with the file
// size. The top byte is widened first because shifting it as an int could run into the sign bit.
std::uint32_t u32(const std::string& s, std::uint64_t at) {
    auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t u16(const std::string& s, std::uint64_t at) {
    auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The offset counts from the start of the file, whereas the section tables count from a base. A
// default view is empty, so a missing section fails the length checks.
struct View {
    std::uint64_t offset = 0, length = 0;
    bool present = false;
};

}  // namespace

// Pass an empty out: a text already in it counts as a duplicate. After false it may be partly
// filled; version is set only on success.
bool read_pinyin_reference(const std::string& f, PinyinReference& out) {
    const std::uint64_t size = f.size();
    if (size < 220 || u32(f, 0) != 0x0059005A || u32(f, 4) != size || u32(f, 32) != 0x02000001)
        return false;
    const std::uint32_t version = u32(f, 36);
    if (version != 1 && version != 0x00010001 && version != 0x00010002 && version != 0x00020001)
        return false;
    const std::uint64_t W = u32(f, 8), S = u32(f, 12), U = u32(f, 16);
    // The order matters, as U - S is unsigned and would wrap if U were smaller. Table rows take 12
    // bytes: with S at 220, ten rows need U to be at least 340.
    if (W > 128 || S < 220 || S % 4 || U < S || U > size || U % 4 || (U - S) / 12 < W) return false;
    // The cap on V bounds the memory used below and keeps a slot number within the 24 bits it has
    // in a key.
    const std::uint64_t used = u32(f, 168), V = u32(f, 172);
    if (used > V || V > 1000000 || u32(f, 176) != 32) return false;
    std::map<std::uint32_t, View> sec;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (std::uint64_t i = 0; i < W; ++i) {
        const std::uint64_t r = S + 12 * i;
        const std::uint32_t id = u32(f, r);
        const std::uint64_t off = u32(f, r + 4), len = u32(f, r + 8);
        // The offset is checked before it is subtracted, so the remaining length cannot wrap.
        if (id >= 128 || sec.count(id) || off % 4 || off > size - U || len > size - U - off)
            return false;
        sec[id] = View{U + off, len, true};
        // Empty sections occupy nothing and stay out of the overlap check. Once sorted, comparing
        // neighbours is enough, and ranges that merely touch are allowed.
        if (len) ranges.emplace_back(off, off + len);
    }
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second) return false;
    // Looks the id up with count first, since indexing the map would add an empty section.
    auto need = [&](std::uint32_t id, std::uint64_t min) {
        return sec.count(id) && sec[id].length >= min;
    };
    if (!need(1, 0) || !need(2, 512) || !need(19, 4 * V) || !need(46, V) || !need(36, 0) ||
        !need(44, 4) || !need(22, 4) || !need(25, 4) || !need(39, 4) || !need(49, 56))
        return false;
    const std::uint64_t fcount = u32(f, sec[44].offset);
    if (!need(45, 8 * fcount) || fcount > 10000) return false;
    // This version must reserve the full 10000 records of 8 bytes, however many are in use.
    if (version == 0x00010002 && sec[45].length < 80000) return false;
    std::unordered_set<std::string> pool;
    const bool v2 = version == 0x00020001;
    // Positions and lengths are in 16-bit units, hence the doubling. The caller has already
    // checked that the whole group fits the section.
    auto add_pool = [&](std::uint64_t unit, std::uint64_t L) {
        std::string bytes = f.substr(sec[36].offset + 2 * unit, 2 * L);
        for (std::uint64_t k = 0; k < L; ++k) {
            std::uint16_t u = u16(bytes, 2 * k);
            if (u == 0 || u > 32025) return false;
        }
        if (!pool.insert(bytes).second) return false;
        out.pool.push_back(bytes);
        return true;
    };
    if (v2) {
        return false;  // the engine never writes this layout
    } else {
        // The sizes follow from the walks below: 18279 and 14272 bucket heads of 4 bytes, 8 bytes
        // per chain entry, and 32 groups of 12 bytes.
        if (!need(7, 4 * V) || !need(23, 4) || !need(20, 73116) || !need(21, 8 * V) ||
            !need(32, 57088) || !need(33, 8 * V) || !need(37, 384))
            return false;
        std::uint64_t prev_end = 0;
        for (std::uint64_t L = 1; L <= 32; ++L) {
            const std::uint64_t g = sec[37].offset + 12 * (L - 1);
            const std::uint64_t start = u32(f, g), cap = u32(f, g + 4), count = u32(f, g + 8);
            if (count > cap || start < prev_end) return false;
            // Room is reserved for cap texts though only count are read. With start 100, cap 10
            // and L 3 the group ends at unit 130, and its third text starts at 106.
            const std::uint64_t end = start + cap * L;
            if (2 * end > sec[36].length) return false;
            prev_end = end;
            for (std::uint64_t k = 0; k < count; ++k)
                if (!add_pool(start + k * L, L)) return false;
        }
    }
    struct Slot {
        std::string text;
        std::uint32_t freq;
        std::uint8_t flag;
    };
    // Keyed by length in the top byte and slot within the group below it: length 2, slot 5 is
    // 0x02000005.
    std::map<std::uint32_t, Slot> keys;
    std::uint64_t prev_end = 0, sum_b = 0, total_used = 0;
    for (std::uint64_t L = 1; L <= 32; ++L) {
        const std::uint64_t g = sec[2].offset + 16 * (L - 1);
        const std::uint64_t a = u32(f, g), b = u32(f, g + 4), c = u32(f, g + 8), d = u32(f, g + 12);
        // Groups must number their slots without gaps: after groups of 10 and 4 slots, the next d
        // must be 14. The min keeps the subtraction from wrapping when d is too large.
        if (a > b || b > V - std::min(d, V) || d > V || c < prev_end || d != sum_b) return false;
        const std::uint64_t end = c + b * L;
        if (2 * end > sec[1].length) return false;
        prev_end = end;
        sum_b += b;
        std::uint64_t group_used = 0;
        for (std::uint64_t i = 0; i < b; ++i) {
            const std::uint64_t at = sec[1].offset + 2 * (c + i * L);
            // A zero first unit marks a free slot; a zero further on makes the file invalid.
            if (u16(f, at) == 0) continue;
            std::string text = f.substr(at, 2 * L);
            for (std::uint64_t k = 0; k < L; ++k) {
                std::uint16_t u = u16(text, 2 * k);
                if (u < 1 || u > 32025) return false;
            }
            if (out.texts.count(text)) return false;
            const std::uint32_t freq = u32(f, sec[19].offset + 4 * (d + i));
            const std::uint8_t flag = static_cast<std::uint8_t>(f[sec[46].offset + d + i]);
            keys[static_cast<std::uint32_t>(L << 24 | i)] = Slot{text, freq, flag};
            out.texts[text] = freq;
            ++group_used;
        }
        if (group_used != a) return false;
        total_used += group_used;
    }
    if (sum_b != V || total_used != used) return false;
    // Follows each bucket's chain of key and next entry until 0xFFFFFFFF. The visited marks stop
    // loops and chains that join, and the final size check demands that every used slot was
    // reached exactly once.
    auto verify = [&](std::uint32_t bucket_id, std::uint32_t chain_id, std::uint32_t n,
                      bool records) {
        std::vector<char> visited(V, 0);
        std::set<std::uint32_t> reached;
        for (std::uint32_t b = 0; b < n; ++b) {
            std::uint32_t e = u32(f, sec[bucket_id].offset + 4 * b);
            while (e != 0xFFFFFFFF) {
                if (e >= V || visited[e]) return false;
                visited[e] = 1;
                const std::uint32_t key = u32(f, sec[chain_id].offset + 8 * std::uint64_t(e));
                auto it = keys.find(key);
                if (it == keys.end() || reached.count(key)) return false;
                // This index gives each length 446 buckets of its own, and 32 times 446 is 14272.
                // Bucket 900 may hold only texts of length 3.
                if (!records && key / (1u << 24) != b / 446 + 1) return false;
                reached.insert(key);
                // Words with no frequency and no 0x40 flag still count as reached but are left out
                // of the order, which is that of buckets and then chains.
                if (records && (it->second.freq != 0 || (it->second.flag & 0x40)))
                    out.index_order.push_back(
                        {it->second.freq, !pool.count(it->second.text), it->second.text});
                e = u32(f, sec[chain_id].offset + 8 * std::uint64_t(e) + 4);
            }
        }
        return reached.size() == used;
    };
    if (!verify(20, 21, 18279, true) || !verify(32, 33, 14272, false)) return false;
    out.version = version;
    return true;
}

// Clears the previous result first. Each failure sets a short reason and returns false through the
// comma operator.
bool read_stroke_reference(const std::string& f, StrokeReference& out) {
    out.entries.clear();
    out.decoded = 0;
    const std::uint64_t size = f.size();
    if (size < 196) return out.error = "short", false;
    if (u32(f, 0) != 0x00480042 || u32(f, 32) != 0x0B000002) return out.error = "magic", false;
    const std::uint64_t count = u32(f, 8), table = u32(f, 12), base = u32(f, 16);
    const std::uint64_t entries = u32(f, 44), slots = u32(f, 48), maxlen = u32(f, 52);
    if (count < 11 || count > 64 || table < 64 || table + 12 * count > size || base < table ||
        base >= size || maxlen < 1 || maxlen > 16 || entries > slots)
        return out.error = "header", false;
    std::map<std::int32_t, View> sec;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t r = table + 12 * i;
        const auto id = static_cast<std::int32_t>(u32(f, r));
        // An id of -1 marks an unused row. Unlike in the pinyin reader, a repeated id replaces the
        // earlier section.
        if (id == -1) continue;
        const std::uint64_t off = u32(f, r + 4), len = u32(f, r + 8);
        if (base + off + len > size) return out.error = "bounds", false;
        sec[id] = View{base + off, len, true};
    }
    // Answers 0xFFFFFFFF for anything out of range, so callers skip an unreadable value just as
    // they skip that value when stored.
    auto word = [&](std::int32_t id, std::uint64_t pos, int width) -> std::uint32_t {
        const View& v = sec[id];
        if (pos >= v.length || v.length - pos < std::uint64_t(width) ||
            v.offset + pos + width > size)
            return 0xFFFFFFFF;
        return width == 2 ? u16(f, v.offset + pos) : u32(f, v.offset + pos);
    };
    // Section 3 needs 781 words of 4 bytes because the buckets are numbered from 1 to 780.
    if (sec[1].length == 0 || sec[2].length < 16 * maxlen || sec[3].length < 3124 ||
        sec[4].length < 4 * entries || sec[5].length < 4 * slots) {
        if (entries == 0) return true;
        return out.error = "incomplete", false;
    }
    static const char16_t strokes[] = u"一丨丿丶乛";
    // The buckets cover all codes of one to four strokes: 5 + 25 + 125 + 625 = 780. Each ends
    // where the next starts, and the last ends at the entry count.
    for (std::uint32_t j = 1; j <= 780; ++j) {
        const std::uint32_t start = word(3, 4 * j, 4);
        const std::uint32_t end =
            j < 780 ? word(3, 4 * (j + 1), 4) : static_cast<std::uint32_t>(entries);
        if (start == 0xFFFFFFFF || end == 0xFFFFFFFF || end < start || end > entries) continue;
        const std::uint32_t n = j < 6 ? 1 : j < 31 ? 2 : j < 156 ? 3 : 4;
        const std::uint32_t first = n == 1 ? 1 : n == 2 ? 6 : n == 3 ? 31 : 156;
        std::u16string code;
        // The rest is the code in base 5, lowest digit first. Bucket 38 has three strokes and a
        // rest of 7, giving digits 2, 1, 0 and the code 丿丨'一.
        std::uint32_t x = j - first;
        for (std::uint32_t m = 0; m < n; ++m, x /= 5) {
            if (m == 2) code += u'\'';
            code += strokes[x % 5];
        }
        for (std::uint32_t p = start; p < end; ++p) {
            const std::uint32_t r = word(4, 4ull * p, 4);
            if (r == 0xFFFFFFFF) continue;
            const std::uint32_t L = r >> 24, k = r & 0xFFFFFF;
            if (L == 0 || L > maxlen) continue;
            const std::uint32_t gc = word(2, 16 * (L - 1), 4), tb = word(2, 16 * (L - 1) + 8, 4),
                                fb = word(2, 16 * (L - 1) + 12, 4);
            if (gc == 0xFFFFFFFF || tb == 0xFFFFFFFF || fb == 0xFFFFFFFF || k >= gc) continue;
            const std::uint32_t freq = word(5, 4ull * (fb + k), 4);
            if (freq == 0 || freq == 0xFFFFFFFF) continue;
            // The text base counts units: slot 3 of length 2 with base 10 starts at byte 32.
            const std::uint64_t at = 2 * (std::uint64_t(k) * L + tb);
            if (at >= sec[1].length || sec[1].length - at < 2ull * L) continue;
            std::u16string text;
            bool ok = true;
            for (std::uint32_t i = 0; i < L; ++i) {
                std::uint16_t u = u16(f, sec[1].offset + at + 2 * i);
                if (u > 21003) ok = false;
                // Zero is a character here, not a free slot. Codes 1 to 20902 map to U+4E00 to
                // U+9FA5, and 20903 to 21003 map to U+E815 to U+E879.
                char16_t c = u == 0       ? 0x3007
                             : u <= 20902 ? char16_t(0x4E00 + u - 1)
                                          : char16_t(0xE815 + u - 20903);
                text += c;
            }
            if (!ok) continue;
            ++out.decoded;
            // The same text and code may occur twice; the higher frequency stays, while decoded
            // counts both.
            auto& slot = out.entries[{text, code}];
            slot = std::max(slot, freq);
        }
    }
    // Any entry skipped above makes the counts differ, so one bad entry fails the whole file.
    if (entries != 0 && entries != out.decoded) {
        out.entries.clear();
        return out.error = "count", false;
    }
    return true;
}

}  // namespace ZyTest
