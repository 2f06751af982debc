/*
 * Puts two fixed preference answers in front of another preference snapshot, and compares texts
 * without regard to ASCII case. The factory wraps a shared base snapshot in the overlay class,
 * which builds both answers once, at construction, and keeps the base alive through its shared
 * pointer. A lookup tries the two overlaid keys first and hands every other key, as well as the
 * validity question, down to the base.
 */
#include "skin/native_skin_source_records.h"

#include <utility>

#include "common/utf8.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kSkinGuidKey = "Skin/SkinGUID";
constexpr std::string_view kStateItemColorKey = "Skin/StateItemColor";

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

Storage::IniValue text_value(std::string text) {
    Storage::IniValue value;
    // Decoding comes first because the next step moves `text` away.
    value.texts.push_back(Storage::decode_utf8_lossy(text, false));
    value.parts.push_back({Storage::IniValue::Kind::text, std::move(text)});
    return value;
}

// Stands a menu selection in front of the captured preferences.
class MenuSkinPreferences final : public Storage::PreferenceSnapshot {
public:
    MenuSkinPreferences(std::shared_ptr<Storage::PreferenceSnapshot> base,
                        std::string_view requested_id)
        : base_(std::move(base)),
          skin_guid_(text_value(std::string(requested_id))),
          state_item_color_(text_value("0")) {}

    [[nodiscard]] bool valid() const override { return base_->valid(); }

    [[nodiscard]] const Storage::IniValue* find(std::string_view key) const override {
        // The pointer refers to a member, so it is good only while this object lives.
        if (key == kSkinGuidKey) return &skin_guid_;
        if (key == kStateItemColorKey) return &state_item_color_;
        return base_->find(key);
    }

    [[nodiscard]] std::vector<std::string> keys() const override {
        std::vector<std::string> keys = base_->keys();
        for (const std::string_view key : {kSkinGuidKey, kStateItemColorKey}) {
            // Added only when the base has no value for it, so a base that lists the key does not
            // yield it twice.
            if (base_->find(key) == nullptr) keys.emplace_back(key);
        }
        return keys;
    }

private:
    std::shared_ptr<Storage::PreferenceSnapshot> base_;
    Storage::IniValue skin_guid_;
    Storage::IniValue state_item_color_;
};

}  // namespace

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::shared_ptr<Storage::PreferenceSnapshot> make_menu_skin_preferences(
    std::shared_ptr<Storage::PreferenceSnapshot> base, std::string_view requested_id) {
    return std::make_shared<MenuSkinPreferences>(std::move(base), requested_id);
}

}  // namespace Tesselink::Linux
