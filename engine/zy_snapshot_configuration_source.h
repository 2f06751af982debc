#pragma once

#include <string>
#include <string_view>

#include "common/preference_snapshot.h"
#include "engine/zy_configuration.h"

namespace Tesselink::input_engine {

// Reads the entries of the group "Base" from a preference snapshot, with the
// engine's own rules for turning raw INI values into integers and texts. The
// snapshot is borrowed: it must outlive the source and must not change while
// it is read.
class ZySnapshotConfigurationSource : public ZyConfigurationSource {
public:
    explicit ZySnapshotConfigurationSource(const Storage::PreferenceSnapshot* snapshot);
    ~ZySnapshotConfigurationSource() override = default;

    [[nodiscard]] int integer(std::string_view name, int fallback) const override;
    [[nodiscard]] std::u16string text(std::string_view name,
                                      std::u16string_view fallback) const override;

private:
    const Storage::PreferenceSnapshot* snapshot_;
};

}  // namespace Tesselink::input_engine
