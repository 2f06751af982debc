#pragma once

// The user's learned pinyin words: every chosen word and every phrase made of
// partial selections, ordered by their last use, plus the words the user
// deleted from the system dictionaries. Saved as the pinyin user dictionary.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/zyengine/pinyin_converter.h"
#include "platform/zyengine/user_dict_format.h"

namespace ZY_W::Pinyin {

// One change to the set, as a later set can be given it again.
struct LearnedChange {
    enum class Kind {
        learn,
        forget,
        undo,             // of a learn made since the mark: the later set undoes its own
        undo_older_learn  // of a learn made before the mark, which the later set holds too
    };
    Kind kind = Kind::learn;
    std::string text;
    std::vector<SyllableId> syllables;
    bool system_word = false;  // forget: the word is also in the system dictionaries
    // undo_older_learn: what the learn gave the word and what it had before
    // (none: the word was new), and whether it had been blocked.
    std::uint32_t given = 0;
    std::optional<std::uint32_t> previous;
    bool was_blocked = false;
};

// The learned words packed: every text in one arena, every syllable in another and a
// fixed record a word, so that a large dictionary holds no heap object per word. They
// lie in chunks of kLearnedChunkRows rows, each with its own arenas, which the set and
// its images share.
struct LearnedRow {
    std::uint32_t text_offset = 0;      // into its chunk's texts
    std::uint32_t syllable_offset = 0;  // into its chunk's syllables
    std::uint32_t frequency = 0;
    std::uint16_t text_length = 0;
    std::uint8_t syllable_count = 0;
    // Forgotten or undone: left where it is, so that no other row moves and no index
    // or lexicon is built again for it.
    bool gone = false;
};
inline constexpr std::size_t kLearnedChunkRows = 1024;
struct LearnedChunk {
    std::vector<LearnedRow> rows;
    std::string texts;
    std::vector<SyllableId> syllables;
    [[nodiscard]] std::string_view text_of(const LearnedRow& row) const {
        return std::string_view(texts).substr(row.text_offset, row.text_length);
    }
    [[nodiscard]] std::span<const SyllableId> syllables_of(const LearnedRow& row) const {
        return std::span<const SyllableId>(syllables).subspan(row.syllable_offset,
                                                              row.syllable_count);
    }
};

// The words as one moment left them, for a save on another thread: taking it copies
// no word, and the set it came from copies only the stretch of rows it changes next.
class LearnedImage;

class LearnedWords {
public:
    // Replaces the content with the file's; false (content unchanged) when the
    // file exists but is malformed. A missing file gives an empty set.
    [[nodiscard]] bool load(const std::string& path);
    // Publishes the words at path; on failure they stay in memory and dirty.
    [[nodiscard]] Tesselink::Storage::PublishResult save(const std::string& path);
    // The words as they are now, to be written elsewhere; they count as saved from here
    // on (mark_unsaved when that write fails).
    [[nodiscard]] std::shared_ptr<const LearnedImage> image();
    void mark_unsaved() { unsaved_ = true; }

    // Marks the word used now; false when it cannot be stored.
    bool learn(const std::string& text, const std::vector<SyllableId>& syllables);
    // Removes a learned word; a word of the system dictionaries is blocked instead.
    void forget(const std::string& text, const std::vector<SyllableId>& syllables,
                bool system_word);
    // Undoes the last learn (restores what the word had before).
    bool undo_last();

    // Starts noting the changes made from now on, in place of any noted before.
    void mark_changes();
    // The changes since mark_changes, oldest first (learns, forgets, undos); none when
    // nothing is marked or the set was loaded since.
    [[nodiscard]] const std::optional<std::vector<LearnedChange>>& changes_since_mark() const {
        return since_mark_;
    }
    // Makes the changes again in this set, in order, as the user made them in another.
    void replay(const std::vector<LearnedChange>& changes);

    // The words as two lexicons: most of them, and those learned new since that one was
    // built, so that a word learned costs no rebuild of all. Both stay at the same
    // addresses; a word is in one of them only. A word forgotten or undone leaves them
    // in place too.
    struct Lexicons {
        const Lexicon* most = nullptr;
        const Lexicon* recent = nullptr;
    };
    [[nodiscard]] Lexicons lexicons();
    [[nodiscard]] const BlockedSet& blocked() const { return blocked_keys_; }
    // A copy of the words, in their order.
    [[nodiscard]] std::vector<UserDict::PinyinEntry> entries() const;
    [[nodiscard]] std::uint64_t revision() const { return revision_; }
    [[nodiscard]] bool dirty() const { return unsaved_; }

private:
    void rebuild_index();
    void undo_older_learn(const LearnedChange& change);
    // The last row still held with this text and these syllables.
    [[nodiscard]] std::optional<std::size_t> find_row(std::string_view text,
                                                      std::span<const SyllableId> syllables) const;

    [[nodiscard]] const LearnedChunk& chunk_of(std::size_t row) const {
        return *chunks_[row / kLearnedChunkRows];
    }
    [[nodiscard]] const LearnedRow& row(std::size_t index) const {
        return chunk_of(index).rows[index % kLearnedChunkRows];
    }
    // The chunk or row to change: a chunk an image holds is copied first.
    [[nodiscard]] LearnedChunk& own_chunk(std::size_t chunk);
    [[nodiscard]] LearnedRow& changed_row(std::size_t index);
    [[nodiscard]] std::string_view text_of(std::size_t index) const {
        return chunk_of(index).text_of(row(index));
    }
    [[nodiscard]] std::span<const SyllableId> syllables_of(std::size_t index) const {
        return chunk_of(index).syllables_of(row(index));
    }
    [[nodiscard]] bool row_is(std::size_t index, std::string_view text,
                              std::span<const SyllableId> syllables) const;
    void append_row(std::string_view text, std::span<const SyllableId> syllables,
                    std::uint32_t frequency);
    // A row no longer held: out of the lexicons, left in place.
    void drop_row(std::size_t index);
    // A row's new frequency, in its lexicon too.
    void set_frequency(std::size_t index, std::uint32_t frequency);
    void block(const UserDict::PinyinEntry& entry);
    void unblock(const std::string& key);
    std::vector<std::shared_ptr<LearnedChunk>> chunks_;
    std::vector<bool> chunk_shared_;  // by chunk: an image holds it
    std::size_t row_count_ = 0;
    std::vector<UserDict::PinyinEntry> blocked_entries_;
    // Adds a row to the index; the table grows to keep at most half of its slots used.
    void index_row(std::size_t row);
    // The rows by the hash of their text and syllables, open addressed: a slot holds
    // a row number plus one (zero: empty), so a large dictionary's index takes four
    // bytes a slot and holds no second copy of any word.
    std::vector<std::uint32_t> index_;
    std::size_t indexed_ = 0;
    BlockedSet blocked_keys_;
    std::uint32_t tick_ = 0;
    std::unique_ptr<LexiconStore> store_;
    Lexicon lexicon_;
    bool lexicon_stale_ = true;  // both lexicons are built again from every row
    // Rows learned new since store_ was built, kept apart in a small lexicon of their own.
    std::vector<std::size_t> recent_rows_;
    std::unique_ptr<LexiconStore> recent_store_;
    Lexicon recent_;
    bool recent_stale_ = true;
    std::uint64_t revision_ = 0;
    bool unsaved_ = false;
    struct Undo {
        std::optional<std::uint32_t> previous;  // none: the word was new
        bool was_blocked = false;
        UserDict::PinyinEntry entry;
        std::uint32_t given = 0;  // the frequency the learn gave
        bool since_mark = false;  // the learn is among the changes noted
    };
    std::optional<Undo> undo_;
    std::optional<std::vector<LearnedChange>> since_mark_;
};

class LearnedImage {
public:
    // The pinyin user dictionary image of these words (write_pinyin_dictionary's).
    [[nodiscard]] std::string file_image() const;

private:
    friend class LearnedWords;
    std::vector<std::shared_ptr<const LearnedChunk>> chunks_;
    std::vector<UserDict::PinyinEntry> blocked_;
};

}  // namespace ZY_W::Pinyin
