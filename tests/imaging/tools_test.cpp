// SPDX-License-Identifier: Apache-2.0
// The picture tools' pixel work on generated cards whose layers are known: the signature found
// on dusty cards, the printed lines taken out from under the ink, the slant straightened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QRandomGenerator>

#include "imaging/PictureTools.h"
#include "support/FormCards.h"

namespace tawqi {
namespace {

using testing::FormCard;
using testing::FormCardDesign;
using testing::MakeFormCard;

std::string Describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

// Dust at the densities scanners give, on cards of several sizes and resolutions: the box holds
// all the ink and its margins are the stated share of the ink's width and height.
TEST(InkBox, DustAtAnyDensityNeitherCutsTheInkNorWidensTheMargin) {
    struct Case {
        const char* what;
        FormCardDesign design;
    };
    auto design = [](int dpi, int specks, std::uint32_t seed) {
        FormCardDesign d;
        d.dpi = dpi;
        d.specks = specks;
        d.seed = seed;
        return d;
    };
    std::vector<Case> cases;
    for (int specks : {0, 40, 155, 460, 1000})
        for (std::uint32_t seed : {1u, 2u, 3u})
            cases.push_back({"A4 200 dpi", design(200, specks, seed * 7 + std::uint32_t(specks))});
    for (int dpi : {150, 300}) cases.push_back({"A4", design(dpi, 460, 11)});
    {
        FormCardDesign d = design(200, 155, 5);
        d.mm = {148, 105};  // a small card
        d.at = {74, 60};
        d.scale = 0.6;
        d.penMm = 0.2;
        cases.push_back({"A6 card, fine pen", d});
    }
    {
        FormCardDesign d = design(300, 460, 6);
        d.penMm = 0.6;
        d.pen = QColor(20, 20, 20);
        d.paper = QColor(232, 230, 224);
        cases.push_back({"A4 300 dpi, broad black pen on white", d});
    }
    {
        FormCardDesign d = design(200, 460, 8);
        d.jpeg = 70;
        cases.push_back({"A4 200 dpi through a JPEG", d});
    }
    for (const Case& c : cases) {
        const FormCard card = MakeFormCard(c.design);
        const QRect box = InkBox(card.picture);
        const std::string what = std::string(c.what) + " with " + std::to_string(c.design.specks) +
                                 " specks (seed " + std::to_string(c.design.seed) +
                                 "): " + Describe(box) + " for " + Describe(card.ink);
        ASSERT_TRUE(box.contains(card.ink)) << what;
        const double mx = kInkMarginShare * card.ink.width(),
                     my = kInkMarginShare * card.ink.height();
        // Within a few pixels of the share, or of its floor, as found on faint edges of strokes.
        const double tolerance = 3 + 0.02 * std::max(card.ink.width(), card.ink.height());
        EXPECT_NEAR(card.ink.left() - box.left(), mx, tolerance) << "left, " << what;
        EXPECT_NEAR(box.right() - card.ink.right(), mx, tolerance) << "right, " << what;
        EXPECT_NEAR(card.ink.top() - box.top(), my, tolerance) << "top, " << what;
        EXPECT_NEAR(box.bottom() - card.ink.bottom(), my, tolerance) << "bottom, " << what;
    }
}

// Nothing that is a signature: no box, whatever the page holds.
TEST(InkBox, BlankDustyOrBlackPagesHaveNoSignature) {
    auto page = [](QColor colour) {
        QImage img(1654, 2339, QImage::Format_RGB32);
        img.fill(colour);
        return img;
    };
    EXPECT_TRUE(InkBox(page(QColor(205, 203, 198))).isEmpty()) << "grey paper";
    EXPECT_TRUE(InkBox(page(Qt::white)).isEmpty()) << "white paper";
    EXPECT_TRUE(InkBox(page(QColor(8, 8, 8))).isEmpty()) << "the lid, closed on nothing";
    // Dust alone.
    QImage dusty = page(QColor(205, 203, 198));
    QRandomGenerator rng(4);
    for (int i = 0; i < 460; ++i) {
        const int x = int(rng.bounded(1650)), y = int(rng.bounded(2335));
        for (int k = 0; k < 4; ++k) dusty.setPixel(x + k % 2, y + k / 2, qRgb(90, 90, 90));
    }
    EXPECT_TRUE(InkBox(dusty).isEmpty()) << "dust is not a signature";
}

}  // namespace
}  // namespace tawqi
