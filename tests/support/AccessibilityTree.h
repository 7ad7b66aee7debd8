// SPDX-License-Identifier: Apache-2.0
// The program's accessibility tree as a screen reader reads it over AT-SPI
// (tests/day/accessibility_tree.py, on the session bus that the test runs under), and what a
// screen reader finds wrong in it.
#pragma once

#include <algorithm>
#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace tawqi::test {

struct Node {
    int depth;
    std::string role, name, description;
    bool focusable, showing, checked, focused;
    std::vector<std::string> labels;  // the labels that name it
    double value;                     // a bar's; NaN for what has none
};

inline std::vector<Node> ReadTree() {
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(TAWQI_TEST_DATA "/../day/accessibility_tree.py"),
                  QString::number(QCoreApplication::applicationPid())});
    // The program answers the reader's questions from its event loop, which must keep running.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    std::vector<Node> nodes;
    for (const QJsonValue& v : QJsonDocument::fromJson(reader.readAllStandardOutput()).array()) {
        const QJsonObject o = v.toObject();
        nodes.push_back({o["depth"].toInt(),
                         o["role"].toString().toStdString(),
                         o["name"].toString().toStdString(),
                         o["description"].toString().toStdString(),
                         o["focusable"].toBool(),
                         o["showing"].toBool(),
                         o["checked"].toBool(),
                         o["focused"].toBool(),
                         {},
                         o["value"].isDouble() ? o["value"].toDouble() : std::nan("")});
        for (const QJsonValue& l : o["labels"].toArray())
            nodes.back().labels.push_back(l.toString().toStdString());
    }
    return nodes;
}

inline bool HasArabic(const std::string& text) {
    const QString t = QString::fromStdString(text);
    return std::any_of(t.begin(), t.end(),
                       [](QChar c) { return c.unicode() >= 0x0600 && c.unicode() <= 0x06FF; });
}

// What a screen reader finds wrong in the tree.
inline std::vector<std::string> Faults(const std::vector<Node>& nodes) {
    static const std::regex designName(
        R"(^(Form|Label|Text|Combo|Option|Command|Picture|Image|HScroll|VScroll|Timer|cmd|cmb|pictmp)[A-Za-z]*\d*$)");
    std::vector<std::string> faults;
    bool windowShown = false, dialog = false;
    std::string window;
    std::set<std::string> names;  // of the window's controls so far
    std::string quality;        // what the window's quality label shows: "50" of "الجودة 50"
    double bar = std::nan("");  // where its quality bar stands
    const auto windowEnds = [&] {
        if (!quality.empty() && !std::isnan(bar) && std::to_string(int(bar)) != quality)
            faults.push_back("the quality bar at " + std::to_string(int(bar)) +
                             " beside \"الجودة " + quality + "\"");
        names.clear();
        quality.clear();
        bar = std::nan("");
    };
    for (const Node& n : nodes) {
        if (n.depth == 0) {
            windowEnds();
            windowShown = n.showing;
            dialog = n.role == "dialog";
            window = n.name;
        }
        if (!windowShown) continue;
        const std::string what = n.role + " \"" + n.name + "\"";
        if (std::regex_match(n.name, designName)) faults.push_back("a design name: " + what);
        if (n.role == "check box") faults.push_back("an option button as a check box: " + what);
        if (n.depth == 0) {
            if (n.role != "frame" && n.role != "dialog" && n.role != "alert")
                faults.push_back("a window that is no frame or dialog: " + what);
            if (n.name.empty()) faults.push_back("a window without its caption: " + what);
            continue;
        }
        // The focus is always on something a screen reader can name.
        if (n.focused && n.name.empty() &&
            std::none_of(n.labels.begin(), n.labels.end(), HasArabic))
            faults.push_back("the focus on a control without a name in \"" + window +
                             "\": " + what);
        // A size readout is read with the label that says what it measures.
        if (n.role == "label" && n.showing && n.name.ends_with(" KB") && n.labels.empty())
            faults.push_back("a readout without its label: " + what);
        if (n.role == "label" && n.showing && n.name.starts_with("الجودة "))
            quality = n.name.substr(std::string("الجودة ").size());
        if (n.role == "scroll bar" && n.name == "جودة الصورة") bar = n.value;
        // Each control of a dialog is told apart by its name; a label shares its control's.
        if (dialog && n.showing && !n.name.empty() && n.role != "label" && n.role != "list item" &&
            n.role != "push button" && !names.insert(n.name).second)
            faults.push_back("two controls of one dialog with one name: " + what);
        // A list's entries are named by what they say.
        if (!n.focusable || !n.showing || n.role == "list item") continue;
        if (n.role == "filler" || n.role == "panel" || n.role == "unknown" || n.role.empty())
            faults.push_back("a control without a role: " + what);
        // A drop-down list is named by its entry on this desktop, and by the label beside it.
        if (!HasArabic(n.name) && std::none_of(n.labels.begin(), n.labels.end(), HasArabic))
            faults.push_back("a control without an Arabic name: " + what);
    }
    windowEnds();
    return faults;
}

}  // namespace tawqi::test
