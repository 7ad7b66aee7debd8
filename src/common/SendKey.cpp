// SPDX-License-Identifier: Apache-2.0
#include "common/SendKey.h"

#include "vb/Variant.h"
#include "win32/Win32.h"

namespace tawqi {

// Passes key codes to the keyboard input; narrowing to a byte comes first, so a bad code raises
// before any event.
void PressKey(std::int32_t keyCode) {
    const std::uint8_t vk = vb::RoundToByte(double(keyCode));
    win32::keybd_event(vk, 0, win32::KEYEVENTF_EXTENDEDKEY, 0);
}

void SendTabKey(std::int32_t& keyCode) { PressKey(keyCode); }

}  // namespace tawqi
