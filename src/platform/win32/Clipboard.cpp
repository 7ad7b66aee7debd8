// SPDX-License-Identifier: Apache-2.0
#include "win32/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tawqi::win32 {

namespace {
QClipboard* Board() { return qGuiApp ? QGuiApplication::clipboard() : nullptr; }
}  // namespace

void SetClipboardBitmap(const QImage& image) {
    if (QClipboard* c = Board()) c->setImage(image);
}

QImage ClipboardBitmap() {
    QClipboard* c = Board();
    if (!c) return {};
    const QMimeData* data = c->mimeData();
    if (!data || !data->hasImage()) return {};
    return c->image();
}

void EmptyClipboard() {
    if (QClipboard* c = Board()) c->clear();
}

}  // namespace tawqi::win32
