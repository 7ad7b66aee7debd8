// SPDX-License-Identifier: Apache-2.0
// The clerk's whole day by keys in real windows, as a screen reader reads it: at each step the
// accessibility tree of the program is read over AT-SPI, and every window must be a frame or a
// dialog named by its caption, every control that takes the focus must have a role and an
// Arabic name, no design name may show, and the size readout must say in words what its
// colour says.
#include <regex>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "day/ClerksDay.h"
#include "imaging/SizeReadout.h"
#include "support/Screenshots.h"

namespace tawqi {
namespace {

struct Node {
    int depth;
    std::string role, name, description;
    bool focusable, showing, checked;
    std::vector<std::string> labels;  // the labels that name it
};

std::vector<Node> ReadTree() {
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
        nodes.push_back({o["depth"].toInt(), o["role"].toString().toStdString(),
                         o["name"].toString().toStdString(),
                         o["description"].toString().toStdString(), o["focusable"].toBool(),
                         o["showing"].toBool(), o["checked"].toBool(), {}});
        for (const QJsonValue& l : o["labels"].toArray())
            nodes.back().labels.push_back(l.toString().toStdString());
    }
    return nodes;
}

bool HasArabic(const std::string& text) {
    const QString t = QString::fromStdString(text);
    return std::any_of(t.begin(), t.end(), [](QChar c) { return c.unicode() >= 0x0600 && c.unicode() <= 0x06FF; });
}

// What a screen reader finds wrong in the tree.
std::vector<std::string> Faults(const std::vector<Node>& nodes) {
    static const std::regex designName(
        R"(^(Form|Label|Text|Combo|Option|Command|Picture|Image|HScroll|VScroll|Timer|cmd|cmb|pictmp)[A-Za-z]*\d*$)");
    std::vector<std::string> faults;
    bool windowShown = false;
    for (const Node& n : nodes) {
        if (n.depth == 0) windowShown = n.showing;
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
        // A list's entries are named by what they say.
        if (!n.focusable || !n.showing || n.role == "list item") continue;
        if (n.role == "filler" || n.role == "panel" || n.role == "unknown" || n.role.empty())
            faults.push_back("a control without a role: " + what);
        // A drop-down list is named by its entry on this desktop, and by the label beside it.
        if (!HasArabic(n.name) && std::none_of(n.labels.begin(), n.labels.end(), HasArabic))
            faults.push_back("a control without an Arabic name: " + what);
    }
    return faults;
}

TEST(RealWindow, TheClerksDayAsAScreenReaderReadsIt) {
    test::InRealWindows("day-accessibility", true, [](test::DemoDesk& desk) {
        std::vector<std::string> read;
        const auto inspect = [&](const char* step, QWidget*) {
            SCOPED_TRACE(step);
            test::WaitForPaint();
            const std::vector<Node> nodes = ReadTree();
            ASSERT_FALSE(nodes.empty());
            for (const std::string& fault : Faults(nodes)) ADD_FAILURE() << fault;
            const auto count = [&](auto pred) { return std::count_if(nodes.begin(), nodes.end(), pred); };
            EXPECT_GE(count([](const Node& n) { return n.role == "radio button" && n.showing; }), 2);
            const auto overTheLimit = count([](const Node& n) {
                return n.role == "label" && n.description == kOverTheLimit;
            });
            const std::string s = step;
            if (s == "day-3-scanned.png") {
                EXPECT_EQ(overTheLimit, 1) << "the readout says it is over the limit";
            } else if (s != "day-4-lower-quality.png") {
                EXPECT_EQ(overTheLimit, 0) << "within the limit, or nothing to measure";
            }
            read.push_back(step);
        };
        test::ClerksDay day(desk, inspect, test::Hands::KeysOnly);
        ASSERT_NO_FATAL_FAILURE(day.Run());
        EXPECT_EQ(read.size(), 10u);
    });
}

}  // namespace
}  // namespace tawqi
