// SPDX-License-Identifier: Apache-2.0
// Scanning, as the program calls it: choose a scanner, and scan to the clipboard. Backed by SANE.
#pragma once

#include <cstdint>

namespace tawqi::twain {

// Lets the operator choose the scanner (and its scan settings) that later scans use; the choice
// is kept in the per-user settings. `owner` is the handle of the window the dialog belongs to.
// 1 when a scanner was chosen, 0 when the operator cancelled or no scanner could be offered.
int TWAIN_SelectImageSource(std::intptr_t owner);

// Scans one picture with the chosen scanner (or the only one) and leaves it on the clipboard as
// a bitmap. Progress and every failure are shown to the operator by the layer's own dialogs.
// 1 when a picture is on the clipboard; 0 otherwise, and then the clipboard is left as it was.
// `flags` is reserved and must be 0.
int TWAIN_AcquireToClipboard(std::intptr_t owner, std::int32_t flags);

}  // namespace tawqi::twain
