// The IInputEngine contract on the host's scripted test engine.

#include <memory>

#include "host/tests/scripted_engine.h"
#include "tests/support/input_engine_contract.h"

namespace Tesselink::Testing {
namespace {

// Runs two shared contract suites against one engine case, whose factory returns a new
// ScriptedEngine over a fresh EngineScript at each call, so no two engines share script state.
const EngineCase kScriptedEngine{"scripted_engine", [] {
                                     return std::make_unique<Linux::Testing::ScriptedEngine>(
                                         std::make_shared<Linux::Testing::EngineScript>());
                                 }};

INSTANTIATE_TEST_SUITE_P(Engines, InputEngineContract, ::testing::Values(kScriptedEngine),
                         InputEngineContract::name_of);
// The prefix can repeat because gtest joins it with the suite name.
INSTANTIATE_TEST_SUITE_P(Engines, ComposingEngineContract, ::testing::Values(kScriptedEngine),
                         InputEngineContract::name_of);

}  // namespace
}  // namespace Tesselink::Testing
