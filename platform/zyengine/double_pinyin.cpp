/*
 * Turns double-pinyin key tables into lookups from two keys to syllables and from one key to
 * initials. builtin and from_items both reduce their input to one list of entries, where kind 0 is
 * an initial, 1 a final and 2 or 3 a whole syllable, and hand it to build. build tries each
 * initial with each final, keeps the combinations that are real syllables, and files them under
 * their pair of keys. The lookups then just index these tables, and keys_of searches them
 * backwards.
 */
#include "platform/zyengine/double_pinyin.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ZY_W::Pinyin {
namespace {

// Compact scheme tables: "initials|finals|zero-initial syllables", entries
// "text=code" separated by spaces. Single-letter initials map to themselves.
constexpr const char* kBuiltin[7] = {
    // 3 ABC
    "ch=e zh=a sh=v|ei=q ian=w e=e iu=r er=r iang=t uang=t ing=y u=u i=i o=o uo=o uan=p a=a "
    "ong=s iong=s ia=d ua=d en=f eng=g ang=h an=j ao=k ai=l iao=z ie=x in=c uai=c ve=v v=v ou=b "
    "un=n ue=m ui=m|a=oa ai=ol an=oj ang=oh ao=ok e=oe ei=oq en=of eng=og er=or o=oo ou=ob",
    // 4 MICROSOFT
    "sh=u ch=i zh=v|iu=q ia=w ua=w e=e uan=r er=r ue=t uai=y v=y u=u i=i o=o uo=o un=p a=a "
    "ong=s iong=s iang=d uang=d en=f eng=g ang=h an=j ao=k ai=l ing=; ei=z ie=x iao=c ve=v "
    "ui=v ou=b in=n ian=m|a=oa ai=ol an=oj ang=oh ao=ok e=oe ei=oz en=of eng=og er=or o=oo ou=ob",
    // 5 JIAJIA
    "ch=u sh=i zh=v|ing=q er=q ei=w e=e en=r eng=t ong=y iong=y u=u i=i o=o uo=o ou=p a=a "
    "ai=s ao=d an=f ang=g iang=h uang=h ian=j iao=k in=l un=z ue=x uai=x uan=c ui=v v=v ia=b "
    "ua=b iu=n ie=m|a=aa ai=as an=af ang=ag ao=ad e=ee ei=ew en=er eng=et er=eq o=oo ou=op",
    // 6 ZIGUANG
    "zh=u sh=i ch=a|ao=q en=w e=e an=r eng=t in=y uai=y u=u i=i o=o uo=o ai=p a=a ang=s ie=d "
    "ian=f iang=g uang=g ong=h iong=h iu=j er=j ei=k uan=l ing=; ou=z ia=x ua=x v=v iao=b "
    "ue=n ui=n un=m|a=oa ai=op an=or ang=os ao=oq e=oe ei=ok en=ow eng=ot er=oj o=oo ou=oz",
    // 7 ZIRANMA
    "sh=u ch=i zh=v|iu=q ia=w ua=w e=e uan=r van=r ve=t ue=t uai=y ing=y u=u i=i o=o uo=o "
    "vn=p un=p a=a ong=s iong=s iang=d uang=d en=f eng=g ang=h an=j ao=k ai=l ei=z ie=x "
    "iao=c ui=v v=v ou=b in=n ian=m|a=aa ai=ai an=an ang=ah ao=ao e=ee ei=ei en=en eng=eg "
    "er=er o=oo ou=ou",
    // 8 XIAOHE
    "sh=u ch=i zh=v|iu=q ei=w e=e uan=r van=r ve=t ue=t vn=y un=y u=u i=i o=o uo=o ie=p a=a "
    "ong=s iong=s ai=d en=f eng=g ang=h an=j uai=k ing=k iang=l uang=l ou=z ia=x ua=x ao=c "
    "ui=v v=v in=b iao=n ian=m|a=aa ai=ai an=an ang=ah ao=ao e=ee ei=ei en=en eng=eg er=er "
    "o=oo ou=ou",
    // 9 SOGOU
    "sh=u ch=i zh=v|iu=q ia=w ua=w e=e uan=r er=r ve=t ue=t uai=y v=y u=u i=i o=o uo=o un=p "
    "a=a ong=s iong=s iang=d uang=d en=f eng=g ang=h an=j ao=k ai=l ing=; ei=z ie=x iao=c "
    "ui=v v=v ou=b in=n ian=m|a=oa ai=ol an=oj ang=oh ao=ok e=oe ei=oz en=of eng=og er=or "
    "o=oo ou=ob",
};

// The data spells u-umlaut after j, q, x, y as u and after l, n as u or v.
std::optional<SyllableId> syllable_of(std::string_view initial, std::string_view final_part) {
    // The spelling as given is tried first, so a syllable that exists with v is found before v is
    // rewritten.
    std::string s{initial};
    s += final_part;
    if (auto id = find_syllable(s)) return id;
    std::string alt{initial};
    for (char c : final_part) alt += (c == 'v') ? 'u' : c;
    // The rewrite is limited to these initials. In a scheme with v=v, "jv" may become "ju", but
    // "bv" must not turn into "bu".
    if (initial == "l" || initial == "n" || initial == "j" || initial == "q" || initial == "x" ||
        initial == "y") {
        if (auto id = find_syllable(alt)) return id;
    }
    return std::nullopt;
}

}  // namespace

// Maps a key to 0-25 for letters and 26 for the semicolon. Capitals and other characters give -1,
// which callers must test before indexing.
int DoublePinyinScheme::key_index(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c == ';') return 26;
    return -1;
}

std::optional<DoublePinyinScheme> DoublePinyinScheme::builtin(int id) {
    if (id < 3 || id > 9) return std::nullopt;
    std::vector<Entry> entries;
    // The tables list just the initials of two letters, so the single ones are added here, each
    // typed by its own key.
    for (const char* single = "qwrtypsdfghjklzxcbnm"; *single; ++single)
        entries.push_back({std::string(1, *single), std::string(1, *single), 0});
    std::string_view table = kBuiltin[id - 3];
    int kind = 0;
    std::size_t pos = 0;
    while (pos < table.size()) {
        std::size_t end = table.find_first_of(" |", pos);
        if (end == std::string_view::npos) end = table.size();
        std::string_view item = table.substr(pos, end - pos);
        auto eq = item.find('=');
        if (eq != std::string_view::npos)
            entries.push_back({std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)),
                               kind == 2 ? 2 : kind});
        // The bar ends a part after its last item was stored: in "sh=v|ei=q" the first item still
        // gets kind 0, and the next one kind 1.
        if (end < table.size() && table[end] == '|') ++kind;
        pos = end + 1;
    }
    return build(entries);
}

std::optional<DoublePinyinScheme> DoublePinyinScheme::from_items(
    const std::vector<_ZY_PINYIN_SHUANGPIN_ENCODE_ITEM>& items) {
    std::vector<Entry> entries;
    bool has_initial[26] = {};
    for (const auto& item : items) {
        Entry e;
        // strnlen stops at the end of the field, so a text that fills it without a closing zero is
        // read correctly.
        e.text.assign(item.text, strnlen(item.text, sizeof(item.text)));
        e.code.assign(item.keys, strnlen(item.keys, sizeof(item.keys)));
        for (auto& c : e.text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : e.code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        e.kind = std::clamp(item.kind, 0, 3);
        // Just a single letter counts as given: an item for "zh" does not keep "z" from getting
        // its default below.
        if (e.kind == 0 && e.text.size() == 1 && e.text[0] >= 'a' && e.text[0] <= 'z')
            has_initial[e.text[0] - 'a'] = true;
        entries.push_back(std::move(e));
    }
    // Letters the items leave out type themselves.
    for (const char* c = "bpmfdtnlgkhjqxrzcswy"; *c; ++c)
        if (!has_initial[*c - 'a']) entries.push_back({std::string(1, *c), std::string(1, *c), 0});
    return build(entries);
}

std::optional<DoublePinyinScheme> DoublePinyinScheme::build(const std::vector<Entry>& entries) {
    DoublePinyinScheme scheme;
    bool any = false;
    auto add_pair = [&](char a, char b, SyllableId id) {
        int i = key_index(a), j = key_index(b);
        if (i < 0 || j < 0) return;
        // The table is 27 by 27, row by first key: c then a is 2 * 27 + 0 = 54.
        auto& list = scheme.pairs_[i * 27 + j];
        // Two finals on one key can lead to the same syllable, as ue and ve do after j once v is
        // read as u, so repeats are dropped.
        if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
        any = true;
    };
    for (const auto& init : entries) {
        if (init.kind != 0 || init.code.empty()) continue;
        int k = key_index(init.code[0]);
        if (k >= 0) {
            auto& list = scheme.initials_[k];
            if (std::find(list.begin(), list.end(), init.text) == list.end())
                list.push_back(init.text);
        }
        // Combinations that are no syllable fall away, which lets finals share a key. With ong and
        // iong both on s, "ds" gives dong and "js" gives jiong.
        for (const auto& fin : entries) {
            if (fin.kind != 1 || fin.code.empty()) continue;
            if (auto id = syllable_of(init.text, fin.text))
                add_pair(init.code[0], fin.code[0], *id);
        }
    }
    // Whole syllables are added after the combinations, so they stand behind them in a pair's
    // list. A code that is not exactly two keys is skipped.
    for (const auto& e : entries) {
        if ((e.kind == 2 || e.kind == 3) && e.code.size() == 2) {
            if (auto id = find_syllable(e.text)) add_pair(e.code[0], e.code[1], *id);
        }
    }
    // A scheme that types no syllable is refused, even when it has initials.
    if (!any) return std::nullopt;
    return scheme;
}

// The reference points into the scheme, or to a shared empty list for keys outside the 27, so it
// must not outlive the scheme.
const std::vector<SyllableId>& DoublePinyinScheme::pair(char first, char second) const {
    static const std::vector<SyllableId> none;
    int i = key_index(first), j = key_index(second);
    if (i < 0 || j < 0) return none;
    return pairs_[i * 27 + j];
}

const std::vector<std::string>& DoublePinyinScheme::initials(char key) const {
    static const std::vector<std::string> none;
    int k = key_index(key);
    return k < 0 ? none : initials_[k];
}

// Scans by first key, then second, with the semicolon last. A syllable with several codes gets the
// earliest in that order, and one the scheme cannot type gives an empty string.
std::string DoublePinyinScheme::keys_of(SyllableId id) const {
    for (int i = 0; i < 27; ++i)
        for (int j = 0; j < 27; ++j) {
            const auto& list = pairs_[i * 27 + j];
            if (std::find(list.begin(), list.end(), id) != list.end()) {
                auto key = [](int k) { return k == 26 ? ';' : static_cast<char>('a' + k); };
                return {key(i), key(j)};
            }
        }
    return {};
}

}  // namespace ZY_W::Pinyin
