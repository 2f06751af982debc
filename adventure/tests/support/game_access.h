#pragma once

// Reaches the members of a game that only its journey steps drive, for tests.

#include <cstdint>

#include "adventure/game.h"
#include "adventure/game_impl.h"

namespace Tesselink::Adventure {

struct GameAccess {
    static Game::Impl& of(Game& game) { return *game.impl_; }
    static void rebuild(Game& game, std::int64_t from) { game.rebuild_scenery(from); }
};

}  // namespace Tesselink::Adventure
