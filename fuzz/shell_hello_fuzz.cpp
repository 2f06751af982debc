// Hello replies of the shell extension: the reply handler's JSON steps. A refused
// reply leaves the link down; an accepted one raises it with the epoch one higher.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "display/shell/native_shell_surfaces_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    HostSkinPublicationStore store;
    NativeShellSurfaces::Impl impl(store, [](NativeSkinBackendEvent) { return true; }, {});
    try {
        impl.accept_hello(":1.9", std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const nlohmann::json::exception&) {
    }
    if (impl.link_up()) {
        if (impl.context.link_epoch != 1 || !is_shell_hex_id(impl.instance)) __builtin_trap();
        for (const double scale : impl.context.scale) {
            if (!std::isfinite(scale) || scale < 0.5 || scale > 4) __builtin_trap();
        }
    } else if (impl.context.link_epoch != 0) {
        __builtin_trap();
    }
    return 0;
}
