#include "platform/zyengine/learned_words.h"

#include <algorithm>

#include "platform/zyengine/dict_file.h"

namespace ZY_W::Pinyin {

namespace {

constexpr std::size_t kMaxRecentRows = 4096;

// The hash of a word's index key, from its parts, without building the key.
std::size_t row_hash(std::string_view text, const std::vector<SyllableId>& syllables) {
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

bool LearnedWords::load(const std::string& path) {
    auto mapped = Dict::MappedFile::open(path);
    if (!mapped) {
        entries_.clear();
        blocked_entries_.clear();
        since_mark_.reset();
        tick_ = 0;
        rebuild_index();
        return true;
    }
    auto image = UserDict::read_pinyin_dictionary(mapped->data(), mapped->size());
    if (!image) return false;
    entries_ = std::move(image->entries);
    blocked_entries_ = std::move(image->blocked);
    since_mark_.reset();
    tick_ = 0;
    for (const auto& e : entries_) tick_ = std::max(tick_, e.frequency);
    rebuild_index();
    unsaved_ = false;
    return true;
}

Tesselink::Storage::PublishResult LearnedWords::save(const std::string& path) const {
    const auto result =
        Dict::publish_file(path, UserDict::write_pinyin_dictionary(entries_, blocked_entries_));
    // A failed save keeps the words marked unsaved, so the next save point
    // writes them again.
    if (result.ok()) unsaved_ = false;
    return result;
}

void LearnedWords::rebuild_index() {
    std::size_t slots = 16;
    while (slots < 2 * entries_.size() + 2) slots *= 2;
    index_.assign(slots, 0);
    indexed_ = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) index_row(i);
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
        while (slots < 4 * entries_.size() + 2) slots *= 2;
        index_.assign(slots, 0);
        indexed_ = 0;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (i != row) index_row(i);
    }
    const std::size_t mask = index_.size() - 1;
    std::size_t at = row_hash(entries_[row].text, entries_[row].syllables) & mask;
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
        const auto& e = entries_[row];
        if ((!found || row > *found) && e.text == text && e.syllables == syllables) found = row;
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
        std::vector<std::size_t> order(entries_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](auto a, auto b) { return entries_[a].frequency < entries_[b].frequency; });
        tick_ = 0;
        for (auto i : order) entries_[i].frequency = ++tick_;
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
        undo.previous = entries_[*row].frequency;
        entries_[*row].frequency = undo.given = ++tick_;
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
        entry.frequency = undo.given = ++tick_;
        entries_.push_back(entry);
        if (undo.was_blocked) {
            rebuild_index();
        } else {
            // One new key: the rest of the index stands.
            index_row(entries_.size() - 1);
            recent_rows_.push_back(entries_.size() - 1);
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
        row && entries_[*row].frequency == change.given) {
        if (change.previous)
            entries_[*row].frequency = *change.previous;
        else
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*row));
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
    entries_.erase(
        std::remove_if(entries_.begin(), entries_.end(),
                       [&](const auto& e) { return blocked_key(e.text, e.syllables) == key; }),
        entries_.end());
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
            entries_[*row].frequency = *undo_->previous;
        else
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*row));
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
        std::vector<LexiconEntry> list;
        list.reserve(entries_.size());
        for (const auto& e : entries_) list.push_back({e.syllables, e.text, e.frequency});
        store_ = std::make_unique<LexiconStore>(std::move(list));
        lexicon_ = store_->view();
        lexicon_stale_ = false;
        recent_rows_.clear();
        recent_stale_ = true;
    }
    if (recent_stale_) {
        std::vector<LexiconEntry> list;
        list.reserve(recent_rows_.size());
        for (const std::size_t row : recent_rows_) {
            const auto& e = entries_[row];
            list.push_back({e.syllables, e.text, e.frequency});
        }
        recent_store_ = std::make_unique<LexiconStore>(std::move(list));
        recent_ = recent_store_->view();
        recent_stale_ = false;
    }
    return {&lexicon_, &recent_};
}

}  // namespace ZY_W::Pinyin
