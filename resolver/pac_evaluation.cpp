#include "resolver/pac_evaluation.h"

namespace Tesselink::Linux::Resolver {

std::optional<std::vector<std::string>> evaluate_pac(std::string_view, std::string_view,
                                                     std::string_view) {
    return std::nullopt;
}

}  // namespace Tesselink::Linux::Resolver
