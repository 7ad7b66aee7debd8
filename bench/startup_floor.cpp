// SPDX-License-Identifier: Apache-2.0
// The floor: the toolkit alone opening an empty window of the main window's size.
#include <QApplication>
#include <QWidget>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w;
    w.setFixedSize(703, 533);
    w.show();
    QCoreApplication::processEvents();
    std::_Exit(w.isVisible() ? 0 : 1);
}
