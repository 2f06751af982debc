/*
 * Runs a typing session over an opaque Impl. Initialize loads the lexicons and user dictionaries
 * of one directory and starts the callback thread; many calls before it are refused. InputKey
 * edits the raw keys at the caret, and edits and settings mark the candidates or the converter out
 * of date, so that the next candidate query works on the new state. Selecting, pinning and
 * deleting change the user's data in memory and raise dirty flags; save_user_dictionaries turns
 * that data into jobs for the writer thread. Terminate saves what is pending, stops both threads
 * and then drops the loaded data.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "common/address_text.h"
#include "common/stderr_line.h"
#include "common/thread_signal_stack.h"
#include "common/utf8.h"
#include "platform/zyengine/engine_state.h"

namespace ZY_W {
namespace {

// Keys held in one composition, chosen parts included. The converter's positions
// are bytes, so this is as far as a composition can go; a key past it is still
// consumed, because a refused letter would reach the application beside the preedit.
constexpr std::size_t kMaxInput = 255;
// Key of the pinned-items file among the user files (not a kind the host names).
constexpr std::uint32_t kPinnedKind = Dict::kKindPinnedItems;

// With an empty dir the bare name comes back, which resolves against the working directory. "/d"
// and "/d/" both give "/d/name", so callers need not care about one trailing slash.
std::string join(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    return dir.back() == '/' ? dir + std::string(name) : dir + "/" + std::string(name);
}

// True for a regular file, also through a symbolic link, since stat follows links. Any stat
// failure counts as no file, not just a missing one.
bool is_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A plain user dictionary: missing gives empty, malformed gives nullopt.
std::optional<std::vector<UserDict::PlainEntry>> load_plain(const std::string& path,
                                                            std::uint32_t kind) {
    auto mapped = Dict::MappedFile::open(path);
    // A failed open alone does not tell a missing file from an unusable one, so is_file decides:
    // nothing there means an empty dictionary, a file that is there but did not open means a
    // damaged one.
    if (!mapped)
        return is_file(path) ? std::nullopt : std::optional(std::vector<UserDict::PlainEntry>{});
    return UserDict::read_plain_dictionary(mapped->data(), mapped->size(), kind);
}

// Same contract as load_plain: an empty list for a missing file, nullopt for one that is there but
// cannot be read.
std::optional<std::vector<UserDict::StrokeEntry>> load_stroke_user(const std::string& path) {
    auto mapped = Dict::MappedFile::open(path);
    if (!mapped)
        return is_file(path) ? std::nullopt : std::optional(std::vector<UserDict::StrokeEntry>{});
    return UserDict::read_stroke_dictionary(mapped->data(), mapped->size());
}

void default_option(_ZY_OPTION& o) {
    // Zeroing the whole block first makes every field not set below start at 0, so a field added
    // to _ZY_OPTION is off until it is given a default here.
    std::memset(&o, 0, sizeof(o));
    o.pinyin_correct = 1;
    o.pinyin_correct_rule = 63;
    o.adjust_frequency = 1;
    o.save_new_phrase = 1;
    o.adjust_context = 1;
    o.constant_104 = 1;
    o.constant_172 = 1;
    o.wubi_adjust_frequency = 1;
    o.wubi_encode_suggest = 1;
}

}  // namespace

// Destroying a std::thread that is still joinable ends the process, so the thread is joined before
// the members go. Nothing is saved here; handing over unsaved words is the work of Terminate.
ZYEngineMgr::Impl::~Impl() {
    stop_update_thread();
}

// Does nothing while the thread runs. The stop flag is lowered first because stop_update_thread
// leaves it raised, and a session initialised again would otherwise get a thread that returns at
// once.
void ZYEngineMgr::Impl::start_update_thread() {
    if (update_thread.joinable()) return;
    {
        std::lock_guard lock(callbacks->mutex);
        callbacks->stop = false;
    }
    // The thread holds its own copy of the callbacks pointer instead of `this`, so the loop
    // reaches no other engine state and needs no lock on it.
    update_thread = Tesselink::Linux::start_thread("tl-engine-model", [state = callbacks] {
        for (;;) {
            _ZY_CAND_UPDATE_TYPE type;
            {
                std::unique_lock lock(state->mutex);
                // The predicate is tested under the mutex, which covers spurious wakeups and
                // updates queued before the wait began. Stop is looked at before the queue, so
                // updates still waiting at shutdown are dropped.
                state->wake.wait(lock, [&] { return state->stop || !state->queue.empty(); });
                if (state->stop) return;
                type = state->queue.front();
                state->queue.pop_front();
            }
            // The queue's mutex is already released here: further updates can be posted while a
            // slow callback runs. call_mutex only keeps the callback from being replaced in the
            // middle of a call.
            std::lock_guard call(state->call_mutex);
            if (state->callback) state->callback(type);
        }
    });
}

// The join waits for a callback that is running, so the callback must not itself lead here, for
// instance through Terminate: a thread cannot join itself.
void ZYEngineMgr::Impl::stop_update_thread() {
    {
        // Raised under the mutex that the wait uses. Without it the flag could change between the
        // thread's predicate test and its sleep, and the notification would be missed.
        std::lock_guard lock(callbacks->mutex);
        callbacks->stop = true;
        callbacks->queue.clear();
    }
    callbacks->wake.notify_all();
    if (update_thread.joinable()) update_thread.join();
}

namespace {

// Opens the language model on a thread of its own: the model is the largest
// file and its check reads every byte, while the lexicons and the learned words
// load meanwhile. wait() gives the model, or rethrows what opening it threw; the
// destructor waits too, so the thread never outlives what it writes to.
class ModelOpening {
public:
    // The thread writes through `this`, which is why the object can be neither copied nor moved.
    // Path and stamp are moved into the lambda, so they live as long as the thread needs them.
    ModelOpening(std::string path, std::string stamp)
        : thread_(Tesselink::Linux::start_thread(
              "tl-engine-lm", [this, path = std::move(path), stamp = std::move(stamp)] {
                  // An exception that leaves a thread's function ends the process, so it is kept
                  // here and handed to the thread that calls wait().
                  try {
                      model_ = Model::LanguageModelFile::open(path, stamp);
                  } catch (...) {
                      failure_ = std::current_exception();
                  }
              })) {}
    // Reached without wait() when load_directory returns early or throws; the join then still
    // takes as long as opening the model does.
    ~ModelOpening() {
        if (thread_.joinable()) thread_.join();
    }
    ModelOpening(const ModelOpening&) = delete;
    ModelOpening& operator=(const ModelOpening&) = delete;

    [[nodiscard]] std::unique_ptr<Model::LanguageModelFile> wait() {
        // The join is also what makes the thread's writes to model_ and failure_ visible here, so
        // neither needs a lock.
        if (thread_.joinable()) thread_.join();
        // The exchange empties failure_, so a failure is thrown once; a further wait() would give
        // a null model.
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        return std::move(model_);
    }

private:
    // Written by the thread only, read once it is joined.
    std::unique_ptr<Model::LanguageModelFile> model_;
    std::exception_ptr failure_;
    // Declared last on purpose: members are constructed in order, and the thread starts in this
    // one's initializer, so model_ and failure_ must already exist when it writes to them.
    std::thread thread_;
};

}  // namespace

// Opens the lexicons, learned words and model into locals and replaces members only once the
// required ones are there. A false return therefore leaves the session's data as it was.
bool ZYEngineMgr::Impl::load_directory(const std::string& dir) {
    // The model is optional: without it sentences are ranked by word weights
    // alone. Its installed folder comes first; one beside the dictionaries
    // serves a folder that holds everything, as the tools use.
    std::string model_path = join(model_directory, Tesselink::Dictionaries::kLanguageModelFile);
    if (model_directory.empty() || !is_file(model_path))
        model_path = join(dir, Tesselink::Dictionaries::kLanguageModelFile);
    ModelOpening model_opening(model_path, model_stamp);
    auto new_core = Pinyin::LexiconFile::open(join(dir, Tesselink::Dictionaries::kPinyinCoreFile),
                                              Dict::kKindPinyinCore);
    auto new_common = Pinyin::LexiconFile::open(
        join(dir, Tesselink::Dictionaries::kPinyinCommonFile), Dict::kKindPinyinCommon);
    // The lexicons are the only files whose absence fails the load. The return still waits for the
    // model thread, through the destructor of model_opening.
    if (!new_core || !new_common) return false;
    Pinyin::LearnedWords words;
    // A damaged user dictionary is left as it is: the engine starts without the
    // learned words and never saves over the file.
    const bool words_ok = words.load(join(dir, Tesselink::Dictionaries::kPinyinUserFile));
    if (!words_ok) {
        Tesselink::write_stderr_line("zyengine: cannot read user dictionary: " +
                                     join(dir, Tesselink::Dictionaries::kPinyinUserFile) +
                                     " (malformed; left unchanged)");
    }
    // Stands before the first member is assigned, so an exception rethrown from the model's thread
    // leaves the old data in place.
    auto new_model = model_opening.wait();
    // No model and no file is an ordinary setup and stays silent; the line is written only when a
    // file is there but gave no model.
    if (!new_model && is_file(model_path)) {
        Tesselink::write_stderr_line("zyengine: cannot read language model: " + model_path +
                                     " (malformed; left out)");
    }
    model = std::move(new_model);
    core = std::move(new_core);
    word_texts.clear();
    common = std::move(new_common);
    learned = std::move(words);
    directory = dir;
    // Shape tables and the other user dictionaries are optional; a damaged one is
    // left out rather than failing the whole engine.
    wubi_codes.clear();
    stroke_codes.clear();
    wubi = Shape::LazyCodeTable(join(dir, Tesselink::Dictionaries::kWubiBaseFile),
                                Dict::kKindWubiBase);
    stroke = Shape::LazyCodeTable(join(dir, Tesselink::Dictionaries::kStrokeBaseFile),
                                  Dict::kKindStrokeBase);
    user_paths.clear();
    pinyin_user_refused = !words_ok;
    // A kind without an entry in user_paths is one that save_user_dictionaries skips. Leaving the
    // path out is thus what keeps a damaged file from being overwritten.
    if (words_ok)
        user_paths[ZY_DICT_PINYIN_USER] = join(dir, Tesselink::Dictionaries::kPinyinUserFile);
    user_paths[ZY_DICT_ENGLISH_USER] = join(dir, Tesselink::Dictionaries::kEnglishUserFile);
    user_paths[ZY_DICT_STROKE_USER] = join(dir, Tesselink::Dictionaries::kStrokeUserFile);
    user_paths[ZY_DICT_WEBSITE_USER] = join(dir, Tesselink::Dictionaries::kWebsiteUserFile);
    user_paths[ZY_DICT_MAIL_USER] = join(dir, Tesselink::Dictionaries::kMailUserFile);
    // Reads the path from user_paths, so the entry for the kind must be set before the call.
    // Missing and damaged files both end as an empty list. The list is shared and const, which
    // lets a save pass it to the writer thread without a copy.
    const auto plain_list = [&](std::uint32_t kind, std::uint32_t file_kind) {
        return std::make_shared<const std::vector<UserDict::PlainEntry>>(
            load_plain(user_paths[kind], file_kind).value_or(std::vector<UserDict::PlainEntry>{}));
    };
    english_user = plain_list(ZY_DICT_ENGLISH_USER, Dict::kKindEnglishUser);
    website_user = plain_list(ZY_DICT_WEBSITE_USER, Dict::kKindWebsiteUser);
    mail_user = plain_list(ZY_DICT_MAIL_USER, Dict::kKindMailUser);
    stroke_user = load_stroke_user(user_paths[ZY_DICT_STROKE_USER])
                      .value_or(std::vector<UserDict::StrokeEntry>{});
    // No path is registered for the wubi words here, so a save skips them until one is set for
    // their kind.
    wubi_user.clear();
    fixed_tops.clear();
    fixed_tops_dirty = false;
    user_paths[kPinnedKind] = join(dir, Tesselink::Dictionaries::kPinnedItemsFile);
    if (auto pinned = load_plain(user_paths[kPinnedKind], Dict::kKindPinnedItems)) {
        // The entry's code is the raw input and its phrase the pinned text. Appending in file
        // order restores the order of the pins, since a save writes them out first to last.
        for (const auto& e : *pinned) fixed_tops[e.code].push_back(e.phrase);
    } else {
        user_paths.erase(kPinnedKind);  // damaged: kept as it is, pins live for this session only
    }
    shape_tick = 0;
    // The tick resumes from the highest stored frequency: entries with 3, 9 and 5 give 9, and an
    // empty list leaves 0.
    for (const auto& e : stroke_user) shape_tick = std::max(shape_tick, e.frequency);
    converter_stale = true;
    return true;
}

// Called by Terminate after saving and after the callback thread has stopped, because what is
// dropped here is not written anywhere first. The phrases go back to an empty table, not to null.
// Neither this nor load_directory assigns the option block.
void ZYEngineMgr::Impl::unload() {
    core.reset();
    word_texts.clear();
    common.reset();
    categories.clear();
    wubi_codes.clear();
    stroke_codes.clear();
    wubi.reset();
    stroke.reset();
    converter.reset();
    model.reset();
    learned = Pinyin::LearnedWords();
    user_paths.clear();
    phrases = empty_personal_phrases();
    fixed_tops.clear();
    cloud.clear();
    clear_input();
    commit.clear();
    context.clear();
}

// Takes a snapshot on the calling thread and returns without waiting for the disk. The dirty flags
// are lowered at hand-over, not after a successful write; a failed write comes back through
// take_failure at the next save. The writer is created by the first save.
std::shared_ptr<const ZYUserDictSave> ZYEngineMgr::Impl::save_user_dictionaries() {
    if (!writer) writer = std::make_unique<UserDictWriter>();
    // What a write that failed held is handed over again.
    if (writer->take_failure()) {
        plain_dirty = true;
        fixed_tops_dirty = true;
    }
    // In the order the files were always written: the learned words, the pins, the
    // shape and address lists. The lists are copied or shared here, the images made
    // on the writer's thread.
    std::vector<UserDictWriter::File> files;
    // Not tied to a dirty flag. The lambda keeps the image it was given, and the costly step of
    // turning it into file bytes runs on the writer's thread.
    if (auto it = user_paths.find(ZY_DICT_PINYIN_USER); it != user_paths.end())
        files.push_back({it->second, [words = learned.image()] { return words->file_image(); }});
    // When the pinned file was found damaged its path is gone: the flag is still lowered, nothing
    // is written, and the pins live on in memory.
    if (fixed_tops_dirty) {
        if (auto it = user_paths.find(kPinnedKind); it != user_paths.end()) {
            std::vector<UserDict::PlainEntry> pinned;
            // Flattens the map to one row per pinned text. Input "ni" with texts A and B becomes
            // (A, "ni", 1) and (B, "ni", 1), which load_directory turns back into the same list in
            // the same order.
            for (const auto& [input, texts] : fixed_tops)
                for (const auto& text : texts) pinned.push_back({text, input, 1});
            files.push_back({it->second, [pinned = std::move(pinned)] {
                                 return UserDict::write_plain_dictionary(pinned,
                                                                         Dict::kKindPinnedItems);
                             }});
        }
        fixed_tops_dirty = false;
    }
    if (plain_dirty) {
        auto save_plain = [&](std::uint32_t kind, PlainList list, std::uint32_t file_kind) {
            auto it = user_paths.find(kind);
            if (it == user_paths.end()) return;
            // An empty list creates no new file, but one that already exists is rewritten, so that
            // deleting the last entry reaches the disk.
            if (list->empty() && !is_file(it->second)) return;
            files.push_back({it->second, [list = std::move(list), file_kind] {
                                 return UserDict::write_plain_dictionary(*list, file_kind);
                             }});
        };
        // The wubi words are held by value, so they are copied into a shared list here; the other
        // three lists are already shared and const.
        save_plain(ZY_DICT_WUBI_USER,
                   std::make_shared<const std::vector<UserDict::PlainEntry>>(wubi_user),
                   Dict::kKindWubiUser);
        save_plain(ZY_DICT_ENGLISH_USER, english_user, Dict::kKindEnglishUser);
        save_plain(ZY_DICT_WEBSITE_USER, website_user, Dict::kKindWebsiteUser);
        save_plain(ZY_DICT_MAIL_USER, mail_user, Dict::kKindMailUser);
        // Unlike the plain lists, the strokes are copied into the job and written even when there
        // are none and no file exists yet.
        if (auto it = user_paths.find(ZY_DICT_STROKE_USER); it != user_paths.end())
            files.push_back({it->second, [strokes = stroke_user] {
                                 return UserDict::write_stroke_dictionary(strokes);
                             }});
        plain_dirty = false;
    }
    auto save = std::make_shared<ZYUserDictSave>();
    // A damaged pinyin file is never saved over, and never counts as saved.
    writer->hand_over(std::move(files), save, !pinyin_user_refused);
    return save;
}

bool ZYEngineMgr::Impl::address_input() const {
    return Tesselink::Linux::looks_like_address(raw);
}

// Tests first whether the key continues the text left of the caret, as "." does after "www" with
// the caret at 3. The caret must lie within raw, or substr throws.
bool ZYEngineMgr::Impl::takes_address_key(char key) const {
    const std::string_view before =
        std::string_view(raw).substr(0, static_cast<std::size_t>(caret));
    if (Tesselink::Linux::continues_address(before, static_cast<unsigned char>(key))) return true;
    // An edit inside an address keeps it one.
    return before.size() < raw.size() && address_input() &&
           Tesselink::Linux::continues_address(raw, static_cast<unsigned char>(key));
}

ZYEngineMgr::ZYEngineMgr() : impl_(std::make_unique<Impl>()) {
    default_option(impl_->option);
}
// Defined here rather than in the header because unique_ptr needs the complete Impl to destroy it.
ZYEngineMgr::~ZYEngineMgr() = default;

// A second call returns true without looking at the directory, so changing directories takes a
// Terminate first. The level is not used. The flag is set only after the load succeeded, so a
// failed call can be repeated.
bool ZYEngineMgr::Initialize(const std::string& dictionary_directory, _ZY_SEARCH_LEVEL) {
    if (impl_->initialized) return true;
    if (!impl_->load_directory(dictionary_directory)) return false;
    impl_->initialized = true;
    impl_->start_update_thread();
    return true;
}

// Only stored; load_directory reads it, so a change has no effect on a session that is already
// running.
void ZYEngineMgr::SetLanguageModelDirectory(const std::string& directory) {
    impl_->model_directory = directory;
}

void ZYEngineMgr::SetLanguageModelStampFile(const std::string& path) {
    impl_->model_stamp = path;
}

bool ZYEngineMgr::IsInitialized() const {
    return impl_->initialized;
}

void ZYEngineMgr::Terminate() {
    if (!impl_->initialized) return;
    // What was learned since the last save survives the session, and so does what a
    // save that failed held: the writer is stopped only once it wrote both.
    Impl& s = *impl_;
    // Waits for the saves already handed over, so that the question about failures on the next
    // line covers them too.
    if (s.writer) s.writer->flush();
    const bool failed = s.writer && s.writer->take_failure();
    if (failed || s.learned.dirty() || s.plain_dirty || s.fixed_tops_dirty) {
        // take_failure was already asked above, so the save below cannot rely on its own question
        // to learn of the failure. Raising the flags by hand makes it hand those files over again.
        if (failed) s.plain_dirty = s.fixed_tops_dirty = true;
        (void)s.save_user_dictionaries();
    }
    s.writer.reset();
    // Comes before unload, so no callback is running while the session's data is taken apart.
    impl_->stop_update_thread();
    impl_->unload();
    impl_->initialized = false;
}

bool ZYEngineMgr::IsNnlmAvailable() const {
    return false;
}
bool ZYEngineMgr::InitializeNnlm(const std::string&) {
    return false;
}
void ZYEngineMgr::TerminateNnlm() {}
bool ZYEngineMgr::IsE2EAvailable() const {
    return false;
}
bool ZYEngineMgr::InitializeE2E(const std::string&, const std::string&) {
    return false;
}
void ZYEngineMgr::TerminateE2E() {}

// Waits for a call in progress, so once this returns the former function is no longer running and
// will not be called again. For the same reason the callback must not call this itself.
void ZYEngineMgr::SetCandidateUpdateCallback(std::function<void(_ZY_CAND_UPDATE_TYPE)> callback) {
    std::lock_guard call(impl_->callbacks->call_mutex);
    impl_->callbacks->callback = std::move(callback);
}

bool ZYEngineMgr::ApplyAsyncInferenceResult(_ZY_CAND_UPDATE_TYPE) {
    return false;
}

bool ZYEngineMgr::PostCandidateUpdateForTesting(_ZY_CAND_UPDATE_TYPE type) {
    if (!impl_->initialized) return false;
    {
        // The lock covers just the push and is released before the notification, so the woken
        // thread does not run straight into it.
        std::lock_guard lock(impl_->callbacks->mutex);
        impl_->callbacks->queue.push_back(type);
    }
    impl_->callbacks->wake.notify_one();
    return true;
}

bool ZYEngineMgr::GetOption(_ZY_OPTION& option) const {
    if (!impl_->initialized) return false;
    option = impl_->option;
    return true;
}

// Replaces the whole block: to change one field, read it with GetOption, edit that and pass it
// back. The converter is marked stale as well as the candidates, since both were made under the
// old options.
bool ZYEngineMgr::SetOption(const _ZY_OPTION& option) {
    if (!impl_->initialized) return false;
    impl_->option = option;
    impl_->converter_stale = true;
    impl_->invalidate();
    return true;
}

// Each refusal comes before the first change to the keyboard, so a failed switch keeps the current
// keyboard and composition.
bool ZYEngineMgr::SetActiveKeyboard(_ZY_KEYBOARD_TYPE type) {
    if (!impl_->initialized) return false;
    switch (type) {
        case ZY_KEYBOARD_PINYIN:
        case ZY_KEYBOARD_NINE_KEY:
            break;
        case ZY_KEYBOARD_SHUANGPIN:
            // Built-in scheme 3 serves until SetShuangPinType picks one; a scheme chosen earlier
            // is kept.
            if (!impl_->double_pinyin)
                impl_->double_pinyin = Pinyin::DoublePinyinScheme::builtin(3);
            break;
        case ZY_KEYBOARD_SHAPE:
            if (!impl_->wubi) return false;
            break;
        default:
            return false;
    }
    // Choosing the active keyboard again keeps the composition. A real change drops it, because
    // the keys were typed for the other layout.
    if (impl_->keyboard != type) {
        impl_->keyboard = type;
        impl_->clear_input();
        impl_->converter_stale = true;
    }
    return true;
}

bool ZYEngineMgr::SetShuangPinType(_ZY_PINYIN_SCHEME_ID id,
                                   const std::vector<_ZY_PINYIN_SHUANGPIN_ENCODE_ITEM>* items) {
    if (!impl_->initialized) return false;
    std::optional<Pinyin::DoublePinyinScheme> scheme;
    if (id >= 3 && id <= 9)
        scheme = Pinyin::DoublePinyinScheme::builtin(id);
    else if (id == ZY_PINYIN_SCHEME_CUSTOM && items)
        scheme = Pinyin::DoublePinyinScheme::from_items(*items);
    // An unknown id, a custom id without items or items that give no scheme end here, with the
    // former scheme still in use. On success the raw keys stay and are read anew under the new
    // scheme.
    if (!scheme) return false;
    impl_->double_pinyin = std::move(scheme);
    impl_->converter_stale = true;
    impl_->invalidate();
    return true;
}

bool ZYEngineMgr::SetCandidateMode(_ZY_CAND_MODE mode) {
    if (!impl_->initialized) return false;
    // Depends on the input of the moment, so the mode is asked for after typing. The next inserted
    // key sets it back to normal.
    if (mode == ZY_CAND_MODE_PERSON_NAME && !impl_->name_possible()) return false;
    if (mode != ZY_CAND_MODE_NORMAL && mode != ZY_CAND_MODE_PERSON_NAME) return false;
    impl_->candidate_mode = mode;
    impl_->invalidate();
    return true;
}

int ZYEngineMgr::GetCandidateFilter() const {
    return impl_->candidate_filter;
}

bool ZYEngineMgr::SetCandidateFilter(int filter) {
    if (!impl_->initialized) return false;
    impl_->candidate_filter = filter;
    impl_->invalidate();
    return true;
}

// The result says whether the key was consumed, not whether it changed something; false leaves it
// to the caller. The order of the tests matters: auxiliary code first, then letters and digits,
// then address keys, and the separator rules after those.
bool ZYEngineMgr::InputKey(wchar_t key, int) {
    Impl& s = *impl_;
    if (!s.initialized) return false;
    // Letters and Backspace belong to the auxiliary code while it is active; other keys fall
    // through to the raw input below.
    if (s.aux_active) {
        if (key >= L'a' && key <= L'z') {
            // At most four letters are kept; a fifth is consumed and dropped, so it does not slip
            // into the raw input.
            if (s.aux.size() < 4) s.aux.push_back(static_cast<char>(key));
            s.aux_view.clear();
            s.candidates_valid = false;
            return true;
        }
        if (key == 8) {
            // Backspace with no code letters left leaves the auxiliary mode and removes nothing
            // from the raw input.
            if (s.aux.empty()) {
                s.aux_active = false;
            } else {
                s.aux.pop_back();
            }
            s.candidates_valid = false;
            return true;
        }
    }
    // The shared path for keys added to raw. The commit text and the cloud phrases belong to the
    // former input, so they go with it.
    auto insert = [&](char c) {
        std::size_t held = s.raw.size();
        // Keys of chosen parts have left raw but still count: 5 keys in pieces and 250 in raw make
        // 255, and the next key is swallowed.
        for (const auto& piece : s.pieces) held += piece.raw.size();
        if (held >= kMaxInput) return true;  // swallowed: the input is full
        s.raw.insert(static_cast<std::size_t>(s.caret), 1, c);
        ++s.caret;
        s.commit.clear();
        s.cloud.clear();
        s.candidate_mode = ZY_CAND_MODE_NORMAL;
        s.invalidate();
        return true;
    };
    const bool shape = s.keyboard == ZY_KEYBOARD_SHAPE;
    if (key >= L'a' && key <= L'z') {
        if (shape && key == L'z' && s.raw.empty()) return false;  // z only stands inside a code
        return insert(static_cast<char>(key));
    }
    if (key >= L'A' && key <= L'Z' && !shape) return insert(static_cast<char>(key));
    if (key >= L'2' && key <= L'9' && s.keyboard == ZY_KEYBOARD_NINE_KEY)
        return insert(static_cast<char>(key));
    if (key == L';' && s.keyboard == ZY_KEYBOARD_SHUANGPIN && !s.raw.empty()) return insert(';');
    // The range leaves out the space and 127, and makes the cast to char lossless. Standing before
    // the separator branch, it inserts an apostrophe that takes_address_key accepts without
    // applying the rules for separators.
    if (key > 0x20 && key < 0x7F && s.takes_address_key(static_cast<char>(key)))
        return insert(static_cast<char>(key));
    if (key == L'\'') {
        if (shape || s.raw.empty() || s.caret == 0) return false;
        // A second separator in a row is consumed but not stored: "xi'" stays "xi'". It looks only
        // at the key left of the caret.
        if (s.raw[static_cast<std::size_t>(s.caret) - 1] == '\'') return true;
        return insert('\'');
    }
    if (key == 8) {
        if (s.caret > 0) {
            s.raw.erase(static_cast<std::size_t>(s.caret) - 1, 1);
            --s.caret;
        } else if (!s.pieces.empty()) {
            // At the start of what is left to choose, Backspace takes the last
            // choice back: its keys return in front, the caret after them.
            const std::string keys = s.pieces.back().raw;
            // The keys were copied out before this, as pop_back destroys the piece. With "hao"
            // left and "ni" as the last choice, raw becomes "nihao" and the caret 2.
            s.pieces.pop_back();
            s.raw.insert(0, keys);
            s.caret = static_cast<int>(keys.size());
        } else {
            // Nothing is left to take back, so the key is reported as not consumed.
            return false;
        }
        s.commit.clear();
        s.cloud.clear();
        s.invalidate();
        return true;
    }
    if (key == 127) {
        // Delete works on raw alone: at its end the key is refused, and chosen parts stay
        // untouched.
        if (static_cast<std::size_t>(s.caret) >= s.raw.size()) return false;
        s.raw.erase(static_cast<std::size_t>(s.caret), 1);
        s.cloud.clear();
        s.invalidate();
        return true;
    }
    return false;
}

bool ZYEngineMgr::InputKeys(const std::wstring& keys) {
    bool all = true;
    // InputKey stands left of &&, so the keys after a refused one are still typed; the result is
    // false if at least one was refused.
    for (wchar_t k : keys) all = InputKey(k, 0) && all;
    return all;
}

void ZYEngineMgr::ClearInput() {
    impl_->clear_input();
    impl_->cloud.clear();
    impl_->candidate_mode = ZY_CAND_MODE_NORMAL;
}

std::string ZYEngineMgr::GetInputString() const {
    return impl_->raw;
}
int ZYEngineMgr::GetCaretPos() const {
    return impl_->caret;
}

bool ZYEngineMgr::SetCaretPos(int position) {
    // A position equal to the size is allowed: the caret then stands after the last key. InputKey
    // relies on this range for its inserts and erases. Moving the caret does not mark the
    // candidates out of date.
    if (position < 0 || static_cast<std::size_t>(position) > impl_->raw.size()) return false;
    impl_->caret = position;
    return true;
}

// Finds the key at or after the caret, wraps to the start, and puts the caret behind it, so
// repeated calls step through its occurrences. In "nihaoni" with the caret at 7, "n" gives 1, then
// 6, then 1 again.
bool ZYEngineMgr::LocateCaret(wchar_t key) {
    const std::string& raw = impl_->raw;
    if (raw.empty() || key > 0x7F) return false;
    const char c = static_cast<char>(key);
    const std::size_t from = static_cast<std::size_t>(impl_->caret);
    std::size_t at = raw.find(c, from < raw.size() ? from : 0);
    if (at == std::string::npos) at = raw.find(c);
    if (at == std::string::npos) return false;
    impl_->caret = static_cast<int>(at + 1);
    return true;
}

bool ZYEngineMgr::CommitCompose(int) {
    if (!impl_->initialized) return false;
    // The remaining keys are committed as typed, not converted: a chosen text 你 with "hao" left
    // gives "你hao". It is put together before clear_input, which takes away the raw keys it is
    // made of.
    impl_->commit = impl_->pieces_text() + impl_->raw;
    impl_->clear_input();
    return true;
}

// Works on the learned words, not on the keys: raw, caret and chosen parts are not changed here.
bool ZYEngineMgr::RollbackInput() {
    if (!impl_->initialized) return false;
    return impl_->learned.undo_last();
}

void ZYEngineMgr::ClearContext() {
    impl_->context.clear();
}

bool ZYEngineMgr::UpdatePreCursorString(const std::string& text) {
    if (!impl_->initialized) return false;
    impl_->set_context(text);
    return true;
}

// The argument makes no difference: either value drops the context set by UpdatePreCursorString.
bool ZYEngineMgr::UpdatePreCursorUnknown(bool) {
    if (!impl_->initialized) return false;
    impl_->context.clear();
    return true;
}

std::uint32_t ZYEngineMgr::GetEngineState() const {
    std::uint32_t state = 0;
    if (impl_->initialized && impl_->stroke_mode()) state |= ZY_STATE_SECOND;
    if (impl_->aux_active) state |= ZY_STATE_ASSIST_CODE;
    return state;
}

std::uint32_t ZYEngineMgr::GetInputTips() const {
    if (!impl_->initialized || impl_->raw.empty()) return 0;
    return impl_->name_possible() ? ZY_TIP_PERSON_NAME : 0;
}

// The count is not a limit; the result is the length of the whole list. Asking GetCandidateCount
// directly builds the list just the same.
int ZYEngineMgr::PrepareCandidates(int) {
    if (!impl_->initialized) return 0;
    impl_->build_candidates();
    return GetCandidateCount();
}

int ZYEngineMgr::GetCandidateCount() const {
    if (!impl_->initialized) return 0;
    impl_->build_candidates();
    // With auxiliary letters typed, the count is that of the filtered view; right after entering
    // the mode, with no letter yet, it is still the full list.
    if (impl_->aux_active && !impl_->aux.empty()) return static_cast<int>(impl_->aux_view.size());
    return static_cast<int>(impl_->candidates.size());
}

std::string ZYEngineMgr::GetCandidateDisplay(int index) const {
    auto* c = impl_->listed(index);
    return c ? impl_->shown(c->text) : std::string();
}

std::string ZYEngineMgr::GetCandidatePhrase(int index) const {
    return GetCandidateDisplay(index);
}

std::string ZYEngineMgr::GetCandidateEncode(int index) const {
    auto* c = impl_->candidate(index);
    return c ? c->encode : std::string();
}

std::string ZYEngineMgr::GetCandidateOrigin(int index) const {
    if (index == 0xFFFF) return impl_->raw;
    auto* c = impl_->listed(index);
    // A candidate covers raw from its start up to `end`: with "nihao" and an end of 2 the result
    // is "ni".
    return c ? impl_->raw.substr(0, std::min(c->end, impl_->raw.size())) : std::string();
}

std::string ZYEngineMgr::GetCandidateCompString(int index, int* caret, _ZY_COMP_RANGE* range,
                                                int) const {
    // Both outputs may be null. They are reset before the first return, so a caller never sees old
    // values beside an empty string.
    if (caret) *caret = 0;
    if (range) *range = {};
    if (index == 0xFFFF) {
        if (!impl_->initialized || (impl_->raw.empty() && impl_->pieces.empty())) return {};
        // The whole input: the texts chosen so far, then the keys left as typed.
        EngineCandidate rest;
        // A temporary candidate of the raw kind that covers every key left lets comp_string serve
        // this case like an ordinary candidate.
        rest.kind = EngineCandidate::Kind::kRaw;
        rest.end = impl_->raw.size();
        return impl_->comp_string(rest, caret, range);
    }
    auto* c = impl_->candidate(index);
    if (!c) return {};
    return impl_->comp_string(*c, caret, range);
}

std::uint32_t ZYEngineMgr::GetCandidateInfo(int index) const {
    auto* c = impl_->listed(index);
    return c ? c->info : 0;
}

bool ZYEngineMgr::SelectCandidate(int index) {
    if (!impl_->initialized) return false;
    // Looked up before the auxiliary code is ended, since the index belongs to the list as it
    // stands now. The list is not marked out of date here, as select still reads through c.
    auto* c = impl_->candidate(index);
    if (!c) return false;
    impl_->aux_active = false;
    impl_->aux.clear();
    return impl_->select(*c);
}

std::string ZYEngineMgr::GetCommitPhrase() const {
    return impl_->shown(impl_->commit);
}

void ZYEngineMgr::ClearCandidates() {
    impl_->invalidate();
}

bool ZYEngineMgr::DeleteCandidate(int index) {
    if (!impl_->initialized) return false;
    auto* c = impl_->candidate(index);
    if (!c) return false;
    // Words are forgotten by text and syllables, so one without syllables cannot be deleted. The
    // converter is marked stale because it was made with the word still present.
    if (c->kind == EngineCandidate::Kind::kWord && !c->syllables.empty()) {
        impl_->learned.forget(c->text, c->syllables, c->system_word);
        impl_->converter_stale = true;
    } else if (c->kind == EngineCandidate::Kind::kShape && !c->system_word) {
        // Only learned shape entries can go; the base tables stay as shipped.
        impl_->forget_shape(impl_->keyboard == ZY_KEYBOARD_SHAPE, c->text);
    } else {
        return false;
    }
    // Comes last because c is a pointer to a listed candidate, and the calls above still read its
    // text.
    impl_->invalidate();
    return true;
}

int ZYEngineMgr::SetFixTopItem(int index) {
    auto* c = impl_->listed(index);
    if (!c || c->text.empty()) return 1;
    // Pins belong to the exact raw input. Erasing before inserting moves a text already pinned to
    // the front without doubling it: pinning B in [A, B] gives [B, A].
    auto& list = impl_->fixed_tops[impl_->raw];
    std::erase(list, c->text);
    list.insert(list.begin(), c->text);
    impl_->fixed_tops_dirty = true;
    impl_->invalidate();
    return 0;
}

int ZYEngineMgr::DelFixTopItem(int index) {
    auto* c = impl_->listed(index);
    if (!c) return 1;
    auto it = impl_->fixed_tops.find(impl_->raw);
    if (it == impl_->fixed_tops.end()) return 1;
    const auto before = it->second.size();
    std::erase(it->second, c->text);
    // An unchanged size means the candidate was not pinned for this input, which is reported as a
    // failure and raises no dirty flag.
    if (it->second.size() == before) return 1;
    // The emptied list is removed, so that an input without pins has no entry in the map.
    if (it->second.empty()) impl_->fixed_tops.erase(it);
    impl_->fixed_tops_dirty = true;
    impl_->invalidate();
    return 0;
}

std::shared_ptr<const ZYUserDictSave> ZYEngineMgr::SaveUserDictLater() {
    if (!impl_->initialized) return nullptr;
    return impl_->save_user_dictionaries();
}

bool ZYEngineMgr::SaveUserDict() {
    const auto save = SaveUserDictLater();
    // Without a session there is no save object, and the answer is false rather than a wait.
    return save && save->wait();
}

std::shared_ptr<const ZYUserDictSave> ZYEngineMgr::UserDictSavesSoFar() {
    if (!impl_->initialized) return nullptr;
    auto save = std::make_shared<ZYUserDictSave>();
    // An empty hand-over takes its place behind the earlier ones and so marks the point where they
    // were tried. Without a writer nothing was ever handed over, and the object is settled at
    // once; otherwise wait() would block.
    if (impl_->writer)
        impl_->writer->hand_over({}, save, true);
    else
        save->settle(true);
    return save;
}

// Needs some input to filter. Entering again while active starts over with an empty code.
bool ZYEngineMgr::EnterAuxCode(_ZY_AST_CODE_TYPE, int) {
    if (!impl_->initialized || impl_->raw.empty()) return false;
    impl_->aux_active = true;
    impl_->aux.clear();
    impl_->candidates_valid = false;
    return true;
}

bool ZYEngineMgr::IsAuxCodeActive() const {
    return impl_->aux_active;
}
std::string ZYEngineMgr::GetAuxCodeString() const {
    return impl_->aux;
}

bool ZYEngineMgr::SelectAuxCodeItem(int index) {
    return SelectCandidate(index);
}

bool ZYEngineMgr::ExitAuxCode() {
    if (!impl_->aux_active) return false;
    impl_->aux_active = false;
    impl_->aux.clear();
    impl_->candidates_valid = false;
    return true;
}

// Unlike ExitAuxCode it gives no answer and does its work even when the mode is not active.
void ZYEngineMgr::ResetAuxCode() {
    impl_->aux_active = false;
    impl_->aux.clear();
    impl_->candidates_valid = false;
}

std::string ZYEngineMgr::GetCloudInput() const {
    if (!impl_->initialized || !impl_->cloud_applies()) return {};
    return impl_->raw;
}

// Needs raw input, as the phrases are tied to it and the next edit drops them. True means the call
// was accepted, even if no phrase was kept.
bool ZYEngineMgr::AddCloudPhrases(bool replace, const std::vector<_ZY_CLOUD_ITEM>& items) {
    if (!impl_->initialized || impl_->raw.empty()) return false;
    if (replace) impl_->cloud.clear();
    for (const auto& item : items) {
        // Counts up to the terminator but at most 63 units, so a text that lacks one is not read
        // past its array of 64. The text_length field is not consulted.
        std::size_t n = 0;
        while (n < 63 && item.text[n]) ++n;
        std::string text = Tesselink::Storage::encode_utf8(std::u16string_view(item.text, n));
        // Empty texts and repeats are dropped and the order of arrival is kept: A held and A, B
        // added gives A, B.
        if (!text.empty() &&
            std::find(impl_->cloud.begin(), impl_->cloud.end(), text) == impl_->cloud.end())
            impl_->cloud.push_back(std::move(text));
    }
    impl_->invalidate();
    return true;
}

void ZYEngineMgr::ClearCloudPhrases() {
    impl_->cloud.clear();
    impl_->invalidate();
}

}  // namespace ZY_W
