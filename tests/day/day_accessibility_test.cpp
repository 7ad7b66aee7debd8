// SPDX-License-Identifier: Apache-2.0
// The clerk's whole day by keys in real windows, as a screen reader reads it: at each step the
// accessibility tree of the program is read over AT-SPI, and every window must be a frame or a
// dialog named by its caption, every control that takes the focus must have a role and an
// Arabic name, no design name may show, and the size readout must say in words what its
// colour says. The focus is always on something named, the size readout is read with its label,
// the quality bar says the quality its number shows, and no two controls of a dialog share a
// name.
#include <cmath>
#include <regex>
#include <set>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "day/ClerksDay.h"
#include "day/FourEyesDay.h"
#include "imaging/SizeReadout.h"
#include "support/Screenshots.h"

namespace tawqi {
namespace {

struct Node {
    int depth;
    std::string role, name, description;
    bool focusable, showing, checked, focused;
    std::vector<std::string> labels;  // the labels that name it
    double value;                     // a bar's; NaN for what has none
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

bool HasArabic(const std::string& text) {
    const QString t = QString::fromStdString(text);
    return std::any_of(t.begin(), t.end(), [](QChar c) { return c.unicode() >= 0x0600 && c.unicode() <= 0x06FF; });
}

// What a screen reader finds wrong in the tree.
std::vector<std::string> Faults(const std::vector<Node>& nodes) {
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

// The checker's window over the main window: besides what every window keeps to, each of its
// controls that takes the focus has a role and a name of its own, no two alike.
TEST(RealWindow, TheCheckersWindowAsAScreenReaderReadsIt) {
    test::InRealWindows("four-eyes-accessibility", true, [](test::DemoDesk& desk) {
        int read = 0;
        const auto inspect = [&](const char* step, QWidget*) {
            SCOPED_TRACE(step);
            test::WaitForPaint();
            const std::vector<Node> nodes = ReadTree();
            for (const std::string& fault : Faults(nodes)) ADD_FAILURE() << fault;
            bool inWindow = false, found = false;
            std::set<std::string> names;
            std::set<std::string> roles;
            for (const Node& n : nodes) {
                if (n.depth == 0) {
                    inWindow = n.showing && n.name == "مراجعة التواقيع";
                    found = found || inWindow;
                    continue;
                }
                if (!inWindow || !n.showing || !n.focusable || n.role == "list item") continue;
                const std::string what = n.role + " \"" + n.name + "\"";
                EXPECT_TRUE(HasArabic(n.name)) << "a control of the checker's window without an Arabic name: " << what;
                EXPECT_TRUE(names.insert(n.name).second) << "two controls named alike: " << what;
                roles.insert(n.role);
            }
            EXPECT_TRUE(found) << "the checker's window is not on the accessibility bus";
            for (const char* role : {"list", "push button", "text"})
                EXPECT_TRUE(roles.count(role)) << "no " << role << " in the checker's window";
            ++read;
        };
        test::FourEyesDay day(desk, inspect);
        day.card = TAWQI_TEST_DATA "/pictures/signature-card-a4-300dpi.jpg";
        ASSERT_NO_FATAL_FAILURE(day.Run());
        EXPECT_EQ(read, 1);
    });
}

}  // namespace
}  // namespace tawqi
