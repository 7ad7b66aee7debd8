// SPDX-License-Identifier: Apache-2.0
// libsodium started before any of its hashes; starting it again is cheap and harmless.
#pragma once

namespace tawqi::bank::auth {

// Throws std::runtime_error when the library cannot start.
void StartSodium();

}  // namespace tawqi::bank::auth
