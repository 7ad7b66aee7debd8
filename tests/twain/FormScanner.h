// SPDX-License-Identifier: Apache-2.0
// The tests' form scanner (form_backend.cpp) beside SANE's test scanner, and the chooser as a
// clerk uses it with them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <QComboBox>
#include <QListWidget>
#include <QTest>

#include "forms/Forms.h"
#include "twain/SaneConfig.h"
#include "twain/Session.h"

namespace tawqi::twain::sanetest {

// SANE's test scanner beside the tests' own form scanner (form_backend.cpp), whose drop-out the
// test scanner lacks: libsane looks for backends in the library path before its own folder.
inline std::filesystem::path UseFormScanner() {
    const std::filesystem::path dir = MakeSaneConfig("test\ntawqiform\n");
    ::setenv("SANE_CONFIG_DIR", dir.c_str(), 1);
    const char* path = std::getenv("LD_LIBRARY_PATH");
    const std::string libraries =
        std::string(TAWQI_FORM_BACKEND_DIR) + (path && *path ? ":" + std::string(path) : "");
    ::setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
    return dir;
}

// For a whole test program, made before its first sane_init (whatever SANE the test command set
// up: the program needs its own) and removed at its end: the two scanners and a settings home of
// its own.
struct FormScannerDesk {
    std::filesystem::path sane, config;
    FormScannerDesk() : sane(UseFormScanner()) {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "tawqi-dropout-home-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        config = tmpl;
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    ~FormScannerDesk() {
        std::error_code ec;
        std::filesystem::remove_all(sane, ec);
        std::filesystem::remove_all(config, ec);
    }
    FormScannerDesk(const FormScannerDesk&) = delete;
    FormScannerDesk& operator=(const FormScannerDesk&) = delete;
};

// The form scanner as SANE lists it.
inline constexpr const char* kFormScanner = "tawqiform:card";
inline constexpr const char* kFormScannerKey = "Tawqi|form scanner|flatbed scanner";
// The grey of its frame for each drop-out, in the order of its list: None, Red, Green, Blue.
inline constexpr int kFormCodes[] = {20, 60, 100, 140};

struct Chooser {
    QWidget* window;
    QListWidget* devices;
    QComboBox* mode;
    QComboBox* dropOut;
};

// The chooser once its list is in.
inline Chooser Open(const forms::ModalInfo& info) {
    Chooser c{info.window, info.window->findChild<QListWidget*>("devices"),
              info.window->findChild<QComboBox*>("mode"),
              info.window->findChild<QComboBox*>("dropOut")};
    EXPECT_TRUE(c.devices && c.mode && c.dropOut);
    EXPECT_TRUE(QTest::qWaitFor([&] { return c.devices && c.devices->count() == 3; }, 10000));
    return c;
}

// Chooses the device and waits until it has said whether it has a drop-out, and the chooser
// has shown what it said.
inline void Pick(const Chooser& c, const std::string& device) {
    for (int row = 0; row < c.devices->count(); ++row)
        if (c.devices->item(row)->text().endsWith(QString::fromStdString(" - " + device)))
            c.devices->setCurrentRow(row);
    ASSERT_TRUE(c.devices->currentItem() &&
                c.devices->currentItem()->text().endsWith(QString::fromStdString(device)));
    const bool offers = Session::Get().DropOutOf({device, {}, {}, {}}).get().has_value();
    if (offers)
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.dropOut->isVisible(); }, 5000));
    else
        QTest::qWait(200);  // a few of the chooser's polls
}

}  // namespace tawqi::twain::sanetest
