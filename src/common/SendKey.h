// SPDX-License-Identifier: Apache-2.0
// Synthetic key strokes through the keyboard input.
#pragma once

#include <cstdint>

namespace tawqi {

// One key-down event of the virtual key, marked as an extended key. Overflow (error 6) outside
// 0..255, and then nothing is sent.
void PressKey(std::int32_t keyCode);

// The main window's way of turning Enter into Tab.
void SendTabKey(std::int32_t& keyCode);

}  // namespace tawqi
