#pragma once

// The two ways to compile a native scene: from a skin archive through ports, and
// from the resource files of a directory. Both share the process-wide caches, so
// a scene or media container still held anywhere is reused. Any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "motion/scene/media_bank.h"
#include "motion/scene/scene_definition.h"

namespace Tesselink::Scene {

inline constexpr std::string_view kSceneCompileError = "原素材动效场景无效或超出预算";

// The bytes of one archive resource; no owner when there is no such resource.
struct ResourceBytes {
    std::shared_ptr<const void> owner;  // keeps the bytes alive
    std::uint64_t size = 0;
    const unsigned char* data = nullptr;
};
using ResourceReader = std::function<ResourceBytes(int number)>;

// Compiles the scene `reference` names ("resourceId", "sha256", "mediaResourceId",
// "mediaSha256", "sceneState") from the archive `identity` reads through `reader`.
// Empty on failure, with kSceneCompileError in *error when given. An exception of
// a port passes to the caller.
[[nodiscard]] std::shared_ptr<const Definition> compile_from_archive(
    const nlohmann::json& reference, std::string_view identity, const ResourceReader& reader,
    const Sha256Port& sha256, std::string* error);

// The same, from "resource_NNN.data" files directly in `directory`.
[[nodiscard]] std::shared_ptr<const Definition> compile_from_directory(
    const nlohmann::json& reference, const std::string& directory, const Sha256Port& sha256,
    std::string* error);

}  // namespace Tesselink::Scene
