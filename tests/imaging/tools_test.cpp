// SPDX-License-Identifier: Apache-2.0
// The picture tools' pixel work on generated cards whose layers are known: the signature found
// on dusty cards, the printed lines taken out from under the ink, the slant straightened.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QRandomGenerator>

#include "imaging/PictureTools.h"
#include "picture/Picture.h"
#include "support/FormCards.h"

namespace tawqi {
namespace {

using testing::FormCard;
using testing::FormCardDesign;
using testing::MakeFormCard;
using testing::SetCard;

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

// How much two masks of the same size overlap: shared over either's pixels above half cover.
double Overlap(const QImage& a, const QImage& b) {
    std::int64_t both = 0, either = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x) {
            both += p[x] > 127 && q[x] > 127;
            either += p[x] > 127 || q[x] > 127;
        }
    }
    return either ? double(both) / double(either) : 1;
}

TEST(Slant, FoundWithinAFifthOfADegreeAndStraightenedBackOnTheGeneratedSet) {
    std::uint32_t seed = 1;
    for (int dpi : {150, 200, 300})
        for (double angle : {-5.0, -3.7, -1.2, -0.3, 0.0, 0.6, 2.4, 4.1, 5.0}) {
            const FormCard card = MakeFormCard(SetCard(dpi, angle, seed++));
            const double found = SlantOf(card.picture);
            const std::string what = std::to_string(dpi) + " dpi at " + std::to_string(angle) +
                                     "°: found " + std::to_string(found);
            EXPECT_NEAR(found, angle, 0.2) << what;
            // Turned back, the printed form lies where a card this much less askew has it.
            FormCardDesign rest = SetCard(dpi, angle - found, 0);
            const double overlap = Overlap(Straightened(card.form, found), MakeFormCard(rest).form);
            EXPECT_GT(overlap, 0.85) << what;
        }
}

TEST(Slant, NothingStraightNothingTurnedAndQuarterTurnsStayExact) {
    // The shared test pictures were scanned straight.
    for (const auto& entry : std::filesystem::directory_iterator(TAWQI_TEST_DATA "/pictures")) {
        if (!entry.is_regular_file()) continue;
        const auto pic = picture::LoadPicture(entry.path().string());
        EXPECT_EQ(SlantOf(pic->image()), 0) << entry.path().filename();
    }
    // A signature alone on plain paper, a blank page: no slant, and the pixels stay.
    FormCardDesign bare;
    bare.mm = {150, 100};
    bare.at = {70, 55};
    bare.scale = 0.7;
    const FormCard alone = MakeFormCard(bare);
    QImage blank(660, 933, QImage::Format_RGB32);
    blank.fill(QColor(230, 228, 222));
    EXPECT_EQ(SlantOf(blank), 0);
    EXPECT_EQ(Straightened(alone.picture, 0), alone.picture);
    // A card turned by quarter turns keeps its slant's size, and the turns stay exact.
    const FormCard card = MakeFormCard(SetCard(200, 2.4, 9));
    for (int turns = 1; turns <= 3; ++turns) {
        const QImage turned = Turned(card.picture, turns);
        EXPECT_NEAR(SlantOf(turned), 2.4, 0.2) << turns << " quarter turns";
        EXPECT_EQ(Turned(turned, 4 - turns), card.picture) << turns;
    }
}

// The printed lines go and the signature stays, counted pixel by pixel against the layers: of
// the signature's ink, what is left as it was; of the print not under the ink, what is now paper.
TEST(RemovedLines, TheInkStaysAndThePrintGoesOnTheGeneratedSet) {
    std::uint32_t seed = 100;
    std::int64_t inkPixels = 0, inkKept = 0, printPixels = 0, printGone = 0;
    for (int dpi : {150, 200, 300})
        for (double angle : {-5.0, -2.2, 0.0, 1.3, 3.6, 5.0}) {
            const FormCardDesign d = SetCard(dpi, angle, seed++);
            const FormCard card = MakeFormCard(d);
            const QImage out = RemovedLines(card.picture).convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(out.size(), card.picture.size());
            const int paper = qGray(d.paper.rgb());
            std::int64_t ink = 0, kept = 0, print = 0, gone = 0;
            for (int y = 0; y < out.height(); ++y) {
                const auto* in = reinterpret_cast<const QRgb*>(card.picture.constScanLine(y));
                const auto* o = reinterpret_cast<const QRgb*>(out.constScanLine(y));
                const uchar* sign = card.signature.constScanLine(y);
                const uchar* form = card.form.constScanLine(y);
                for (int x = 0; x < out.width(); ++x) {
                    if (sign[x] > 128) {
                        ++ink;
                        kept += (o[x] & 0xffffff) == (in[x] & 0xffffff);
                    } else if (form[x] > 128 && sign[x] == 0) {
                        ++print;
                        gone += qGray(o[x]) >= paper - 30;
                    }
                }
            }
            const std::string what = std::to_string(dpi) + " dpi at " + std::to_string(angle) + "°";
            EXPECT_GE(double(kept) / double(ink), 0.99) << what;
            EXPECT_GE(double(gone) / double(print), 0.9) << what;
            inkPixels += ink, inkKept += kept, printPixels += print, printGone += gone;
        }
    EXPECT_GE(double(inkKept) / double(inkPixels), 0.99) << "of the signature's ink over the set";
    EXPECT_GE(double(printGone) / double(printPixels), 0.95) << "of the print over the set";
}

}  // namespace
}  // namespace tawqi
