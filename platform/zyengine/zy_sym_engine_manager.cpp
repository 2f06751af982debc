#include "platform/zyengine/dict_file.h"
#include "platform/zyengine/symbol_dict_format.h"
#include "platform/zyengine/zy_engine.h"

namespace ZY_W {
namespace {

constexpr std::uint64_t kMaxSymbolFile = 0x4000000;

using Category = Dict::SymbolDictCategory;

std::vector<Category> parse_categories(Dict::Section s) {
    return Dict::parse_symbol_categories(
        std::string_view(reinterpret_cast<const char*>(s.data), s.size));
}

}  // namespace

struct ZYSymEngineManager::Impl {
    bool initialized = false;
    std::vector<Category> sets[3];  // symbols, the second symbol set, emoji
    const std::vector<Category>& set(bool alt) const { return sets[alt ? 1 : 0]; }
    static const Category* at(const std::vector<Category>& list, int i) {
        return i >= 0 && static_cast<std::size_t>(i) < list.size()
                   ? &list[static_cast<std::size_t>(i)]
                   : nullptr;
    }
};

ZYSymEngineManager::ZYSymEngineManager() : impl_(std::make_unique<Impl>()) {}
ZYSymEngineManager::~ZYSymEngineManager() = default;

bool ZYSymEngineManager::Initialize() {
    impl_->initialized = true;
    return true;
}

bool ZYSymEngineManager::OpenDict(const std::string& path) {
    if (!impl_->initialized) return false;
    auto mapped = Dict::MappedFile::open(path, kMaxSymbolFile);
    if (!mapped) return false;
    auto view = Dict::parse_sectioned(mapped->data(), mapped->size());
    if (!view || view->kind != Dict::kKindSymbol) return false;
    for (std::uint32_t i = 0; i < 3; ++i) impl_->sets[i] = parse_categories(view->find(i + 1));
    return true;
}

int ZYSymEngineManager::GetCateTotal(bool alt) const {
    return static_cast<int>(impl_->set(alt).size());
}

std::string ZYSymEngineManager::GetCateName(int category, bool alt) const {
    auto* c = Impl::at(impl_->set(alt), category);
    return c ? c->name : std::string();
}

int ZYSymEngineManager::GetItemTotal(int category, bool alt) const {
    auto* c = Impl::at(impl_->set(alt), category);
    return c ? static_cast<int>(c->items.size()) : 0;
}

std::string ZYSymEngineManager::GetItemData(int category, int item, bool alt) const {
    auto* c = Impl::at(impl_->set(alt), category);
    if (!c || item < 0 || static_cast<std::size_t>(item) >= c->items.size()) return {};
    return c->items[static_cast<std::size_t>(item)];
}

int ZYSymEngineManager::GetEmojiCateTotal() const {
    return static_cast<int>(impl_->sets[2].size());
}

std::string ZYSymEngineManager::GetEmojiCateName(int category) const {
    auto* c = Impl::at(impl_->sets[2], category);
    return c ? c->name : std::string();
}

int ZYSymEngineManager::GetEmojiItemTotal(int category) const {
    auto* c = Impl::at(impl_->sets[2], category);
    return c ? static_cast<int>(c->items.size()) : 0;
}

std::string ZYSymEngineManager::GetEmojiItemData(int category, int item) const {
    auto* c = Impl::at(impl_->sets[2], category);
    if (!c || item < 0 || static_cast<std::size_t>(item) >= c->items.size()) return {};
    return c->items[static_cast<std::size_t>(item)];
}

void ZYSymEngineManager::Terminate() {
    for (auto& s : impl_->sets) s.clear();
    impl_->initialized = false;
}

}  // namespace ZY_W
