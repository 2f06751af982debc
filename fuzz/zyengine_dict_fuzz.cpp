// The typing engine's dictionary loaders over arbitrary bytes: every layout it
// maps or reads (system lexicons, the language model, shape tables, user
// dictionaries).

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/zyengine/code_table.h"
#include "platform/zyengine/language_model.h"
#include "platform/zyengine/pinyin_lexicon.h"
#include "platform/zyengine/user_dict_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ZY_W;
    for (std::uint32_t kind : {Dict::kKindPinyinCore, Dict::kKindPinyinCommon}) {
        if (auto lexicon = Pinyin::LexiconFile::parse(data, size, kind)) {
            // Walk what the loader accepted the way conversion does.
            for (std::uint32_t n = 0; n < 64 && !lexicon->empty(); ++n) {
                (void)lexicon->find_path({static_cast<Pinyin::SyllableId>(n), 1});
                const auto& node = lexicon->node(0);
                for (std::uint32_t k = 0; k < node.word_count; ++k)
                    (void)lexicon->text(lexicon->word(node.first_word + k));
                (void)lexicon->lower_child(0, static_cast<Pinyin::SyllableId>(n));
            }
        }
    }
    if (auto model = Model::LanguageModel::parse(data, size)) {
        // A stamp stands for the full check on later starts: the layout check
        // must take every image the full check takes, as the same model.
        const auto stamped = Model::LanguageModel::parse_checked_before(data, size);
        if (!stamped || stamped->word_count() != model->word_count() ||
            stamped->context_count() != model->context_count())
            std::abort();
        // Look words up and price pairs the way the sentence search does.
        for (std::uint32_t w = 0; w < model->word_count() && w < 64; ++w) {
            (void)model->find(model->text(w));
            (void)model->cost(Model::kNoWord, w);
            (void)model->cost(w, (w * 7) % model->word_count());
            for (const auto& pair : model->followers(w)) {
                const std::uint32_t next = Model::pair_next(pair);
                (void)model->text(next);
                // And the word after the two, through their triples or the back-off.
                const std::uint32_t context = model->context(w, next);
                (void)model->cost(context, next, (w * 13) % model->word_count());
            }
        }
        (void)model->find("的");
    }
    for (std::uint32_t kind : {Dict::kKindWubiBase, Dict::kKindStrokeBase}) {
        if (auto table = Shape::CodeTable::parse(data, size, kind)) {
            auto [first, last] = table->prefix_range("g");
            for (std::size_t i = first; i < last && i < first + 16; ++i) (void)table->text(i);
        }
    }
    if (auto image = UserDict::read_pinyin_dictionary(data, size))
        (void)UserDict::write_pinyin_dictionary(image->entries, image->blocked);
    if (auto entries = UserDict::read_stroke_dictionary(data, size))
        (void)UserDict::write_stroke_dictionary(*entries);
    (void)UserDict::read_plain_dictionary(data, size, Dict::kKindWubiUser);
    return 0;
}
