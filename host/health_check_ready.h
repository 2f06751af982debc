#pragma once

namespace Tesselink::Linux {

// Exit statuses of `TesselinkHost --health-check-ready`.
enum class HealthCheckExit : int {
    ready = 0,               // the host answered exactly the expected ready line
    bad_variables = 8,       // a candidate variable is unset, empty, too long or malformed
    other_installation = 9,  // the runtime id names another installation than ours
    not_ready = 12,          // no host, a foreign peer, a refusal or any other reply
};

// Asks the running host, through the candidate health endpoint named by
// TESSELINK_CANDIDATE_HEALTH_ENDPOINT, _CHALLENGE and TESSELINK_CANDIDATE_RUNTIME_ID,
// whether it is ready, within two seconds. The peer must be of our user and run
// our very executable. Returns the process exit status; prints nothing.
[[nodiscard]] int health_check_ready();

}  // namespace Tesselink::Linux
