// SPDX-License-Identifier: Apache-2.0
// The clipboard's device-independent bitmap, the one clipboard format the program uses.
#pragma once

#include <QImage>

namespace tawqi::win32 {

// Puts the picture on the clipboard as a bitmap, replacing what was there.
void SetClipboardBitmap(const QImage& image);
// The clipboard's bitmap, or a null image when the clipboard holds none.
QImage ClipboardBitmap();
// Leaves nothing on the clipboard.
void EmptyClipboard();

}  // namespace tawqi::win32
