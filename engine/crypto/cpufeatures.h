#pragma once

namespace engine {

// Which processor instructions the primitives may use. The answer is read from the processor once
// and cached; every primitive asks again on each call, so a switch takes effect immediately and a
// context set up on one path can be continued on the other (both keep the same state layout).

// The processor has AES-NI (with SSE4.1), resp. the SHA extensions (with SSSE3 and SSE4.1).
bool crypto_cpu_has_aes();
bool crypto_cpu_has_sha();

// Test-only: true makes every primitive take its portable path even where the processor has the
// instructions, so that tests can check both paths on one machine; false restores the normal
// choice. The program itself never calls it.
void crypto_force_portable(bool portable);

// The paths actually taken now: the processor's capability unless the portable path is forced.
bool crypto_use_aes_instructions();
bool crypto_use_sha_instructions();

}  // namespace engine
