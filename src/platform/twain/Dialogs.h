// SPDX-License-Identifier: Apache-2.0
// The layer's two windows: the scanner chooser and the scan's progress.
#pragma once

#include "twain/Scanner.h"

class QWidget;

namespace tawqi::twain {

// Shows the chooser over `parent`, starting from `settings`; when the operator confirms, the
// choice is saved and `settings` holds it. True when a scanner was chosen.
bool RunChooser(QWidget* parent, ScanSettings& settings);

// Tells the operator how a scan ended, in Arabic; nothing for a scan done or cancelled.
void Tell(Outcome outcome, std::string_view reason = {});

// Runs one scan on a worker thread while its progress shows; the worker is finished and the
// scanner closed when this returns, also when the program ends meanwhile (then ProgramEnded
// passes on). `image` and `foundDevice` are set as the scan left them.
Outcome RunScanWithProgress(QWidget* parent, const ScanSettings& settings, QImage& image,
                            std::string& foundDevice, bool preview = false,
                            double* dotsPerInch = nullptr, std::string* reason = nullptr);

}  // namespace tawqi::twain
