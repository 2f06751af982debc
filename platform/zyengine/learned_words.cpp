/*
 * Holds learned words in chunks of rows, finds them through an open-addressed hash index, and
 * hands them out as two lexicons, a file image and a journal of changes. Learning, forgetting and
 * undoing change the rows, the blocked list and the stale flags together; lexicons() later
 * rebuilds only what those flags call for. A row keeps its number until the next load, because the
 * index, the recent list and the chunk arithmetic all use it, so a removed row is only marked
 * gone. Images share the chunks, and a shared chunk is copied before its next change.
 */
#include "platform/zyengine/learned_words.h"

#include <algorithm>

#include "platform/zyengine/dict_file.h"

namespace ZY_W::Pinyin {

namespace {

// The 4097th row in the recent list makes the next lexicons() call build the larger lexicon from
// all live rows and empty the list.
constexpr std::size_t kMaxRecentRows = 4096;

// The hash of a word's index key, from its parts, without building the key.
std::size_t row_hash(std::string_view text, std::span<const SyllableId> syllables) {
    const std::size_t a = std::hash<std::string_view>{}(text);
    const std::size_t b = std::hash<std::string_view>{}(std::string_view(
        reinterpret_cast<const char*>(syllables.data()), syllables.size() * sizeof(SyllableId)));
    return a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
}

// Fills only what every kind of change has; callers add system_word, or the values an older undo
// needs, afterwards.
LearnedChange noted(LearnedChange::Kind kind, const std::string& text,
                    const std::vector<SyllableId>& syllables) {
    LearnedChange change;
    change.kind = kind;
    change.text = text;
    change.syllables = syllables;
    return change;
}

std::vector<SyllableId> owned(std::span<const SyllableId> ids) {
    return {ids.begin(), ids.end()};
}

}  // namespace

// Settles what a hash match leaves open. The four-iterator std::equal compares lengths too, so a
// word whose syllables are only a prefix of the other's does not match.
bool LearnedWords::row_is(std::size_t index, std::string_view text,
                          std::span<const SyllableId> syllables) const {
    const auto own = syllables_of(index);
    return text_of(index) == text &&
           std::equal(own.begin(), own.end(), syllables.begin(), syllables.end());
}

// Copy on write: changes to existing rows and appends by append_row must come through here, or an
// image taken earlier would change with them.
LearnedChunk& LearnedWords::own_chunk(std::size_t chunk) {
    if (chunk_shared_[chunk]) {
        // An image still reads the old one; the copy is this set's alone.
        chunks_[chunk] = std::make_shared<LearnedChunk>(*chunks_[chunk]);
        // A copied vector need not keep spare capacity, so room for a full chunk is reserved
        // again.
        chunks_[chunk]->rows.reserve(kLearnedChunkRows);
        chunk_shared_[chunk] = false;
    }
    return *chunks_[chunk];
}

LearnedRow& LearnedWords::changed_row(std::size_t index) {
    return own_chunk(index / kLearnedChunkRows).rows[index % kLearnedChunkRows];
}

// Opens a new chunk whenever row_count_ is a multiple of kLearnedChunkRows, which relies on every
// earlier chunk being full. The caller must have checked that the lengths fit the narrowed fields,
// and must index the new row itself.
void LearnedWords::append_row(std::string_view text, std::span<const SyllableId> syllables,
                              std::uint32_t frequency) {
    if (row_count_ % kLearnedChunkRows == 0) {
        auto chunk = std::make_shared<LearnedChunk>();
        chunk->rows.reserve(kLearnedChunkRows);
        chunks_.push_back(std::move(chunk));
        chunk_shared_.push_back(false);
    }
    LearnedChunk& chunk = own_chunk(chunks_.size() - 1);
    LearnedRow row;
    // Offsets count from the start of this chunk's own arenas, so they stay right when the arenas
    // grow or the chunk is copied.
    row.text_offset = static_cast<std::uint32_t>(chunk.texts.size());
    row.syllable_offset = static_cast<std::uint32_t>(chunk.syllables.size());
    row.frequency = frequency;
    row.text_length = static_cast<std::uint16_t>(text.size());
    row.syllable_count = static_cast<std::uint8_t>(syllables.size());
    chunk.texts.append(text);
    chunk.syllables.insert(chunk.syllables.end(), syllables.begin(), syllables.end());
    chunk.rows.push_back(row);
    ++row_count_;
}

std::vector<UserDict::PinyinEntry> LearnedWords::entries() const {
    std::vector<UserDict::PinyinEntry> out;
    out.reserve(row_count_);
    for (std::size_t i = 0; i < row_count_; ++i) {
        if (row(i).gone) continue;
        out.push_back({std::string(text_of(i)), owned(syllables_of(i)), row(i).frequency});
    }
    return out;
}

// Replaces the whole set. A file that cannot be mapped gives an empty set and true; one that maps
// but cannot be read gives false before anything held here has changed.
bool LearnedWords::load(const std::string& path) {
    auto mapped = Dict::MappedFile::open(path);
    std::optional<UserDict::PinyinImage> image;
    if (mapped) {
        image = UserDict::read_pinyin_dictionary(mapped->data(), mapped->size());
        if (!image) return false;
        // The entries own their strings and vectors, so the mapping can go before the chunks are
        // built.
        mapped.reset();
    } else {
        image.emplace();
    }
    chunks_.clear();
    chunk_shared_.clear();
    row_count_ = 0;
    tick_ = 0;
    auto& entries = image->entries;
    for (std::size_t first = 0; first < entries.size();) {
        // Rows a learn could not make are not held (the reader gives none).
        const auto held = [](const UserDict::PinyinEntry& e) {
            return e.text.size() <= 0xFFFF && e.syllables.size() <= 0xFF;
        };
        // Each chunk's arenas take exactly their rows' room.
        std::size_t last = first, rows = 0, text_bytes = 0, syllable_count = 0;
        // Skipped entries move last on without using up a row. So each chunk but the final one
        // ends up full, as the division by kLearnedChunkRows in changed_row needs.
        for (; last < entries.size() && rows < kLearnedChunkRows; ++last) {
            if (!held(entries[last])) continue;
            ++rows;
            text_bytes += entries[last].text.size();
            syllable_count += entries[last].syllables.size();
        }
        auto chunk = std::make_shared<LearnedChunk>();
        chunk->rows.reserve(kLearnedChunkRows);
        chunk->texts.reserve(text_bytes);
        chunk->syllables.reserve(syllable_count);
        chunks_.push_back(std::move(chunk));
        chunk_shared_.push_back(false);
        for (; first < last; ++first) {
            auto& e = entries[first];
            if (held(e)) {
                // Appended into the chunk made above: it has room for every row counted.
                LearnedChunk& into = *chunks_.back();
                LearnedRow row;
                row.text_offset = static_cast<std::uint32_t>(into.texts.size());
                row.syllable_offset = static_cast<std::uint32_t>(into.syllables.size());
                row.frequency = e.frequency;
                row.text_length = static_cast<std::uint16_t>(e.text.size());
                row.syllable_count = static_cast<std::uint8_t>(e.syllables.size());
                into.texts.append(e.text);
                into.syllables.insert(into.syllables.end(), e.syllables.begin(), e.syllables.end());
                into.rows.push_back(row);
                ++row_count_;
                // The clock resumes at the highest frequency loaded, so the next learned word
                // ranks above every loaded one.
                tick_ = std::max(tick_, e.frequency);
            }
            // Each entry's memory is released once copied, so the set is not held twice over while
            // loading.
            std::string().swap(e.text);
            std::vector<SyllableId>().swap(e.syllables);
        }
        // Happens when only skipped entries were left. Keeping the empty chunk would make
        // append_row, at a full row count, add another behind it, and row numbers would then point
        // one chunk too low.
        if (chunks_.back()->rows.empty()) {
            chunks_.pop_back();
            chunk_shared_.pop_back();
        }
    }
    std::vector<UserDict::PinyinEntry>().swap(entries);
    blocked_entries_ = std::move(image->blocked);
    since_mark_.reset();
    rebuild_index();
    unsaved_ = false;
    return true;
}

// Copies only the chunk pointers and the blocked list. Marking every chunk shared is what keeps
// the image fixed, since own_chunk then copies before writing. The set counts as saved from here
// on, so a caller whose write fails has to mark it unsaved again, as save() does.
std::shared_ptr<const LearnedImage> LearnedWords::image() {
    auto out = std::make_shared<LearnedImage>();
    out->chunks_.assign(chunks_.begin(), chunks_.end());
    out->blocked_ = blocked_entries_;
    std::fill(chunk_shared_.begin(), chunk_shared_.end(), true);
    unsaved_ = false;
    return out;
}

Tesselink::Storage::PublishResult LearnedWords::save(const std::string& path) {
    const auto result = Dict::publish_file(path, image()->file_image());
    // A failed save keeps the words marked unsaved, so the next save point
    // writes them again.
    if (!result.ok()) unsaved_ = true;
    return result;
}

// Gone rows are left out here, so a save followed by a load is what finally drops them and
// renumbers the rest.
std::string LearnedImage::file_image() const {
    std::vector<UserDict::PinyinEntryView> views;
    std::size_t rows = 0;
    for (const auto& chunk : chunks_) rows += chunk->rows.size();
    views.reserve(rows);
    for (const auto& chunk : chunks_) {
        for (const LearnedRow& row : chunk->rows) {
            if (!row.gone)
                views.push_back({chunk->text_of(row), chunk->syllables_of(row), row.frequency});
        }
    }
    return UserDict::write_pinyin_dictionary_views(views, blocked_);
}

// Sizes the table for at least two slots a row: 7 rows fit the minimum of 16, 8 rows need 18 and
// get 32. Power-of-two sizes let a mask stand in for the modulo. Gone rows are indexed too;
// find_row passes over them.
void LearnedWords::rebuild_index() {
    std::size_t slots = 16;
    while (slots < 2 * row_count_ + 2) slots *= 2;
    index_.assign(slots, 0);
    indexed_ = 0;
    for (std::size_t i = 0; i < row_count_; ++i) index_row(i);
    blocked_keys_.clear();
    for (const auto& e : blocked_entries_) blocked_keys_.insert(blocked_key(e.text, e.syllables));
    lexicon_stale_ = true;
    ++revision_;
}

// Slots hold the row number plus one, as 0 means empty. The table stays at most half full, so
// probing always meets an empty slot. With 16 slots the ninth row asks for 18, and the table grows
// to 64, the first power of two not below 4 * 9 + 2.
void LearnedWords::index_row(std::size_t index) {
    if (2 * (indexed_ + 1) > index_.size()) {
        // Grown and filled again from every row, this one among them.
        std::vector<std::uint32_t>().swap(index_);
        std::size_t slots = 16;
        while (slots < 4 * row_count_ + 2) slots *= 2;
        index_.assign(slots, 0);
        indexed_ = 0;
        // These nested calls cannot grow the table again, since it now has over four slots for
        // each row.
        for (std::size_t i = 0; i < row_count_; ++i)
            if (i != index) index_row(i);
    }
    const std::size_t mask = index_.size() - 1;
    std::size_t at = row_hash(text_of(index), syllables_of(index)) & mask;
    while (index_[at] != 0) at = (at + 1) & mask;
    index_[at] = static_cast<std::uint32_t>(index + 1);
    ++indexed_;
}

// Probes to the first empty slot rather than stopping at a match, because equal words may be held
// more than once; the live row with the highest number wins.
std::optional<std::size_t> LearnedWords::find_row(std::string_view text,
                                                  std::span<const SyllableId> syllables) const {
    std::optional<std::size_t> found;
    if (index_.empty()) return found;
    const std::size_t mask = index_.size() - 1;
    for (std::size_t at = row_hash(text, syllables) & mask; index_[at] != 0; at = (at + 1) & mask) {
        const std::size_t index = index_[at] - 1;
        if ((!found || index > *found) && !row(index).gone && row_is(index, text, syllables))
            found = index;
    }
    return found;
}

// The row and its index slot stay in place; emptying the slot would cut the probe chain for rows
// placed after it. A recent row leaves the list, which must hold live rows only, while one in the
// larger lexicon is removed there or, failing that, forces a rebuild.
void LearnedWords::drop_row(std::size_t index) {
    changed_row(index).gone = true;
    const auto recent = std::find(recent_rows_.begin(), recent_rows_.end(), index);
    if (recent != recent_rows_.end()) {
        recent_rows_.erase(recent);
        recent_stale_ = true;
    } else if (!lexicon_stale_ &&
               (!store_ || !store_->remove(owned(syllables_of(index)), text_of(index)))) {
        lexicon_stale_ = true;
    }
}

void LearnedWords::set_frequency(std::size_t index, std::uint32_t frequency) {
    changed_row(index).frequency = frequency;
    // A rebuild is already due and will read the new frequency from the row.
    if (lexicon_stale_) return;
    // A word in the larger lexicon takes its new weight there; one learned new since is
    // in the small one, which is built again.
    if (std::find(recent_rows_.begin(), recent_rows_.end(), index) != recent_rows_.end())
        recent_stale_ = true;
    else if (!store_ || !store_->set_weight(owned(syllables_of(index)), text_of(index), frequency))
        lexicon_stale_ = true;
}

// Does not look for duplicates: forget and undo_older_learn test the key first, and undo_last
// restores one that learn had taken out.
void LearnedWords::block(const UserDict::PinyinEntry& entry) {
    blocked_entries_.push_back(entry);
    blocked_keys_.insert(blocked_key(entry.text, entry.syllables));
}

void LearnedWords::unblock(const std::string& key) {
    std::erase_if(blocked_entries_,
                  [&](const auto& e) { return blocked_key(e.text, e.syllables) == key; });
    blocked_keys_.erase(key);
}

// A word that cannot be stored is refused before anything changes, so the previous undo stays
// available. Otherwise the word gets the newest tick, is unblocked if need be, and becomes the one
// learn that undo_last can take back.
bool LearnedWords::learn(const std::string& text, const std::vector<SyllableId>& syllables) {
    UserDict::PinyinEntry entry{text, syllables, 0};
    if (!UserDict::pinyin_storable(entry)) return false;
    const std::string key = blocked_key(text, syllables);
    Undo undo;
    undo.entry = entry;
    // Ticks only grow; at the top of the range every entry is renumbered in order.
    if (tick_ == 0xFFFFFFFE) {
        std::vector<std::size_t> order(row_count_);
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](auto a, auto b) { return row(a).frequency < row(b).frequency; });
        tick_ = 0;
        // Frequencies 5, 9 and 0xFFFFFFFE become 1, 2 and 3, and the word being learned then gets
        // 4. Gone rows are numbered as well. This bypasses set_frequency, hence the full rebuild
        // of the lexicon.
        for (auto i : order) changed_row(i).frequency = ++tick_;
        lexicon_stale_ = true;
    }
    if (blocked_keys_.count(key)) {
        undo.was_blocked = true;
        unblock(key);
    }
    if (const auto found = find_row(text, syllables)) {
        // Has to be read before set_frequency overwrites it; without a previous value, undoing
        // drops the row instead.
        undo.previous = row(*found).frequency;
        undo.given = ++tick_;
        set_frequency(*found, undo.given);
    } else {
        undo.given = ++tick_;
        append_row(text, syllables, tick_);
        // One new key: the rest of the index stands.
        index_row(row_count_ - 1);
        recent_rows_.push_back(row_count_ - 1);
        recent_stale_ = true;
        // The small lexicon is built again on every new word: past a few thousand
        // words it joins the larger one.
        if (recent_rows_.size() > kMaxRecentRows) lexicon_stale_ = true;
    }
    ++revision_;
    unsaved_ = true;
    if (since_mark_) since_mark_->push_back(noted(LearnedChange::Kind::learn, text, syllables));
    undo.since_mark = since_mark_.has_value();
    undo_ = std::move(undo);
    return true;
}

// Starts an empty journal. A learn made before this point is not in it, so its undo must be
// recorded with its own values, which clearing the flag brings about.
void LearnedWords::mark_changes() {
    since_mark_.emplace();
    if (undo_) undo_->since_mark = false;
}

// Runs the changes in order through the ordinary methods, so a replayed learn leaves the undo
// state that a following undo entry takes back. Words get fresh ticks from this set, not those
// they had when recorded.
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

// If the learn raised a frequency from 7 to 12, the row goes back to 7 only while it still reads
// 12.
void LearnedWords::undo_older_learn(const LearnedChange& change) {
    // The row as that learn left it is taken back; a row the newer set gave another
    // frequency (an entry brought in with the set) stays as the set has it.
    if (const auto found = find_row(change.text, change.syllables);
        found && row(*found).frequency == change.given) {
        if (change.previous)
            set_frequency(*found, *change.previous);
        else
            drop_row(*found);
    }
    if (change.was_blocked && !blocked_keys_.count(blocked_key(change.text, change.syllables)))
        block({change.text, change.syllables, 0});
    undo_.reset();
    if (since_mark_) since_mark_->push_back(change);
    ++revision_;
    unsaved_ = true;
}

// Drops every live duplicate, as a single one left would still be found. Only a system word is
// blocked as well. The pending undo is cleared, so undo_last cannot act on a learn from before the
// forget.
void LearnedWords::forget(const std::string& text, const std::vector<SyllableId>& syllables,
                          bool system_word) {
    const std::string key = blocked_key(text, syllables);
    while (const auto found = find_row(text, syllables)) drop_row(*found);
    if (system_word && !blocked_keys_.count(key)) block({text, syllables, 1});
    undo_.reset();
    if (since_mark_) {
        since_mark_->push_back(noted(LearnedChange::Kind::forget, text, syllables));
        since_mark_->back().system_word = system_word;
    }
    ++revision_;
    unsaved_ = true;
}

// One step only: the state is used up, and a second call returns false until another learn
// succeeds.
bool LearnedWords::undo_last() {
    if (!undo_) return false;
    if (const auto found = find_row(undo_->entry.text, undo_->entry.syllables)) {
        if (undo_->previous)
            set_frequency(*found, *undo_->previous);
        else
            drop_row(*found);
    }
    if (undo_->was_blocked) block(undo_->entry);
    if (since_mark_) {
        LearnedChange change =
            noted(LearnedChange::Kind::undo, undo_->entry.text, undo_->entry.syllables);
        // A replay starting from the mark has no matching learn to undo, so the entry carries the
        // frequency given, the one before it and the blocked state.
        if (!undo_->since_mark) {
            change.kind = LearnedChange::Kind::undo_older_learn;
            change.given = undo_->given;
            change.previous = undo_->previous;
            change.was_blocked = undo_->was_blocked;
        }
        since_mark_->push_back(std::move(change));
    }
    undo_.reset();
    ++revision_;
    unsaved_ = true;
    return true;
}

// The larger lexicon comes first, because building it takes in the recent rows and empties their
// list, which the smaller one is then built from. The pointers returned are to members, whose
// contents a later call may replace.
LearnedWords::Lexicons LearnedWords::lexicons() {
    if (lexicon_stale_) {
        std::vector<LexiconEntryView> list;
        list.reserve(row_count_);
        for (std::size_t i = 0; i < row_count_; ++i)
            if (!row(i).gone) list.push_back({syllables_of(i), text_of(i), row(i).frequency});
        store_ = std::make_unique<LexiconStore>(std::move(list));
        lexicon_ = store_->view();
        lexicon_stale_ = false;
        recent_rows_.clear();
        recent_stale_ = true;
    }
    if (recent_stale_) {
        std::vector<LexiconEntryView> list;
        list.reserve(recent_rows_.size());
        for (const std::size_t index : recent_rows_)
            list.push_back({syllables_of(index), text_of(index), row(index).frequency});
        recent_store_ = std::make_unique<LexiconStore>(std::move(list));
        recent_ = recent_store_->view();
        recent_stale_ = false;
    }
    return {&lexicon_, &recent_};
}

}  // namespace ZY_W::Pinyin
