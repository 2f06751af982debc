#pragma once

// The one owner of the engine's user dictionaries in the host. Its tasks work
// on one shared State (native_user_dictionary_owner_state.h).

namespace Tesselink::Linux {

class NativeUserDictionaryOwner {
public:
    struct State;
};

}  // namespace Tesselink::Linux
