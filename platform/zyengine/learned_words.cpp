#include "platform/zyengine/learned_words.h"

#include <algorithm>

#include "platform/zyengine/dict_file.h"

namespace ZY_W::Pinyin {

namespace {

constexpr std::size_t kMaxRecentRows = 4096;

// The hash of a word's index key, from its parts, without building the key.
std::size_t row_hash(std::string_view text, std::span<const SyllableId> syllables) {
    const std::size_t a = std::hash<std::string_view>{}(text);
    const std::size_t b = std::hash<std::string_view>{}(std::string_view(
        reinterpret_cast<const char*>(syllables.data()), syllables.size() * sizeof(SyllableId)));
    return a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
}

LearnedChange noted(LearnedChange::Kind kind, const std::string& text,
                    const std::vector<SyllableId>& syllables) {
    LearnedChange change;
    change.kind = kind;
    change.text = text;
    change.syllables = syllables;
    return change;
}

}  // namespace

bool LearnedWords::row_is(const Row& row, std::string_view text,
                          std::span<const SyllableId> syllables) const {
    const auto own = syllables_of(row);
    return text_of(row) == text &&
           std::equal(own.begin(), own.end(), syllables.begin(), syllables.end());
}

void LearnedWords::append_row(std::string_view text, std::span<const SyllableId> syllables,
                              std::uint32_t frequency) {
    Row row;
    row.text_offset = static_cast<std::uint32_t>(texts_.size());
    row.syllable_offset = static_cast<std::uint32_t>(syllables_.size());
    row.frequency = frequency;
    row.text_length = static_cast<std::uint16_t>(text.size());
    row.syllable_count = static_cast<std::uint8_t>(syllables.size());
    texts_.append(text);
    syllables_.insert(syllables_.end(), syllables.begin(), syllables.end());
    rows_.push_back(row);
}

template <typename Drop>
void LearnedWords::erase_rows(Drop drop) {
    std::vector<Row> rows;
    std::string texts;
    std::vector<SyllableId> syllables;
    rows.reserve(rows_.size());
    texts.reserve(texts_.size());
    syllables.reserve(syllables_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (drop(i)) continue;
        Row row = rows_[i];
        const std::string_view text = text_of(row);
        const auto ids = syllables_of(row);
        row.text_offset = static_cast<std::uint32_t>(texts.size());
        row.syllable_offset = static_cast<std::uint32_t>(syllables.size());
        texts.append(text);
        syllables.insert(syllables.end(), ids.begin(), ids.end());
        rows.push_back(row);
    }
    rows_ = std::move(rows);
    texts_ = std::move(texts);
    syllables_ = std::move(syllables);
}

std::vector<UserDict::PinyinEntry> LearnedWords::entries() const {
    std::vector<UserDict::PinyinEntry> out;
    out.reserve(rows_.size());
    for (const Row& row : rows_) {
        const auto ids = syllables_of(row);
        out.push_back({std::string(text_of(row)), {ids.begin(), ids.end()}, row.frequency});
    }
    return out;
}

bool LearnedWords::load(const std::string& path) {
    auto mapped = Dict::MappedFile::open(path);
    if (!mapped) {
        rows_.clear();
        texts_.clear();
        syllables_.clear();
        blocked_entries_.clear();
        since_mark_.reset();
        tick_ = 0;
        rebuild_index();
        return true;
    }
    auto image = UserDict::read_pinyin_dictionary(mapped->data(), mapped->size());
    if (!image) return false;
    mapped.reset();
    std::size_t text_bytes = 0;
    std::size_t syllable_count = 0;
    for (const auto& e : image->entries) {
        text_bytes += e.text.size();
        syllable_count += e.syllables.size();
    }
    rows_.clear();
    texts_.clear();
    syllables_.clear();
    rows_.reserve(image->entries.size());
    texts_.reserve(text_bytes);
    syllables_.reserve(syllable_count);
    tick_ = 0;
    for (auto& e : image->entries) {
        // Rows a learn could not make are not held (the reader gives none).
        if (e.text.size() > 0xFFFF || e.syllables.size() > 0xFF) continue;
        append_row(e.text, e.syllables, e.frequency);
        tick_ = std::max(tick_, e.frequency);
        std::string().swap(e.text);
        std::vector<SyllableId>().swap(e.syllables);
    }
    std::vector<UserDict::PinyinEntry>().swap(image->entries);
    blocked_entries_ = std::move(image->blocked);
    since_mark_.reset();
    rebuild_index();
    unsaved_ = false;
    return true;
}

Tesselink::Storage::PublishResult LearnedWords::save(const std::string& path) const {
    const auto result =
        Dict::publish_file(path, UserDict::write_pinyin_dictionary(entries(), blocked_entries_));
    // A failed save keeps the words marked unsaved, so the next save point
    // writes them again.
    if (result.ok()) unsaved_ = false;
    return result;
}

void LearnedWords::rebuild_index() {
    std::size_t slots = 16;
    while (slots < 2 * rows_.size() + 2) slots *= 2;
    index_.assign(slots, 0);
    indexed_ = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) index_row(i);
    blocked_keys_.clear();
    for (const auto& e : blocked_entries_) blocked_keys_.insert(blocked_key(e.text, e.syllables));
    lexicon_stale_ = true;
    ++revision_;
}

void LearnedWords::index_row(std::size_t row) {
    if (2 * (indexed_ + 1) > index_.size()) {
        // Grown and filled again from every row, this one among them.
        std::vector<std::uint32_t>().swap(index_);
        std::size_t slots = 16;
        while (slots < 4 * rows_.size() + 2) slots *= 2;
        index_.assign(slots, 0);
        indexed_ = 0;
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (i != row) index_row(i);
    }
    const std::size_t mask = index_.size() - 1;
    std::size_t at = row_hash(text_of(rows_[row]), syllables_of(rows_[row])) & mask;
    while (index_[at] != 0) at = (at + 1) & mask;
    index_[at] = static_cast<std::uint32_t>(row + 1);
    ++indexed_;
}

std::optional<std::size_t> LearnedWords::find_row(const std::string& text,
                                                  const std::vector<SyllableId>& syllables) const {
    std::optional<std::size_t> found;
    if (index_.empty()) return found;
    const std::size_t mask = index_.size() - 1;
    for (std::size_t at = row_hash(text, syllables) & mask; index_[at] != 0; at = (at + 1) & mask) {
        const std::size_t row = index_[at] - 1;
        if ((!found || row > *found) && row_is(rows_[row], text, syllables)) found = row;
    }
    return found;
}

bool LearnedWords::learn(const std::string& text, const std::vector<SyllableId>& syllables) {
    UserDict::PinyinEntry entry{text, syllables, 0};
    if (!UserDict::pinyin_storable(entry)) return false;
    const std::string key = blocked_key(text, syllables);
    Undo undo;
    undo.entry = entry;
    // Ticks only grow; at the top of the range every entry is renumbered in order.
    if (tick_ == 0xFFFFFFFE) {
        std::vector<std::size_t> order(rows_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](auto a, auto b) { return rows_[a].frequency < rows_[b].frequency; });
        tick_ = 0;
        for (auto i : order) rows_[i].frequency = ++tick_;
        lexicon_stale_ = true;
    }
    if (blocked_keys_.count(key)) {
        undo.was_blocked = true;
        blocked_entries_.erase(
            std::remove_if(blocked_entries_.begin(), blocked_entries_.end(),
                           [&](const auto& e) { return blocked_key(e.text, e.syllables) == key; }),
            blocked_entries_.end());
    }
    if (const auto row = find_row(text, syllables)) {
        undo.previous = rows_[*row].frequency;
        rows_[*row].frequency = undo.given = ++tick_;
        if (undo.was_blocked) {
            rebuild_index();
        } else if (!lexicon_stale_) {
            // A word in the larger lexicon takes its new weight there; one learned new
            // since is in the small one, which is built again.
            if (std::find(recent_rows_.begin(), recent_rows_.end(), *row) != recent_rows_.end())
                recent_stale_ = true;
            else if (!store_ || !store_->set_weight(syllables, text, tick_))
                lexicon_stale_ = true;
        }
    } else {
        undo.given = ++tick_;
        append_row(text, syllables, tick_);
        if (undo.was_blocked) {
            rebuild_index();
        } else {
            // One new key: the rest of the index stands.
            index_row(rows_.size() - 1);
            recent_rows_.push_back(rows_.size() - 1);
            recent_stale_ = true;
            // The small lexicon is built again on every new word: past a few thousand
            // words it joins the larger one.
            if (recent_rows_.size() > kMaxRecentRows) lexicon_stale_ = true;
        }
    }
    ++revision_;
    unsaved_ = true;
    if (since_mark_) since_mark_->push_back(noted(LearnedChange::Kind::learn, text, syllables));
    undo.since_mark = since_mark_.has_value();
    undo_ = std::move(undo);
    return true;
}

void LearnedWords::mark_changes() {
    since_mark_.emplace();
    if (undo_) undo_->since_mark = false;
}

void LearnedWords::replay(const std::vector<LearnedChange>& changes) {
    for (const LearnedChange& change : changes) {
        switch (change.kind) {
            case LearnedChange::Kind::learn:
                (void)learn(change.text, change.syllables);
                break;
            case LearnedChange::Kind::forget:
                forget(change.text, change.syllables, change.system_word);
                break;
            case LearnedChange::Kind::undo:
                (void)undo_last();
                break;
            case LearnedChange::Kind::undo_older_learn:
                undo_older_learn(change);
                break;
        }
    }
}

void LearnedWords::undo_older_learn(const LearnedChange& change) {
    // The row as that learn left it is taken back; a row the newer set gave another
    // frequency (an entry brought in with the set) stays as the set has it.
    if (const auto row = find_row(change.text, change.syllables);
        row && rows_[*row].frequency == change.given) {
        if (change.previous)
            rows_[*row].frequency = *change.previous;
        else
            erase_rows([&](std::size_t i) { return i == *row; });
    }
    if (change.was_blocked && !blocked_keys_.count(blocked_key(change.text, change.syllables)))
        blocked_entries_.push_back({change.text, change.syllables, 0});
    undo_.reset();
    if (since_mark_) since_mark_->push_back(change);
    rebuild_index();
    unsaved_ = true;
}

void LearnedWords::forget(const std::string& text, const std::vector<SyllableId>& syllables,
                          bool system_word) {
    const std::string key = blocked_key(text, syllables);
    erase_rows([&](std::size_t i) { return row_is(rows_[i], text, syllables); });
    if (system_word && !blocked_keys_.count(key)) blocked_entries_.push_back({text, syllables, 1});
    undo_.reset();
    if (since_mark_) {
        since_mark_->push_back(noted(LearnedChange::Kind::forget, text, syllables));
        since_mark_->back().system_word = system_word;
    }
    rebuild_index();
    unsaved_ = true;
}

bool LearnedWords::undo_last() {
    if (!undo_) return false;
    if (const auto row = find_row(undo_->entry.text, undo_->entry.syllables)) {
        if (undo_->previous)
            rows_[*row].frequency = *undo_->previous;
        else
            erase_rows([&](std::size_t i) { return i == *row; });
    }
    if (undo_->was_blocked) blocked_entries_.push_back(undo_->entry);
    if (since_mark_) {
        LearnedChange change =
            noted(LearnedChange::Kind::undo, undo_->entry.text, undo_->entry.syllables);
        if (!undo_->since_mark) {
            change.kind = LearnedChange::Kind::undo_older_learn;
            change.given = undo_->given;
            change.previous = undo_->previous;
            change.was_blocked = undo_->was_blocked;
        }
        since_mark_->push_back(std::move(change));
    }
    undo_.reset();
    rebuild_index();
    unsaved_ = true;
    return true;
}

LearnedWords::Lexicons LearnedWords::lexicons() {
    if (lexicon_stale_) {
        std::vector<LexiconEntryView> list;
        list.reserve(rows_.size());
        for (const Row& row : rows_)
            list.push_back({syllables_of(row), text_of(row), row.frequency});
        store_ = std::make_unique<LexiconStore>(std::move(list));
        lexicon_ = store_->view();
        lexicon_stale_ = false;
        recent_rows_.clear();
        recent_stale_ = true;
    }
    if (recent_stale_) {
        std::vector<LexiconEntryView> list;
        list.reserve(recent_rows_.size());
        for (const std::size_t index : recent_rows_) {
            const Row& row = rows_[index];
            list.push_back({syllables_of(row), text_of(row), row.frequency});
        }
        recent_store_ = std::make_unique<LexiconStore>(std::move(list));
        recent_ = recent_store_->view();
        recent_stale_ = false;
    }
    return {&lexicon_, &recent_};
}

}  // namespace ZY_W::Pinyin
