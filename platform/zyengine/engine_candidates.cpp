// Candidate lists of the engine session: pinyin (full, double, nine-key),
// wubi, stroke and person names; composition strings; selection and learning.

#include <algorithm>
#include <array>
#include <unordered_set>

#include "common/utf8.h"
#include "platform/zyengine/engine_state.h"
#include "platform/zyengine/repeated_texts.h"

namespace ZY_W {
namespace {

// Limits the words taken from the converter, the stroke hits and the merged list. Cloud entries
// and continuations are inserted after the cut, so the final list can be a little longer.
constexpr std::size_t kMaxCandidates = 512;
constexpr int kCommitsPerSave = 32;
// The place of a key in this string is its stroke digit less one: h is '1', s is '2', and so on to
// z, which is '5'.
constexpr std::string_view kStrokeKeys = "hspnz";

// Common surnames, for the person-name candidates.
constexpr std::string_view kSurnames =
    "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕"
    "丁任沈"
    "姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫"
    "孔向汤";

// Counts UTF-16 units, the measure of the composition ranges and the caret. A character outside
// the basic plane counts as two.
std::size_t utf16_length(std::string_view utf8) {
    return Tesselink::Storage::decode_utf8_lossy(utf8, false).size();
}

// Cuts raw at the given start and end offsets and joins the parts with apostrophes: "nihao" with
// (0,2) and (2,5) gives "ni'hao".
std::string spell(std::string_view raw,
                  const std::vector<std::pair<std::uint8_t, std::uint8_t>>& pieces) {
    std::string out;
    for (auto [s, e] : pieces) {
        if (!out.empty()) out += '\'';
        out += raw.substr(s, e - s);
    }
    return out;
}

}  // namespace

// The shape keyboard also comes out as kFull here, which is why the stroke tests ask for that
// keyboard separately.
Pinyin::InputScheme ZYEngineMgr::Impl::input_scheme() const {
    if (keyboard == ZY_KEYBOARD_SHUANGPIN) return Pinyin::InputScheme::kDouble;
    if (keyboard == ZY_KEYBOARD_NINE_KEY) return Pinyin::InputScheme::kNineKey;
    return Pinyin::InputScheme::kFull;
}

// Builds the converter on first use and again after converter_stale was set; otherwise the same
// one is returned with its last conversion. A change to the options, lexicons, scheme or model
// read here takes effect only once converter_stale is set.
Pinyin::Converter& ZYEngineMgr::Impl::current_converter() {
    const Pinyin::LearnedWords::Lexicons learned_lexicons = learned.lexicons();
    if (converter_stale || !converter) {
        Pinyin::ConverterSettings settings;
        settings.scheme = input_scheme();
        settings.fuzzy_flags = static_cast<std::uint32_t>(option.fuzzy_flags);
        settings.correction_flags =
            option.pinyin_correct ? static_cast<std::uint16_t>(option.pinyin_correct_rule) : 0;
        // This is a pointer into the engine's own scheme, not a copy, so the scheme has to stay in
        // place while the settings are in use.
        settings.double_pinyin = double_pinyin ? &*double_pinyin : nullptr;
        settings.double_takes_full = option.shuangpin_use_quanpin != 0;
        settings.double_takes_initials = option.shuangpin_super_jianpin != 0;
        std::vector<Pinyin::LexiconSource> sources;
        if (core) sources.push_back({&core->lexicon(), false});
        if (common) sources.push_back({&common->lexicon(), false});
        for (const auto& c : categories) sources.push_back({&c->lexicon(), false});
        sources.push_back({learned_lexicons.most, true});
        sources.push_back({learned_lexicons.recent, true});
        converter = std::make_unique<Pinyin::Converter>(
            settings, std::move(sources), &learned.blocked(), model ? &model->model() : nullptr);
        // The continuation cache is keyed by word ids of the model. A new converter may come with
        // another model, where the same id is another word, so the cache is emptied with it.
        converter_stale = false;
        continuations.fill({});
    }
    return *converter;
}

// Has to follow a change of the input. aux_view holds indices into candidates, so the two are
// cleared together, and pointers handed out by listed or candidate are dead afterwards.
void ZYEngineMgr::Impl::invalidate() {
    name_tip_known = false;
    candidates_valid = false;
    candidates.clear();
    aux_view.clear();
}

std::string ZYEngineMgr::Impl::pieces_text() const {
    std::string out;
    for (const auto& p : pieces) out += p.text;
    return out;
}

// Converts for display; the pieces and the text passed to learning stay unconverted.
std::string ZYEngineMgr::Impl::shown(const std::string& text) {
    return option.traditional_output ? traditional.convert(text) : text;
}

namespace {
// Finds a code by text, through an index built on the first question by one pass over the table.
// The index holds views into the file's memory, so it must be cleared whenever the file is
// replaced.
std::optional<std::string_view> code_in(
    const Shape::CodeTableFile* file, std::unordered_map<std::string_view, std::string_view>& index,
    std::string_view text) {
    if (!file) return std::nullopt;
    if (index.empty()) {
        const auto& table = file->table();
        index.reserve(table.size());
        for (std::size_t i = 0; i < table.size(); ++i) {
            // A text can stand under several codes. emplace keeps the first, and a later one
            // replaces it only when shorter: "abcd" then "abe" leaves "abe". Among equally short
            // codes the first in table order stays.
            auto [it, added] = index.emplace(table.text(i), table.code(i));
            if (!added && table.code(i).size() < it->second.size()) it->second = table.code(i);
        }
    }
    auto it = index.find(text);
    if (it == index.end()) return std::nullopt;
    return it->second;
}

// A wubi or stroke candidate: `text` under its table code, covering `encode`.
EngineCandidate shape_candidate(std::string_view text, std::string_view entry_code,
                                std::string_view encode, bool whole, bool learned) {
    EngineCandidate c;
    c.kind = EngineCandidate::Kind::kShape;
    c.text = text;
    c.shape_code = entry_code;
    c.encode = encode;
    // The end is taken from the length of encode, so encode has to be the leading part of raw that
    // the candidate uses up.
    c.end = encode.size();
    c.system_word = !learned;
    c.info = ZY_CAND_SHAPE | (whole ? ZY_CAND_WHOLE : 0) | (learned ? ZY_CAND_LEARNED : 0);
    return c;
}
}  // namespace

std::optional<std::string_view> ZYEngineMgr::Impl::shape_code_of(std::string_view text) {
    return code_in(wubi.get(), wubi_codes, text);
}

std::optional<std::string_view> ZYEngineMgr::Impl::stroke_code_of(std::string_view text) {
    return code_in(stroke.get(), stroke_codes, text);
}

// Strokes are typed in full pinyin as u followed by stroke keys, which works because no pinyin
// syllable begins with u. "uhs" is stroke input, while "uhsa" is not, since a is no stroke key.
bool ZYEngineMgr::Impl::stroke_input() const {
    if (input_scheme() != Pinyin::InputScheme::kFull || keyboard == ZY_KEYBOARD_SHAPE) return false;
    if (raw.size() < 2 || raw[0] != 'u' || !stroke) return false;
    return raw.find_first_not_of(kStrokeKeys, 1) == std::string::npos;
}

// Also counts a lone "u", where no stroke has been typed yet. build_candidates uses the stricter
// stroke_input, so "u" still goes through the pinyin path, but cloud entries and continuations are
// already held back.
bool ZYEngineMgr::Impl::stroke_mode() const {
    if (raw == "u")
        return stroke && keyboard != ZY_KEYBOARD_SHAPE &&
               input_scheme() == Pinyin::InputScheme::kFull;
    return stroke_input();
}

// Builds the list once per input and keeps it until invalidate. One builder fills it; then
// phrases, pinned texts, removal of repeats, the cut, the filter, cloud entries and continuations
// follow in that order. The order matters, because later steps rely on what stands first in the
// list.
void ZYEngineMgr::Impl::build_candidates() {
    if (candidates_valid) return;
    candidates.clear();
    aux_view.clear();
    // Set before the early return, so that an empty input counts as a finished, empty list.
    candidates_valid = true;
    if (raw.empty()) return;
    // The first test that fits wins: an address is treated as one on the shape keyboard too, and
    // stroke input goes before the person-name mode.
    if (address_input())
        build_address_candidates();
    else if (keyboard == ZY_KEYBOARD_SHAPE)
        build_wubi_candidates();
    else if (stroke_input())
        build_stroke_candidates();
    else if (candidate_mode == ZY_CAND_MODE_PERSON_NAME)
        build_name_candidates();
    else
        build_pinyin_candidates();
    // Gives the user the typed letters to commit when the builder found nothing.
    if (candidates.empty()) {
        EngineCandidate c;
        c.kind = EngineCandidate::Kind::kRaw;
        c.text = raw;
        c.encode = raw;
        c.end = raw.size();
        c.info = ZY_CAND_RAW | ZY_CAND_WHOLE;
        candidates.push_back(std::move(c));
    }
    // Pinned texts of this input first; cloud phrases go after the first entry last.
    std::vector<EngineCandidate> front;
    if (auto it = fixed_tops.find(raw); it != fixed_tops.end()) {
        // A pinned text is looked up among the builder's results, so pinning moves a candidate but
        // does not create one. The entry is copied, and the original further down is removed later
        // as a repeat.
        for (const auto& text : it->second) {
            auto found = std::find_if(candidates.begin(), candidates.end(),
                                      [&](const auto& c) { return c.text == text; });
            if (found == candidates.end()) continue;
            EngineCandidate c = *found;
            c.info |= ZY_CAND_PINNED;
            front.push_back(std::move(c));
        }
    }
    if (auto it = phrases->by_code.find(raw); it != phrases->by_code.end()) {
        for (const auto& [position, text] : it->second) {
            EngineCandidate c;
            c.kind = EngineCandidate::Kind::kPhrase;
            c.text = text;
            c.encode = raw;
            c.end = raw.size();
            c.info = ZY_CAND_PHRASE | ZY_CAND_WHOLE;
            // Positions count from 1 and are clamped to the list: 1 or less gives index 0, and 9
            // in a list of four entries gives the end. Of two phrases with the same position, the
            // later one lands in front.
            std::size_t at = std::min<std::size_t>(
                static_cast<std::size_t>(std::max(position - 1, 0)), candidates.size());
            candidates.insert(candidates.begin() + static_cast<std::ptrdiff_t>(at), std::move(c));
        }
    }
    // Inserted after the phrases, so a pinned text stands ahead of a phrase that asks for position
    // 1.
    if (!front.empty()) candidates.insert(candidates.begin(), front.begin(), front.end());
    // One entry per text: the first place wins. The list is compacted where it
    // lies, keeping its spare room for the cloud's entries and the continuations.
    {
        // The repeats are worked out in full before anything moves, since the comparison reads
        // views into the candidates' texts.
        const std::vector<char> repeated =
            repeated_texts(candidates.size(),
                           [&](std::size_t i) -> std::string_view { return candidates[i].text; });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (repeated[i]) continue;
            // Without this test an entry that keeps its place would be moved onto itself.
            if (kept != i) candidates[kept] = std::move(candidates[i]);
            ++kept;
        }
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end());
    }
    if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);
    // This can leave the list empty, as the typed-letters entry is removed too. The two insert
    // steps below return early in that case.
    if (candidate_filter & 1) {
        // Filter bit 0 keeps only entries made of CJK characters.
        std::erase_if(candidates, [](const EngineCandidate& c) {
            return c.kind == EngineCandidate::Kind::kRaw ||
                   c.kind == EngineCandidate::Kind::kEnglish;
        });
    }
    // Room for the cloud's entries and the continuations, so that inserting them
    // shifts the list instead of moving it to a new block.
    candidates.reserve(candidates.size() + cloud.size() + 4);
    // Cloud entries go in first, because the continuations look for them behind the first entry
    // and take the place after them.
    insert_cloud_entries();
    insert_association_entries();
    // Runs after the last insertion, since aux_view stores positions in the finished list. The
    // first character of a candidate decides: its shape code must begin with the aux letters. When
    // nothing fits, the view stays empty and listed finds no candidate.
    if (aux_active && !aux.empty()) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const auto& c = candidates[i];
            std::u16string t = Tesselink::Storage::decode_utf8_lossy(c.text, false);
            if (t.empty() || !wubi) continue;
            auto code = shape_code_of(Tesselink::Storage::encode_utf8(t.substr(0, 1)));
            if (code && code->starts_with(aux)) aux_view.push_back(i);
        }
    }
}

namespace {

// A continuation is offered only when the model gives it this much probability
// after the sentence's last word (e^-3.3, about 4%): the option is on for
// every user, and a weak guess would push a typed word off the first page.
constexpr float kAssociationMaxCost = 3.3f;
// A word made with the character before the caret moves a candidate forward
// only when it is at least this common (-ln P, about one word in 160,000).
constexpr float kJoinMaxCost = 12.0f;

// How many characters `text` has when it is made only of CJK unified ideographs
// (U+4E00..U+9FFF), else 0. These are exactly the three-byte sequences led by
// E4 (second byte B8 or more) to E9, so the bytes are checked where they lie:
// this runs for every likely follower of a word on every key.
std::size_t hanzi_count(std::string_view text) {
    // A length that is no multiple of three rules out a pure three-byte text at once, and makes
    // the reads of p[i + 1] and p[i + 2] stay inside it.
    if (text.empty() || text.size() % 3 != 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const unsigned lead = p[i], second = p[i + 1], third = p[i + 2];
        // U+4E00 is E4 B8 80, so under lead byte E4 a second byte below B8 lies before the range.
        if (lead < 0xE4 || lead > 0xE9 || (lead == 0xE4 && second < 0xB8)) return 0;
        if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80) return 0;
    }
    return text.size() / 3;
}

}  // namespace

// Offers longer texts made of the best sentence plus a likely next word from the model. It reads
// the converter's last sentence, so it has to run right after the pinyin builder converted the
// same input.
void ZYEngineMgr::Impl::insert_association_entries() {
    if (!option.association || !converter || !converter->model() || candidates.empty()) return;
    // In these modes the first entry is not a plain pinyin sentence, or the aux letters are
    // narrowing the list.
    if (keyboard == ZY_KEYBOARD_SHAPE || candidate_mode != ZY_CAND_MODE_NORMAL || address_input() ||
        stroke_mode() || (aux_active && !aux.empty()))
        return;
    const Model::LanguageModel& model = *converter->model();
    // Only after the engine's own whole-input sentence, all of it words.
    std::string sentence;
    std::uint32_t last = Model::kNoWord;
    for (const auto& piece : converter->sentence()) {
        // A piece that is still bare letters has no word for the model to continue.
        if (!piece.is_word) return;
        sentence += converter->text_of(piece.match);
        last = converter->model_word(piece.match);
    }
    EngineCandidate& first = candidates.front();
    // When a pinned text, a phrase or a learned word of other text took the first place, nothing
    // is added. last is kNoWord for an empty sentence or when the final word has no id in the
    // model.
    if (last == Model::kNoWord || first.text != sentence || !(first.info & ZY_CAND_WHOLE)) return;
    fill_word(first);  // its encode is the continuations'
    // The upper limit of 3 is also the number of places in picks, so it must not be raised alone.
    const auto count = static_cast<std::size_t>(std::clamp<int>(option.association_count, 1, 3));
    // Counted from 1, and at least 2, so that a continuation does not displace the first entry.
    const auto position =
        static_cast<std::size_t>(std::clamp<int>(option.association_position, 2, 5));
    const auto length = static_cast<std::size_t>(std::clamp<int>(option.association_length, 3, 5));
    // A common word has thousands of followers: they are weighed by their stored
    // cost as it is, against the least stored value whose cost is over the limit.
    static const std::uint32_t first_too_costly = [] {
        // Finds the limit by counting up through the stored costs, which works because the real
        // cost rises with the stored one. As a static it is worked out once.
        std::uint32_t stored = 0;
        while (stored < (1u << (32 - Model::kPairWordBits)) &&
               !(Model::pair_cost({stored << Model::kPairWordBits}) > kAssociationMaxCost))
            ++stored;
        return stored;
    }();
    // The cheapest `count` by (cost, word), kept in order as they are found. A
    // follower is packed as (stored cost, word), and its stored cost orders as
    // its cost does, so the packed values alone order them; one that would not
    // be among the kept is skipped unread. A word often ends the sentence on
    // several keys, and its followers are thousands: what they gave is kept.
    Continuations& chosen = continuations[last % continuations.size()];
    // Several words share a slot by their remainder, so the slot must name this very word. The
    // count and length are compared as well, because they change which followers are picked.
    if (chosen.last != last || chosen.count != count || chosen.length != length) {
        chosen = {last, count, length, 0, {}};
        // The bound is 64 bits wide: if no stored cost is too high, first_too_costly reaches one
        // past the largest, and the shift then gives 2^32, which 32 bits cannot hold.
        std::uint64_t bound = std::uint64_t{first_too_costly} << Model::kPairWordBits;
        for (const auto& pair : model.followers(last)) {
            if (pair.packed >= bound) continue;
            const std::size_t chars = hanzi_count(model.text(Model::pair_next(pair)));
            // A particle alone ("的", "是") continues nothing worth a place.
            if (chars < 2 || chars > length) continue;
            // Until the list is full a follower is added at the end; after that it takes the place
            // of the costliest, and larger values shift back. With count 2 and picks 10 and 30, a
            // 20 overwrites the 30 and the picks become 10 and 20.
            std::size_t at = chosen.picked < count ? chosen.picked++ : chosen.picked - 1;
            for (; at > 0 && pair.packed < chosen.picks[at - 1]; --at)
                chosen.picks[at] = chosen.picks[at - 1];
            chosen.picks[at] = pair.packed;
            // Once full, the bound drops to the costliest kept pick, so worse followers are
            // skipped before their text is read.
            if (chosen.picked == count) bound = chosen.picks[count - 1];
        }
    }
    const std::size_t picked = chosen.picked;
    const std::array<std::uint32_t, 3> picks = chosen.picks;
    std::vector<EngineCandidate> items;
    for (std::size_t p = 0; p < picked; ++p) {
        const std::uint32_t next = Model::pair_next({picks[p]});
        EngineCandidate c;
        c.kind = EngineCandidate::Kind::kAssociation;
        c.text = sentence + std::string(model.text(next));
        // A text already in the list is left out, so fewer than count continuations may appear.
        if (std::any_of(candidates.begin(), candidates.end(),
                        [&](const EngineCandidate& e) { return e.text == c.text; }))
            continue;
        c.encode = first.encode;
        c.end = raw.size();
        c.info = ZY_CAND_WHOLE;
        // Collected apart from candidates, because inserting there could invalidate first, which
        // the loop still reads.
        items.push_back(std::move(c));
    }
    // The place after the first entry belongs to the cloud's entries; these follow them.
    std::size_t after_cloud = 1;
    while (after_cloud < candidates.size() &&
           candidates[after_cloud].kind == EngineCandidate::Kind::kCloud)
        ++after_cloud;
    // position 2 means index 1, but with two cloud entries at 1 and 2 the continuations start at
    // 3. The outer minimum keeps a short list in range: with one entry, position 5 gives index 1.
    const std::size_t at = std::min(std::max(position - 1, after_cloud), candidates.size());
    candidates.insert(candidates.begin() + static_cast<std::ptrdiff_t>(at),
                      std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

// Asks stroke_mode and not stroke_input, so the lone "u" that opens a stroke input already counts
// as unsuited to the cloud.
bool ZYEngineMgr::Impl::cloud_applies() const {
    return (keyboard == ZY_KEYBOARD_PINYIN || keyboard == ZY_KEYBOARD_SHUANGPIN) &&
           candidate_mode == ZY_CAND_MODE_NORMAL && !address_input() && !stroke_mode();
}

void ZYEngineMgr::Impl::insert_cloud_entries() {
    // With cloud input on, the place after the first entry always holds cloud
    // entries: the phrases the cloud gave, or an empty placeholder that tells the
    // adapter a query applies. A query whose phrases all repeat the first entry
    // so keeps its place and is not asked again.
    const bool placeholder = option.cloud != 0 && cloud_applies();
    if (candidates.empty() || (cloud.empty() && !placeholder)) return;
    std::vector<EngineCandidate> items;
    // The views point into the strings of cloud, which is not changed here; the candidates get
    // their own copies.
    std::unordered_set<std::string_view> texts;
    for (const auto& text : cloud) {
        // Drops a phrase that repeats the first entry or an earlier cloud phrase.
        if (text == candidates.front().text || !texts.insert(text).second) continue;
        EngineCandidate c;
        c.kind = EngineCandidate::Kind::kCloud;
        c.text = text;
        c.encode = raw;
        c.end = raw.size();
        c.info = ZY_CAND_CLOUD | ZY_CAND_CLOUD_MARKED | ZY_CAND_WHOLE;
        items.push_back(std::move(c));
    }
    // A cloud phrase the engine has as well is shown once, in the cloud's place.
    if (!texts.empty())
        std::erase_if(candidates, [&, first = &candidates.front()](const EngineCandidate& c) {
            return &c != first && texts.count(c.text) > 0;
        });
    // The placeholder has an empty text and lacks the whole-input and marked flags. select refuses
    // it by its kind and empty text.
    if (items.empty()) {
        if (!placeholder) return;
        EngineCandidate c;
        c.kind = EngineCandidate::Kind::kCloud;
        c.end = raw.size();
        c.info = ZY_CAND_CLOUD;
        items.push_back(std::move(c));
    }
    candidates.insert(candidates.begin() + 1, std::make_move_iterator(items.begin()),
                      std::make_move_iterator(items.end()));
}

// Fills the list for full, double and nine-key pinyin. One conversion gives both the best sentence
// over the whole input and the words that start at its beginning. A learned word for the whole
// input goes first, then the sentence, then the other words. Texts that occur twice are left for
// build_candidates to remove.
void ZYEngineMgr::Impl::build_pinyin_candidates() {
    auto& conv = current_converter();
    conv.convert(raw, learned.revision());
    const std::size_t n = raw.size();
    // A capital suggests that the letters are meant as typed, so they are offered ahead of the
    // Chinese entries.
    const bool has_upper =
        std::any_of(raw.begin(), raw.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (has_upper) {
        EngineCandidate c;
        c.kind = EngineCandidate::Kind::kRaw;
        c.text = raw;
        c.encode = raw;
        c.end = n;
        c.info = ZY_CAND_RAW | ZY_CAND_WHOLE;
        candidates.push_back(std::move(c));
    }
    // The best sentence over the whole input.
    EngineCandidate sentence;
    sentence.kind = EngineCandidate::Kind::kSentence;
    sentence.end = n;
    bool all_words = true;
    std::size_t word_pieces = 0;
    for (const auto& piece : conv.sentence()) {
        if (piece.is_word) {
            ++word_pieces;
            sentence.text += conv.text_of(piece.match);
            std::uint8_t s = piece.start;
            for (std::size_t k = 0; k < piece.match.length; ++k) {
                sentence.syllables.push_back(piece.match.syllables[k].id);
                // Syllables carry only their end, so the start is the previous end with
                // apostrophes skipped. In "xi'an" with ends 2 and 5 the pieces are (0,2) and
                // (3,5), and spell puts one apostrophe back.
                std::uint8_t e = piece.match.syllables[k].end;
                while (s < e && raw[s] == '\'') ++s;
                sentence.pieces.emplace_back(s, e);
                s = e;
            }
            if (word_pieces == 1) sentence.system_word = !piece.match.learned;
        } else {
            // Letters that form no word go into the text as typed. They get a piece but no
            // syllable.
            all_words = false;
            sentence.text += raw.substr(piece.start, piece.end - piece.start);
            sentence.pieces.emplace_back(piece.start, piece.end);
        }
    }
    sentence.encode = spell(raw, sentence.pieces);
    // A sentence with leftover letters is flagged raw and not Chinese, which keeps learn_commit
    // from learning it.
    sentence.info = ZY_CAND_WHOLE | (all_words ? ZY_CAND_CHINESE : ZY_CAND_RAW) |
                    (word_pieces > 1 ? ZY_CAND_SENTENCE : 0);
    if (word_pieces != 1) sentence.system_word = false;
    // With bare letters in between, syllables no longer pair up with pieces, and comp_string
    // relies on equal counts.
    if (!all_words) sentence.syllables.clear();
    // One word over the whole input is an ordinary word candidate.
    if (all_words && word_pieces == 1) {
        // The kind decides how a commit is learned: a word falls under the frequency option, a
        // sentence under the option for new phrases.
        sentence.kind = EngineCandidate::Kind::kWord;
        if (conv.sentence().front().match.learned) sentence.info |= ZY_CAND_LEARNED;
    }

    // Kept in a member, because the word candidates store just an index into it and fill_word
    // reads it later. It must stay unchanged as long as the list lives.
    start_words = conv.words_from_start(kMaxCandidates);
    const std::vector<Pinyin::Match>& words = start_words;
    auto to_candidate = [&](std::size_t index) {
        const Pinyin::Match& m = words[index];
        EngineCandidate c;
        c.kind = EngineCandidate::Kind::kWord;
        c.text = conv.text_of(m);
        c.end = m.end;
        // Syllables, pieces and encode are left out here and filled when the candidate is asked
        // for, which spares the work for the many words not looked at.
        c.unfilled_word = static_cast<std::uint32_t>(index);
        c.system_word = !m.learned;
        c.info = ZY_CAND_CHINESE | (m.learned ? ZY_CAND_LEARNED : 0);
        std::size_t rest = m.end;
        while (rest < n && raw[rest] == '\'') ++rest;
        // Separators at the end belong to the word: for "ni'" the word ends at 2, the apostrophe
        // is skipped, and the candidate covers the whole input of 3.
        if (rest >= n) {
            c.end = n;
            c.info |= ZY_CAND_WHOLE;
        }
        return c;
    };
    // The latest learned word for the whole input goes before the sentence.
    std::size_t first_word = 0;
    // A learned word that covers just part of the input does not overtake the sentence; it stays
    // with the other words.
    if (!words.empty() && words[0].learned) {
        auto c = to_candidate(0);
        if (c.end == n) {
            candidates.push_back(std::move(c));
            first_word = 1;
        }
    }
    if (conv.any_syllable() || !all_words) candidates.push_back(std::move(sentence));
    for (std::size_t i = first_word; i < words.size(); ++i) candidates.push_back(to_candidate(i));
    // Runs before the English entries go in, so they neither take part in the grouping by covered
    // length nor break it up.
    order_by_context();
    if (option.english_association) {
        for (const auto* list : {english_user.get(), website_user.get(), mail_user.get()}) {
            for (const auto& e : *list) {
                if (e.phrase.size() < raw.size() || e.phrase.compare(0, raw.size(), raw) != 0)
                    continue;
                EngineCandidate c;
                c.kind = EngineCandidate::Kind::kEnglish;
                c.text = e.phrase;
                c.encode = raw;
                c.end = n;
                c.info = ZY_CAND_ENGLISH | ZY_CAND_WHOLE;
                // Each match is inserted at index 1, so later ones push earlier ones back: matches
                // A, B, C end up as first entry, C, B, A. The minimum covers an empty list.
                candidates.insert(
                    candidates.begin() +
                        static_cast<std::ptrdiff_t>(std::min<std::size_t>(1, candidates.size())),
                    std::move(c));
            }
        }
    }
}

void ZYEngineMgr::Impl::build_address_candidates() {
    // The address as typed comes first; the user's own addresses complete it.
    EngineCandidate typed;
    typed.kind = EngineCandidate::Kind::kRaw;
    typed.text = raw;
    typed.encode = raw;
    typed.end = raw.size();
    typed.info = ZY_CAND_RAW | ZY_CAND_WHOLE;
    candidates.push_back(std::move(typed));
    // An @ makes it a mail address; without one the web sites are searched.
    const auto& known = raw.find('@') != std::string::npos ? *mail_user : *website_user;
    std::vector<const UserDict::PlainEntry*> completions;
    // Asks for a longer text, since an address equal to the input is already there as typed.
    for (const auto& e : known)
        if (e.phrase.size() > raw.size() && e.phrase.starts_with(raw)) completions.push_back(&e);
    std::stable_sort(completions.begin(), completions.end(),
                     [](auto a, auto b) { return a->frequency > b->frequency; });
    for (const auto* e : completions) {
        EngineCandidate c;
        c.kind = EngineCandidate::Kind::kEnglish;
        c.text = e->phrase;
        c.encode = raw;
        c.end = raw.size();
        c.info = ZY_CAND_ENGLISH | ZY_CAND_WHOLE;
        candidates.push_back(std::move(c));
    }
}

// Looks up at most the first four letters, the full length of a code here. There are three paths:
// z as a wildcard, a joined sentence for longer input, and the normal lookup, which also runs
// after the sentence was added.
void ZYEngineMgr::Impl::build_wubi_candidates() {
    if (!wubi) return;
    const auto& table = wubi->table();
    const std::size_t n = raw.size();
    const std::string code = raw.substr(0, std::min<std::size_t>(4, n));
    const bool single_only = option.wubi_single_character_only != 0;
    auto is_single = [](std::string_view t) { return utf16_length(t) == 1; };
    if (code.find('z') != std::string::npos) {
        // z stands for any key: every code of that length that fits, heaviest first.
        std::vector<std::size_t> hits;
        // The letters before the first z narrow the search to one run of the table; a z in first
        // place means a search from the start. For "azb" the run is that of "a", and entries with
        // three letters of which the last is b are kept.
        const std::size_t z = code.find('z');
        auto [first, last] = table.prefix_range(code.substr(0, z));
        for (std::size_t i = first; i < last && hits.size() < 4096; ++i) {
            std::string_view entry = table.code(i);
            if (entry.size() != code.size()) continue;
            bool fits = true;
            for (std::size_t k = 0; k < code.size(); ++k)
                if (code[k] != 'z' && code[k] != entry[k]) fits = false;
            if (fits && (!single_only || is_single(table.text(i)))) hits.push_back(i);
        }
        // The hits arrive in code order, and the stable sort keeps that order among equal weights.
        std::stable_sort(hits.begin(), hits.end(),
                         [&](auto a, auto b) { return table.weight(a) > table.weight(b); });
        for (std::size_t i : hits) {
            EngineCandidate c;
            c.kind = EngineCandidate::Kind::kShape;
            c.text = table.text(i);
            c.shape_code = table.code(i);
            c.encode = code;
            // For input beyond four letters the candidate covers the first four, lacks the whole
            // flag, and select keeps the rest.
            c.end = code.size();
            c.system_word = true;
            c.info = ZY_CAND_SHAPE | (c.end == n ? ZY_CAND_WHOLE : 0);
            candidates.push_back(std::move(c));
        }
        return;
    }
    if (n > 4) {
        // A longer input: each four letters give their first entry.
        EngineCandidate sentence;
        sentence.kind = EngineCandidate::Kind::kSentence;
        sentence.end = n;
        sentence.encode = raw;
        sentence.info = ZY_CAND_SHAPE | ZY_CAND_WHOLE | ZY_CAND_SENTENCE;
        // The last part may be shorter: ten letters are looked up as 4, 4 and 2.
        for (std::size_t at = 0; at < n; at += 4) {
            std::string part = raw.substr(at, 4);
            auto [first, last] = table.prefix_range(part);
            // In the sorted table a code stands before the longer codes it begins, so an exact
            // match is at first, with its heaviest text. Without one the letters themselves go
            // into the sentence.
            if (first < last && table.code(first) == part)
                sentence.text += table.text(first);
            else
                sentence.text += part;
        }
        candidates.push_back(std::move(sentence));
    }
    std::vector<EngineCandidate> exact, longer;
    // Learned wubi words for this code come first, latest first.
    std::vector<const UserDict::PlainEntry*> mine;
    for (const auto& e : wubi_user)
        if (e.code == code) mine.push_back(&e);
    // For these entries frequency holds the running tick set by learn_wubi, so a larger number
    // means learned later, not used more often.
    std::sort(mine.begin(), mine.end(), [](auto a, auto b) { return a->frequency > b->frequency; });
    auto make = [&](std::string_view text, std::string_view entry_code, bool learned) {
        return shape_candidate(text, entry_code, code, code.size() == n, learned);
    };
    for (auto* e : mine) exact.push_back(make(e->phrase, e->code, true));
    auto [first, last] = table.prefix_range(code);
    for (std::size_t i = first; i < last; ++i) {
        if (single_only && !is_single(table.text(i))) continue;
        // Exact matches are all taken, while longer codes stop at 64, in table order. The run can
        // be long after a single letter.
        if (table.code(i) == code)
            exact.push_back(make(table.text(i), table.code(i), false));
        else if (longer.size() < 64 && table.code(i).size() <= 4)
            longer.push_back(make(table.text(i), table.code(i), false));
    }
    // Texts that need fewer further letters come first; the stable sort keeps table order within
    // one length.
    std::stable_sort(longer.begin(), longer.end(), [&](const auto& a, const auto& b) {
        return a.shape_code.size() < b.shape_code.size();
    });
    for (auto& c : exact) candidates.push_back(std::move(c));
    // The longer codes appear when suggestions are on, or when there would otherwise be nothing
    // for this code.
    if (option.wubi_encode_suggest || exact.empty())
        for (auto& c : longer) candidates.push_back(std::move(c));
}

// Needs stroke_input to have been true: it reads the stroke table without testing it, and relies
// on the letters after u being stroke keys.
void ZYEngineMgr::Impl::build_stroke_candidates() {
    const auto& table = stroke->table();
    std::string code;
    // Skips the u and translates keys to the digits of the table: "uhsp" becomes "123".
    for (std::size_t i = 1; i < raw.size(); ++i)
        code += static_cast<char>('1' + kStrokeKeys.find(raw[i]));
    auto make = [&](std::string_view text, std::string_view entry_code, bool learned) {
        return shape_candidate(text, entry_code, raw, true, learned);
    };
    // Learned characters whose first strokes match, latest first.
    std::vector<const UserDict::StrokeEntry*> mine;
    for (const auto& e : stroke_user) {
        std::string prefix;
        for (auto s : e.strokes) prefix += static_cast<char>('1' + s);
        // Learned entries hold just the first strokes, so the comparison covers the shorter of the
        // two. Stored 1234 agrees with typed 12345 over four digits, and the full code from the
        // table then decides about the fifth.
        const std::size_t k = std::min(prefix.size(), code.size());
        if (prefix.compare(0, k, code, 0, k) != 0) continue;
        // A text without a code in the table is dropped here, which makes it valid to use the code
        // unchecked when the candidates are made.
        auto full = stroke_code_of(e.text);
        if (full && full->starts_with(code)) mine.push_back(&e);
    }
    std::sort(mine.begin(), mine.end(), [](auto a, auto b) { return a->frequency > b->frequency; });
    for (auto* e : mine) candidates.push_back(make(e->text, *stroke_code_of(e->text), true));
    auto [first, last] = table.prefix_range(code);
    std::vector<std::size_t> hits;
    for (std::size_t i = first; i < last; ++i) hits.push_back(i);
    // Exact codes first, then by how common the character is.
    // Common characters first (exact codes ahead), then rare ones with exact codes ahead.
    std::stable_sort(hits.begin(), hits.end(), [&](std::size_t a, std::size_t b) {
        const bool ca = table.weight(a) > 0, cb = table.weight(b) > 0;
        if (ca != cb) return ca;
        const bool ea = table.code(a).size() == code.size(),
                   eb = table.code(b).size() == code.size();
        if (ea != eb) return ea;
        return table.weight(a) > table.weight(b);
    });
    // Cut after sorting, so the entries lost are the last in this order.
    if (hits.size() > kMaxCandidates) hits.resize(kMaxCandidates);
    for (auto i : hits) candidates.push_back(make(table.text(i), table.code(i), false));
}

bool ZYEngineMgr::Impl::name_possible() {
    // Asked after every key; the answer holds until the input changes.
    if (!name_tip_known) {
        name_tip = compute_name_possible();
        name_tip_known = true;
    }
    return name_tip;
}

// Says whether the input could be a name: plain small letters that convert fully into words of two
// or three syllables in total, the first of which can be written as a listed surname.
bool ZYEngineMgr::Impl::compute_name_possible() {
    if (keyboard == ZY_KEYBOARD_SHAPE || stroke_input() || raw.empty()) return false;
    if (!std::all_of(raw.begin(), raw.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return false;
    auto& conv = current_converter();
    conv.convert(raw, learned.revision());
    std::size_t syllables = 0;
    for (const auto& p : conv.sentence()) {
        if (!p.is_word) return false;
        syllables += p.match.length;
    }
    // The test for core also protects build_name_candidates, which reads the core lexicon without
    // asking again.
    if (syllables < 2 || syllables > 3 || !core) return false;
    auto pieces = conv.pieces_from(0);
    // The first syllable must read as a surname.
    const auto& first = conv.sentence().front().match.syllables[0];
    // Looks up the words of exactly this one syllable; the loop below then needs a single one that
    // occurs in the surname string.
    auto node = core->lexicon().find_path({first.id});
    if (!node) return false;
    const auto& lex = core->lexicon();
    const auto& nd = lex.node(*node);
    for (std::uint32_t k = 0; k < nd.word_count; ++k)
        if (kSurnames.find(lex.text(lex.word(nd.first_word + k))) != std::string_view::npos)
            return true;
    return false;
}

// Combines surnames for the first syllable with characters for the others. It reads the sentence
// that name_possible had converted, so raw must not have changed without invalidate.
void ZYEngineMgr::Impl::build_name_candidates() {
    if (!name_possible()) return;
    auto& conv = current_converter();
    std::vector<Pinyin::SyllableId> ids;
    for (const auto& p : conv.sentence())
        for (std::size_t k = 0; k < p.match.length; ++k) ids.push_back(p.match.syllables[k].id);
    const auto& lex = core->lexicon();
    // Takes words of one syllable in lexicon order up to limit; skipped non-surnames do not count
    // towards it.
    auto chars_of = [&](Pinyin::SyllableId id, std::size_t limit, bool surname) {
        std::vector<std::string> out;
        auto node = lex.find_path({id});
        if (!node) return out;
        const auto& nd = lex.node(*node);
        for (std::uint32_t k = 0; k < nd.word_count && out.size() < limit; ++k) {
            std::string_view t = lex.text(lex.word(nd.first_word + k));
            if (surname && kSurnames.find(t) == std::string_view::npos) continue;
            out.emplace_back(t);
        }
        return out;
    };
    auto surnames = chars_of(ids[0], 3, true);
    std::vector<std::vector<std::string>> given;
    // Three surnames and four characters per further syllable keep the list small: at most 3 * 4 =
    // 12 names for two syllables and 3 * 4 * 4 = 48 for three.
    for (std::size_t i = 1; i < ids.size(); ++i) given.push_back(chars_of(ids[i], 4, false));
    for (const auto& s : surnames) {
        std::vector<std::string> names{s};
        for (const auto& options : given) {
            // Each round extends every name so far by every character of the next syllable. A
            // syllable without characters leaves no names.
            std::vector<std::string> next;
            for (const auto& prefix : names)
                for (const auto& c : options) next.push_back(prefix + c);
            names = std::move(next);
        }
        for (auto& name : names) {
            EngineCandidate c;
            c.kind = EngineCandidate::Kind::kName;
            c.text = std::move(name);
            c.syllables = ids;
            c.encode = raw;
            c.end = raw.size();
            c.info = ZY_CAND_NAME | ZY_CAND_WHOLE;
            candidates.push_back(std::move(c));
        }
    }
}

// Translates an index the user sees into an entry. While aux letters filter the list, the index
// counts in aux_view, not in candidates. The pointer holds until the list is changed or rebuilt.
EngineCandidate* ZYEngineMgr::Impl::listed(int index) {
    build_candidates();
    if (index < 0) return nullptr;
    if (aux_active && !aux.empty()) {
        if (static_cast<std::size_t>(index) >= aux_view.size()) return nullptr;
        return &candidates[aux_view[index]];
    }
    if (static_cast<std::size_t>(index) >= candidates.size()) return nullptr;
    return &candidates[static_cast<std::size_t>(index)];
}

// The way to get a candidate whose syllables and encode can be relied on, as listed may return a
// word not yet filled.
const EngineCandidate* ZYEngineMgr::Impl::candidate(int index) {
    EngineCandidate* c = listed(index);
    if (c) fill_word(*c);
    return c;
}

void ZYEngineMgr::Impl::fill_word(EngineCandidate& c) const {
    if (c.unfilled_word == EngineCandidate::kFilled) return;
    // The index refers to start_words and the offsets to raw, so both must be those the list was
    // built from. The mark is then set to kFilled, so a second call does nothing.
    const Pinyin::Match& m = start_words[c.unfilled_word];
    c.unfilled_word = EngineCandidate::kFilled;
    c.syllables.reserve(m.length);
    c.pieces.reserve(m.length);
    std::uint8_t s = m.start;
    for (std::size_t k = 0; k < m.length; ++k) {
        c.syllables.push_back(m.syllables[k].id);
        const std::uint8_t e = m.syllables[k].end;
        while (s < e && raw[s] == '\'') ++s;
        c.pieces.emplace_back(s, e);
        s = e;
    }
    c.encode = spell(raw, c.pieces);
}

// Builds the composition line: texts already chosen, then the pinyin the candidate covers, then
// the input left over. On request it also reports the three ranges and the caret, counted in
// UTF-16 units.
std::string ZYEngineMgr::Impl::comp_string(const EngineCandidate& c, int* caret_out,
                                           _ZY_COMP_RANGE* range) {
    const std::string fixed = shown(pieces_text());
    std::string covered, after;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> shown;  // raw pieces in display order
    if (!c.pieces.empty() && c.kind != EngineCandidate::Kind::kShape) {
        covered = spell(raw, c.pieces);
        // Shows full pinyin in place of the double keys. Equal counts are required, because a
        // sentence with leftover letters has no syllables to spell.
        if (keyboard == ZY_KEYBOARD_SHUANGPIN && option.shuangpin_show_quanpin &&
            c.syllables.size() == c.pieces.size())
            covered = UserDict::pinyin_code(c.syllables);
        shown = c.pieces;
        if (c.end < raw.size() && converter) {
            auto rest = converter->pieces_from(c.end);
            after = spell(raw, rest);
            shown.insert(shown.end(), rest.begin(), rest.end());
        }
    } else {
        covered = raw.substr(0, std::min(c.end, raw.size()));
        if (c.end < raw.size()) after = raw.substr(c.end);
        shown = {{0, static_cast<std::uint8_t>(raw.size())}};
    }
    // Double pinyin shows the keys left over as typed, so that they end the raw input.
    if (keyboard == ZY_KEYBOARD_SHUANGPIN && c.end < raw.size()) after = raw.substr(c.end);
    std::string text = fixed + covered;
    // The leftover part is set off by an apostrophe, except in double pinyin: "nihao" with a
    // candidate for "ni" shows as "ni'hao".
    if (!after.empty()) text += (keyboard == ZY_KEYBOARD_SHUANGPIN ? "" : "'") + after;
    const std::size_t fixed16 = utf16_length(fixed);
    const std::size_t covered16 = covered.size();
    const std::size_t text16 = utf16_length(text);
    if (range) {
        *range = {};
        range->fixed_start = 0;
        // The range fields are single bytes, so long values stop at 255 and do not wrap.
        range->fixed_length = static_cast<std::uint8_t>(std::min<std::size_t>(fixed16, 255));
        range->covered_start = range->fixed_length;
        range->covered_length = static_cast<std::uint8_t>(std::min<std::size_t>(covered16, 255));
        if (!after.empty()) {
            // Counted back from the end, which leaves the joining apostrophe outside both ranges:
            // in "ni'hao" the covered part is 0 to 2 and the rest starts at 3.
            range->after_start =
                static_cast<std::uint8_t>(std::min<std::size_t>(text16 - after.size(), 255));
            range->after_length =
                static_cast<std::uint8_t>(std::min<std::size_t>(after.size(), 255));
        }
    }
    if (caret_out) {
        // Walk the shown pinyin against the raw input up to the caret.
        std::size_t shown_pos = 0, raw_pos = 0;
        const std::string body = text.substr(fixed.size());
        // Advances both texts together and steps over apostrophes that stand in just one of them.
        // With raw "nihao", caret 3 and "ni'hao" shown, the walk passes n, i, the apostrophe and
        // h, and ends at 4.
        while (raw_pos < static_cast<std::size_t>(caret) && shown_pos < body.size()) {
            if (body[shown_pos] == raw[raw_pos]) {
                ++raw_pos;
                ++shown_pos;
            } else if (body[shown_pos] == '\'') {
                ++shown_pos;
            } else if (raw[raw_pos] == '\'') {
                ++raw_pos;
            } else {
                break;
            }
        }
        *caret_out = static_cast<int>(fixed16 + shown_pos);
    }
    return text;
}

void ZYEngineMgr::Impl::learn_commit(const EngineCandidate& c) {
    const bool adjust = option.adjust_frequency != 0;
    const bool new_phrases = option.save_new_phrase != 0;
    switch (c.kind) {
        case EngineCandidate::Kind::kWord:
        case EngineCandidate::Kind::kSentence:
        case EngineCandidate::Kind::kName: {
            // Bare letters and sentences that contain them have no syllables or no Chinese flag,
            // so they are not learned.
            if (c.syllables.empty() || !(c.info & (ZY_CAND_CHINESE | ZY_CAND_NAME))) return;
            // A sentence or name counts as new and falls under the option for new phrases. A word
            // exists already, so learning it falls under the frequency option.
            const bool is_new = c.kind != EngineCandidate::Kind::kWord && !c.system_word;
            if ((is_new && new_phrases) || (!is_new && adjust)) learned.learn(c.text, c.syllables);
            break;
        }
        case EngineCandidate::Kind::kShape: {
            if (!adjust && !option.wubi_adjust_frequency) return;
            if (keyboard == ZY_KEYBOARD_SHAPE) {
                // Learned under the code that was typed, so that code brings it back first.
                learn_wubi(c.text, c.encode);
            } else {
                // At most the first four strokes are stored, which is why build_stroke_candidates
                // compares prefixes and then asks the table for the full code.
                auto strokes = UserDict::parse_stroke_code(c.shape_code.substr(0, 4));
                if (!strokes) return;
                learn_stroke(c.text, *strokes);
            }
            break;
        }
        // The other kinds, such as raw text, phrases, cloud entries and continuations, leave the
        // dictionaries as they are.
        default:
            break;
    }
}

void ZYEngineMgr::Impl::learn_wubi(const std::string& text, const std::string& code) {
    // Text and code together identify an entry, so one text learned under two codes has two
    // entries. Learning again renews the tick and thereby moves the entry to the front.
    auto it = std::find_if(wubi_user.begin(), wubi_user.end(),
                           [&](const auto& e) { return e.phrase == text && e.code == code; });
    if (it == wubi_user.end())
        wubi_user.push_back({text, code, ++shape_tick});
    else
        it->frequency = ++shape_tick;
    plain_dirty = true;
    // When a change list is attached, the step is recorded there too, so that replay_shape_changes
    // can repeat it.
    if (shape_changes) shape_changes->push_back({true, false, text, code, {}});
}

void ZYEngineMgr::Impl::learn_stroke(const std::string& text,
                                     const std::vector<std::uint8_t>& strokes) {
    auto it = std::find_if(stroke_user.begin(), stroke_user.end(),
                           [&](const auto& e) { return e.text == text && e.strokes == strokes; });
    if (it == stroke_user.end())
        stroke_user.push_back({text, strokes, ++shape_tick});
    else
        it->frequency = ++shape_tick;
    plain_dirty = true;
    if (shape_changes) shape_changes->push_back({false, false, text, {}, strokes});
}

// Removes the text under whatever code or strokes it was learned, whereas learning touches just
// one pair.
void ZYEngineMgr::Impl::forget_shape(bool wubi, const std::string& text) {
    if (wubi)
        std::erase_if(wubi_user, [&](const auto& e) { return e.phrase == text; });
    else
        std::erase_if(stroke_user, [&](const auto& e) { return e.text == text; });
    plain_dirty = true;
    if (shape_changes) shape_changes->push_back({wubi, true, text, {}, {}});
}

void ZYEngineMgr::Impl::replay_shape_changes(const std::vector<ShapeChange>& changes,
                                             bool wubi_lists, bool stroke_lists) {
    // The changes are repeated in their old order and get fresh ticks, so the latest stays first.
    // The functions called append to shape_changes when it is set, so changes must not be that
    // same list, or the loop would run over a vector that grows.
    for (const ShapeChange& change : changes) {
        if (!(change.wubi ? wubi_lists : stroke_lists)) continue;
        if (change.forget)
            forget_shape(change.wubi, change.text);
        else if (change.wubi)
            learn_wubi(change.text, change.code);
        else
            learn_stroke(change.text, change.strokes);
    }
}

void ZYEngineMgr::Impl::note_learning() {
    // Saved now and then, so that a crash loses little; the save is a few hundred
    // kilobytes written once per so many commits.
    if (++learned_since_save >= kCommitsPerSave) {
        learned_since_save = 0;
        (void)save_user_dictionaries();
    }
}

// Takes a candidate and returns false only for the cloud placeholder. A word or shape that covers
// part of the input becomes a piece, and the rest stays in raw for the next choice; otherwise
// everything is joined into commit and the input is cleared. The candidate should come from
// candidate(), because learning needs its syllables filled.
bool ZYEngineMgr::Impl::select(const EngineCandidate& chosen) {
    if (chosen.kind == EngineCandidate::Kind::kCloud && chosen.text.empty()) return false;
    const EngineCandidate c = chosen;  // the list is rebuilt below
    note_learning();
    // Steps over separators, so that "xi'" with a word ending at 2 counts as finished and a
    // remaining input does not begin with an apostrophe.
    std::size_t rest = c.end;
    while (rest < raw.size() && raw[rest] == '\'') ++rest;
    if (rest < raw.size() &&
        (c.kind == EngineCandidate::Kind::kWord || c.kind == EngineCandidate::Kind::kShape)) {
        // Part of the input: keep the rest for the next choice.
        pieces.push_back(
            {c.text, c.syllables, raw.substr(0, c.end), c.kind == EngineCandidate::Kind::kWord});
        learn_commit(c);
        // For "nihao" and a word ending at 2, the piece stores "ni", raw becomes "hao" and the
        // caret goes to 3. The empty commit shows that no text is ready yet.
        raw.erase(0, rest);
        caret = static_cast<int>(raw.size());
        commit.clear();
        invalidate();
        return true;
    }
    learn_commit(c);
    // A phrase made of several partial selections is learned as one word.
    if (!pieces.empty() && !c.syllables.empty() && (c.info & ZY_CAND_CHINESE) &&
        option.save_new_phrase) {
        // One piece chosen from a shape table is enough to stop this, as such pieces are not
        // marked learnable and carry no syllables.
        bool all =
            std::all_of(pieces.begin(), pieces.end(), [](const auto& p) { return p.learnable; });
        std::vector<Pinyin::SyllableId> ids;
        std::string text;
        for (const auto& p : pieces) {
            ids.insert(ids.end(), p.syllables.begin(), p.syllables.end());
            text += p.text;
        }
        ids.insert(ids.end(), c.syllables.begin(), c.syllables.end());
        text += c.text;
        // The joined phrase is learned in addition to its parts, and only up to the syllable limit
        // of a word.
        if (all && ids.size() <= Pinyin::kMaxWordSyllables) learned.learn(text, ids);
    }
    // Has to come before the pieces are cleared, since their texts form the front of the commit.
    commit = pieces_text() + c.text;
    set_context(context + commit);
    pieces.clear();
    raw.clear();
    caret = 0;
    cloud.clear();
    invalidate();
    return true;
}

void ZYEngineMgr::Impl::set_context(std::string_view text) {
    constexpr std::size_t kKeep = 64;
    if (text.size() > kKeep) {
        std::size_t from = text.size() - kKeep;
        // Moves on to the start of a character, so the context does not open in the middle of one.
        // For 22 characters of three bytes, 66 in all, from starts at 2, moves to 3, and 21
        // characters remain.
        while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80)
            ++from;
        text.remove_prefix(from);
    }
    context.assign(text);
}

void ZYEngineMgr::Impl::order_by_context() {
    // With pieces already chosen, the text before the caret is the last piece and no longer
    // context, so the order is left alone.
    if (!option.adjust_context || context.empty() || !pieces.empty() || !common) return;
    std::u16string before = Tesselink::Storage::decode_utf8_lossy(context, false);
    if (before.empty()) return;
    const std::string last = Tesselink::Storage::encode_utf8(before.substr(before.size() - 1));
    // The set of all texts of the common lexicon is built once, on first need, and used for the
    // test when there is no model.
    if (word_texts.empty()) {
        const auto& lex = common->lexicon();
        word_texts.reserve(lex.word_count());
        for (std::uint32_t i = 0; i < lex.word_count(); ++i)
            word_texts.insert(lex.text(lex.word(i)));
    }
    // A candidate that makes a word with the character before the caret goes to
    // the front of the candidates covering as much input.
    auto joins = [&](const EngineCandidate& c) {
        if (c.kind != EngineCandidate::Kind::kWord && c.kind != EngineCandidate::Kind::kSentence)
            return false;
        std::u16string t = Tesselink::Storage::decode_utf8_lossy(c.text, false);
        if (t.empty()) return false;
        const std::string whole = last + c.text;
        // Two joins are tried: the last character with the whole candidate, and with its first
        // character. After 中, the candidate 国家 is tested as 中国家 and as 中国.
        const std::string first = last + Tesselink::Storage::encode_utf8(t.substr(0, 1));
        if (model) {
            // The larger lexicon holds rare words that join almost anything
            // ("界" and "石阶" make 界石); only a common word counts.
            auto common_word = [&](const std::string& text) {
                const std::uint32_t id = model->model().find(text);
                return id != Model::kNoWord && model->model().unigram_cost(id) < kJoinMaxCost;
            };
            return common_word(whole) || common_word(first);
        }
        return word_texts.count(whole) > 0 || word_texts.count(first) > 0;
    };
    // Works on runs of neighbours that cover the same length, so a short word cannot pass a longer
    // one because of the context. The stable partition keeps the former order among those that
    // join and among those that do not.
    for (auto group = candidates.begin(); group != candidates.end();) {
        auto end = std::find_if(group, candidates.end(),
                                [&](const auto& c) { return c.end != group->end; });
        std::stable_partition(group, end, joins);
        group = end;
    }
}

// Drops the input, the chosen pieces and the aux filter. context is kept, so the next input can
// still be ordered by the text before it.
void ZYEngineMgr::Impl::clear_input() {
    raw.clear();
    caret = 0;
    pieces.clear();
    aux_active = false;
    aux.clear();
    invalidate();
}

}  // namespace ZY_W
