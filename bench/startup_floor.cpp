// SPDX-License-Identifier: Apache-2.0
// The floor: the toolkit alone, a hello world painting one widget of the main window's size. Its
// first paint is told as the program's forms tell theirs (TAWQI_PAINTED_FD), and it runs on until
// the probe ends it.
#include <unistd.h>

#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <cstdlib>

namespace {

class Hello : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Hello"));
        if (told_) return;
        told_ = true;
        if (const char* fd = std::getenv("TAWQI_PAINTED_FD")) {
            [[maybe_unused]] const ssize_t n = ::write(std::atoi(fd), "floor\n", 6);
        }
    }

private:
    bool told_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Hello w;
    w.setFixedSize(703, 533);
    w.show();
    return app.exec();
}
