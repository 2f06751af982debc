#pragma once

// The typing engine library libVUDidavUzirad: one engine session
// (ZYEngineMgr), the user-dictionary file manager (ZYDictFileMgr), the
// personal-phrase dictionary reader (ZYPPDictManager) and the symbol
// dictionary reader (ZYSymEngineManager). Texts are UTF-8 unless a record says
// UTF-16. Calls on one object come from one thread; only the candidate-update
// callback runs on the engine's own thread. Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/dictionary_catalogue.h"
#include "platform/zyengine/zy_option.h"

namespace ZY_W {

enum _ZY_SEARCH_LEVEL : std::int32_t { ZY_SEARCH_LEVEL_DEFAULT = 1 };

enum _ZY_CAND_UPDATE_TYPE : std::int32_t {
    ZY_CAND_UPDATE_NNLM = 0,
    ZY_CAND_UPDATE_E2E = 1,
};

enum _ZY_CAND_MODE : std::int32_t {
    ZY_CAND_MODE_NORMAL = 0,
    ZY_CAND_MODE_PERSON_NAME = 3,
};

enum _ZY_AST_CODE_TYPE : std::int32_t { ZY_AST_CODE_PINYIN = 1 };

// Bits of GetEngineState. Ordinary composition (full pinyin, double pinyin,
// nine-key, wubi) sets none of them.
// Bit 0: a mode in which candidates are chosen by letters because the typed keys
// are digits. This engine has no such mode, so the bit is never set.
inline constexpr std::uint32_t ZY_STATE_COMPOSING = 1u << 0;
// Bit 1: stroke input, a raw input of "u" followed only by the stroke keys
// h, s, p, n and z.
inline constexpr std::uint32_t ZY_STATE_SECOND = 1u << 1;
// Bit 5: auxiliary code is active.
inline constexpr std::uint32_t ZY_STATE_ASSIST_CODE = 1u << 5;
// Bits of GetInputTips.
inline constexpr std::uint32_t ZY_TIP_PERSON_NAME = 1u << 0;

// Bits of GetCandidateInfo.
inline constexpr std::uint32_t ZY_CAND_CHINESE = 1u << 0;  // a word or sentence that is learned
inline constexpr std::uint32_t ZY_CAND_LEARNED = 1u << 1;  // from the user's words
// A cloud entry: a phrase the cloud gave, or, with an empty display, encoding and
// phrase, the placeholder that stands after the first candidate while cloud input
// is on and no phrase has come yet.
inline constexpr std::uint32_t ZY_CAND_CLOUD = 1u << 2;
inline constexpr std::uint32_t ZY_CAND_RAW = 1u << 3;            // the typed letters themselves
inline constexpr std::uint32_t ZY_CAND_PINNED = 1u << 5;         // pinned to the top
inline constexpr std::uint32_t ZY_CAND_WHOLE = 1u << 8;          // covers the whole input
inline constexpr std::uint32_t ZY_CAND_SENTENCE = 1u << 9;       // made of several words
inline constexpr std::uint32_t ZY_CAND_PHRASE = 1u << 11;        // a personal phrase
inline constexpr std::uint32_t ZY_CAND_SHAPE = 1u << 12;         // wubi or stroke
inline constexpr std::uint32_t ZY_CAND_ENGLISH = 1u << 13;       // an English word
inline constexpr std::uint32_t ZY_CAND_NAME = 1u << 14;          // a person name
inline constexpr std::uint32_t ZY_CAND_CLOUD_MARKED = 1u << 27;  // a phrase the cloud gave

// Where a candidate's composition string splits (16 bytes). Positions and
// lengths count UTF-16 units of the composition string.
struct _ZY_COMP_RANGE {
    std::uint8_t reserved_0[4];
    std::uint8_t fixed_start;  // text already chosen by earlier partial selections
    std::uint8_t fixed_length;
    std::uint8_t reserved_6[2];
    std::uint8_t covered_start;  // the part this candidate covers
    std::uint8_t covered_length;
    std::uint8_t reserved_10[2];
    std::uint8_t after_start;  // the input left after it
    std::uint8_t after_length;
    std::uint8_t reserved_14[2];
};
static_assert(sizeof(_ZY_COMP_RANGE) == 16);
static_assert(offsetof(_ZY_COMP_RANGE, fixed_start) == 4);
static_assert(offsetof(_ZY_COMP_RANGE, covered_start) == 8);
static_assert(offsetof(_ZY_COMP_RANGE, after_start) == 12);

// One cloud phrase (1504 bytes); texts are zero-terminated UTF-16.
struct _ZY_CLOUD_ITEM {
    char16_t text[64];
    char16_t second_text[512];
    char16_t third_text[168];
    std::int32_t first_value;
    std::int32_t constant;  // 3
    std::uint16_t text_length;
    std::uint16_t second_length;
    std::uint16_t third_length;
    std::uint16_t second_value;
};
static_assert(sizeof(_ZY_CLOUD_ITEM) == 1504);
static_assert(offsetof(_ZY_CLOUD_ITEM, second_text) == 128);
static_assert(offsetof(_ZY_CLOUD_ITEM, third_text) == 1152);
static_assert(offsetof(_ZY_CLOUD_ITEM, first_value) == 1488);
static_assert(offsetof(_ZY_CLOUD_ITEM, text_length) == 1496);
static_assert(offsetof(_ZY_CLOUD_ITEM, second_value) == 1502);

// Dictionary kinds of ZYDictInfo.
using Tesselink::Dictionaries::DictionaryKind;
using Tesselink::Dictionaries::kind_value;
inline constexpr std::uint32_t ZY_DICT_PINYIN_CORE = kind_value(DictionaryKind::pinyin_core);
inline constexpr std::uint32_t ZY_DICT_PINYIN_COMMON = kind_value(DictionaryKind::pinyin_common);
inline constexpr std::uint32_t ZY_DICT_PINYIN_USER = kind_value(DictionaryKind::pinyin_user);
inline constexpr std::uint32_t ZY_DICT_WEBSITE_USER = kind_value(DictionaryKind::website_user);
inline constexpr std::uint32_t ZY_DICT_MAIL_USER = kind_value(DictionaryKind::mail_user);
inline constexpr std::uint32_t ZY_DICT_ENGLISH_USER = kind_value(DictionaryKind::english_user);
inline constexpr std::uint32_t ZY_DICT_STROKE_USER = kind_value(DictionaryKind::stroke_user);
inline constexpr std::uint32_t ZY_DICT_WUBI_BASE = kind_value(DictionaryKind::wubi_base);
inline constexpr std::uint32_t ZY_DICT_WUBI_USER = kind_value(DictionaryKind::wubi_user);

// A pinyin user dictionary read and its lexicons built by
// ZYEngineMgr::LoadLearnedWords.
struct ZYLearnedWordsImage;

struct ZYDictInfo {
    std::string path;
    std::uint32_t kind = 0;
    // Pinyin user dictionary only: the file at `path` as LoadLearnedWords read it.
    // UpdateDicts takes the words out of it in place of reading the file (once:
    // an image already taken, or made from another path, makes it read the file).
    std::shared_ptr<ZYLearnedWordsImage> learned{};
};

// The personal phrases by input code, each code's in candidate order; never
// changed once made, so threads may share one.
struct ZYPersonalPhraseTable;

struct ZYDictionarySource {
    std::string path;
    std::int32_t value = 0;
    std::int32_t enabled = 1;
    std::int32_t priority = 1;
};

// One hand-over of the user dictionaries to the engine's own writer
// (ZYEngineMgr::SaveUserDictLater). Any thread may wait for it; it is settled
// once its files were written or failed, and at the latest when the engine is
// destroyed.
class ZYUserDictSave {
public:
    ZYUserDictSave();
    ~ZYUserDictSave();
    ZYUserDictSave(const ZYUserDictSave&) = delete;
    ZYUserDictSave& operator=(const ZYUserDictSave&) = delete;

    // Blocks until settled; true when every file was written.
    [[nodiscard]] bool wait() const;
    // The writer's side, once: whether every file was written.
    void settle(bool written);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The typing engine session.
class ZYEngineMgr {
public:
    ZYEngineMgr();
    ~ZYEngineMgr();
    ZYEngineMgr(const ZYEngineMgr&) = delete;
    ZYEngineMgr& operator=(const ZYEngineMgr&) = delete;

    // Maps the system dictionaries of the directory: "pycore.lexon" and
    // "pycom.lexon" (required; false leaves the engine uninitialised),
    // "wbbase.lexon" and "bhbase.lexon" (wubi and stroke, optional). The user
    // dictionaries "pyuser.lexon", "bhuser_v0.1.lexon", "enuser.lexon",
    // "website_v0.1.lexon", "mail_v0.1.lexon" and the pinned items
    // "fixedtop.lexon" are read from there and saved back there; the wubi user
    // dictionary only comes through UpdateDicts. A damaged pinyin user
    // dictionary is left untouched and not saved over.
    bool Initialize(const std::string& dictionary_directory, _ZY_SEARCH_LEVEL level);
    // Before Initialize: the folder the word language model "pylm.lexon" is
    // read from when it holds one (its installed folder, never written);
    // otherwise it is read from the dictionary directory.
    void SetLanguageModelDirectory(const std::string& directory);
    // Where the stamp of a language model that passed its full check is kept
    // (a file in the user's cache); empty: none, every start checks the model.
    void SetLanguageModelStampFile(const std::string& path);
    bool IsInitialized() const;
    void Terminate();

    // No model format is shipped: both are never available.
    bool IsNnlmAvailable() const;
    bool InitializeNnlm(const std::string& path);
    void TerminateNnlm();
    bool IsE2EAvailable() const;
    bool InitializeE2E(const std::string& encoder, const std::string& decoder);
    void TerminateE2E();
    // Called on the engine's own thread when a model result is ready; an empty
    // function detaches.
    void SetCandidateUpdateCallback(std::function<void(_ZY_CAND_UPDATE_TYPE)> callback);
    bool ApplyAsyncInferenceResult(_ZY_CAND_UPDATE_TYPE type);
    // Test hook: queues an update of that type to the engine's thread, which
    // calls the registered callback. False when the engine is not initialised.
    bool PostCandidateUpdateForTesting(_ZY_CAND_UPDATE_TYPE type);

    bool GetOption(_ZY_OPTION& option) const;
    bool SetOption(const _ZY_OPTION& option);
    bool SetActiveKeyboard(_ZY_KEYBOARD_TYPE type);
    bool SetShuangPinType(_ZY_PINYIN_SCHEME_ID id,
                          const std::vector<_ZY_PINYIN_SHUANGPIN_ENCODE_ITEM>* items);
    bool SetCandidateMode(_ZY_CAND_MODE mode);
    int GetCandidateFilter() const;
    bool SetCandidateFilter(int filter);

    // Letters, "'", the digits of nine-key input, ";" in double pinyin, 8
    // (Backspace) and 127 (Delete) edit the raw input at the caret. Any other
    // printable ASCII key is taken only when it continues or starts a web or
    // mail address ("www" + ".", "me" + "@", "http" + ":", "v" + "-", then any
    // address character); an address is offered as typed, never converted.
    bool InputKey(wchar_t key, int flags);
    bool InputKeys(const std::wstring& keys);
    void ClearInput();
    std::string GetInputString() const;
    int GetCaretPos() const;
    bool SetCaretPos(int position);
    bool LocateCaret(wchar_t key);
    bool CommitCompose(int flags);
    bool RollbackInput();
    void ClearContext();
    bool UpdatePreCursorString(const std::string& text);
    bool UpdatePreCursorUnknown(bool unknown);
    std::uint32_t GetEngineState() const;
    std::uint32_t GetInputTips() const;

    int PrepareCandidates(int count);
    int GetCandidateCount() const;
    std::string GetCandidateDisplay(int index) const;
    std::string GetCandidatePhrase(int index) const;
    std::string GetCandidateEncode(int index) const;
    // The raw input a candidate covers; index 0xFFFF: the input not yet chosen,
    // which is the whole raw input (chosen parts leave it).
    std::string GetCandidateOrigin(int index) const;
    // The input shown with this candidate chosen; caret in UTF-16 units. Index
    // 0xFFFF gives the whole input: the texts chosen by partial selections as the
    // fixed range, then the raw input as typed as the covered range. Backspace
    // (InputKey 8) with the caret at 0 takes the last partial selection back.
    std::string GetCandidateCompString(int index, int* caret, _ZY_COMP_RANGE* range,
                                       int flag) const;
    std::uint32_t GetCandidateInfo(int index) const;
    bool SelectCandidate(int index);
    std::string GetCommitPhrase() const;
    void ClearCandidates();
    bool DeleteCandidate(int index);
    int SetFixTopItem(int index);  // 0 on success
    int DelFixTopItem(int index);  // 0 on success
    // Hands what the user dictionaries hold now to the engine's own writer thread and
    // returns at once; the writer writes each file through a temporary file, a sync
    // and a rename, in the order handed over (a file handed over again before its
    // turn is written once, with the newest content). A failed write is reported in
    // one line and written again at the next save. Null before Initialize.
    std::shared_ptr<const ZYUserDictSave> SaveUserDictLater();
    // SaveUserDictLater, waiting for it: true when every file was written.
    bool SaveUserDict();
    // Settled once every save handed over so far was tried; it writes nothing itself
    // (its answer tells only of files written along with it). Null before Initialize.
    std::shared_ptr<const ZYUserDictSave> UserDictSavesSoFar();

    bool EnterAuxCode(_ZY_AST_CODE_TYPE type, int flags);
    bool IsAuxCodeActive() const;
    std::string GetAuxCodeString() const;
    bool SelectAuxCodeItem(int index);
    bool ExitAuxCode();
    void ResetAuxCode();

    // The raw input to convert in the cloud; empty for wubi, nine-key, strokes,
    // addresses and person names.
    std::string GetCloudInput() const;
    // The phrases take the place after the first candidate (the placeholder's,
    // when cloud input is on) until the input changes or they are cleared; a
    // phrase equal to the first candidate is left out.
    bool AddCloudPhrases(bool replace, const std::vector<_ZY_CLOUD_ITEM>& items);
    void ClearCloudPhrases();

    bool UpdateDicts(const std::vector<ZYDictInfo>& added, const std::vector<ZYDictInfo>& replaced,
                     const std::vector<ZYDictInfo>& removed);
    // Starts noting the changes to the user dictionaries (words learned, deleted or
    // undone, pinyin and shape), in place of any mark before; any dictionary update ends
    // the mark.
    void MarkUserDictChanges();
    // Since the mark, every change to the user dictionaries was noted, so that a set
    // staged from the files saved at the mark can be given them again.
    bool UserDictChangesCarried() const;
    // UpdateDicts without removals that makes the changes noted since the mark again in
    // the user dictionaries it brings, in their order, so that nothing the user did
    // meanwhile is lost. False, with nothing changed, when UserDictChangesCarried is false
    // or UpdateDicts would fail.
    bool UpdateDictsCarryingChanges(const std::vector<ZYDictInfo>& added,
                                    const std::vector<ZYDictInfo>& replaced);
    // Loads the phrases of `sources` and takes them in place of the current
    // ones: LoadPersonalPhrases then TakePersonalPhrases, on this thread.
    int ReplacePersonalPhraseDictionaries(const std::vector<ZYDictionarySource>& sources);
    // Reads the personal-phrase dictionaries into a table this engine can take
    // in one step. Touches no engine, so any thread may call it; null when a
    // file cannot be read.
    static std::shared_ptr<const ZYPersonalPhraseTable> LoadPersonalPhrases(
        const std::vector<ZYDictionarySource>& sources);
    // Uses `table` for the personal phrases from now on: a pointer swap, so
    // cheap between keys. The table it held is only let go, so whoever else
    // holds it decides where it is freed. 0 on success, 1 before Initialize
    // or without a table.
    int TakePersonalPhrases(std::shared_ptr<const ZYPersonalPhraseTable> table);
    bool UpdateCategoryDicts(const std::vector<std::string>& paths);
    // Reads the pinyin user dictionary at `path` and builds the lexicons its words
    // are looked up in, so that UpdateDicts given it (ZYDictInfo::learned) costs the
    // engine's thread no read and no build. Touches no engine, so any thread may
    // call it; null when the file is malformed (a missing file gives no words).
    static std::shared_ptr<ZYLearnedWordsImage> LoadLearnedWords(const std::string& path);

    struct Impl;

private:
    bool update_dicts(const std::vector<ZYDictInfo>& added, const std::vector<ZYDictInfo>& replaced,
                      const std::vector<ZYDictInfo>& removed, bool carry_changes);

    std::unique_ptr<Impl> impl_;
};

struct ZYDictFileInfo {
    std::string path;
    std::int32_t type = 0;
    std::uint8_t writable = 0;
};

struct ZYDictItem {
    std::string phrase;
    std::string code;
    std::int32_t frequency = 0;
};

// Reads and edits one user dictionary file of any user type.
class ZYDictFileMgr {
public:
    ZYDictFileMgr();
    ~ZYDictFileMgr();
    ZYDictFileMgr(const ZYDictFileMgr&) = delete;
    ZYDictFileMgr& operator=(const ZYDictFileMgr&) = delete;

    bool Initialize();
    // A missing file opens as an empty dictionary only when writable.
    bool OpenDict(const ZYDictFileInfo& info);
    int GetItemSum() const;  // negative when nothing is open
    std::vector<ZYDictItem> GetItemData(int offset, int count) const;
    bool InsertItem(const ZYDictItem& item);
    bool DeleteItem(const ZYDictItem& item);
    bool ClearDict();
    bool SaveDict(const std::string& path);
    void CloseDict();
    void Terminate();

    // An empty wubi user dictionary placed at path; unsynced when the caller
    // publishes that file itself and syncs it then.
    static bool BuildWubiUserDict(const std::string& path, bool synced = true);
    // Writes the pinyin dictionary's entries as UTF-16LE lines "phrase\tpinyin\tfrequency";
    // the number of lines, negative on failure.
    static int ExportPYUserDictToTxt(const std::string& dictionary_path,
                                     const std::string& text_path);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

struct ZYPPDictItem {
    std::string code;
    std::string phrase;
    std::int32_t value = 0;
};

// Reads a personal-phrase dictionary.
class ZYPPDictManager {
public:
    ZYPPDictManager();
    ~ZYPPDictManager();
    ZYPPDictManager(const ZYPPDictManager&) = delete;
    ZYPPDictManager& operator=(const ZYPPDictManager&) = delete;

    bool Initialize();
    bool OpenDict(const std::string& path);
    int GetItemSum() const;
    bool GetItemData(int index, ZYPPDictItem& item) const;
    void CloseDict();
    void Terminate();
    // Builds a phrase dictionary from phrase text ("code,weight=phrase" records);
    // the number of rows imported, negative on failure.
    static int ImportDictByTxt(const std::string& dictionary_path, const std::string& text_path,
                               std::function<bool(int, int)> progress);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Reads the symbol dictionary.
class ZYSymEngineManager {
public:
    ZYSymEngineManager();
    ~ZYSymEngineManager();
    ZYSymEngineManager(const ZYSymEngineManager&) = delete;
    ZYSymEngineManager& operator=(const ZYSymEngineManager&) = delete;

    bool Initialize();
    bool OpenDict(const std::string& path);
    // alt selects the second category set of the file.
    int GetCateTotal(bool alt) const;
    std::string GetCateName(int category, bool alt) const;
    int GetItemTotal(int category, bool alt) const;
    std::string GetItemData(int category, int item, bool alt) const;
    int GetEmojiCateTotal() const;
    std::string GetEmojiCateName(int category) const;
    int GetEmojiItemTotal(int category) const;
    std::string GetEmojiItemData(int category, int item) const;
    void Terminate();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ZY_W
