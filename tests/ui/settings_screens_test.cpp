// The settings row kit, a log pane and the two settings pages on screen, light and dark: the
// header's capitals, the leading areas, the chevron beside a long value, a slider's thumb for a
// value outside its range, the access-log colours of a pane and its following of the end, and
// pictures of the diagnostics and exclusion pages at the narrowest window.

#include "diagnostics/vpn_system_log.h"
#include "features/settings/log_pane_model.h"
#include "features/settings/tunnel_exclude_settings_page.h"

#include "support/run_task.h"
#include "ui/pal41.h"
#include "ui/screen41_fixture.h"

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

// Shows QML snippets and whole settings pages once per theme, then checks them in two ways: item
// properties and geometry for exact facts, and pixels of a grabbed window for colours. Items are
// looked up by object name, and expected colours follow the theme parameter. Changes that may
// settle later, such as scrolling, loading and searching, are polled with waitUntil rather than
// read at once. The system log is one shared instance, so the diagnostics test fills it before
// showing its page and teardown empties it.
class SettingsScreensTest : public Screen41Fixture {
protected:
    void TearDown() override
    {
        // The page goes first, so it is no longer there to react when the log is cleared. Without
        // the clearing, lines would carry over into the next test and could change its search
        // count.
        Screen41Fixture::TearDown();
        VpnSystemLog::instance().clear();
    }
    // Pixels of the item's box within `tolerance` of the colour.
    int count(const QImage &image, QQuickItem *item, QRgb colour, int tolerance = 40) const
    {
        // The box is in window units and the picture in device pixels: at a ratio of 1.5, an item
        // from 10 to 30 covers pixel columns 15 to 44.
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const qreal dpr = image.devicePixelRatio();
        int found = 0;
        // The loops are clamped to the picture, so an item partly outside the window is counted
        // only where it has pixels.
        for (int y = std::max(0, int(box.top() * dpr)); y < std::min(image.height(), int(box.bottom() * dpr)); ++y) {
            for (int x = std::max(0, int(box.left() * dpr)); x < std::min(image.width(), int(box.right() * dpr)); ++x)
                found += colourDistance(image.pixel(x, y), colour) <= tolerance ? 1 : 0;
        }
        return found;
    }
};

TEST_P(SettingsScreensTest, KitRowsHeaderLeadingChevronAndSlider)
{
    // The edge cases are in the snippet: a subtitle and a header made of blanks, a value wider
    // than its 120 units, and a slider value of 200 in a range of 5 to 120.
    show(R"(
import QtQuick
import Mirvo
Rectangle {
color: SettingsKit.groupedPageBackground
Column {
    width: parent.width
    topPadding: 16
    SettingsGroupedSection {
        objectName: "logsSection"
        width: parent.width
        header: "logs"
        SettingsListTile {
            objectName: "withIcon"
            title: "VPN diagnostics"
            icon: "doc"
            subtitle: "   "
            trailing: Component { SettingsTrailingChevron {} }
            tapAction: () => {}
        }
        SettingsListTile {
            objectName: "withoutIcon"
            title: "Interval"
            trailing: Component {
                SettingsValueTrailing {
                    objectName: "longValue"
                    maximumValueWidth: 120
                    value: "a value far too long to fit on the one line it has"
                }
            }
        }
    }
    SettingsGroupedSection {
        objectName: "blankHeader"
        width: parent.width
        header: "  "
        topMargin: 16
        SettingsListTile { title: "Row" }
    }
    SettingsIntSliderSection {
        width: parent.width
        topMargin: 16
        icon: "clock"
        title: "Check interval"
        valueText: "200 s"
        hint: "Seconds between checks"
        minimum: 5
        maximum: 120
        value: 200
    }
}
}
)",
        {384, 620});
    EXPECT_EQ(find("logsSection")->property("headerText").toString(), "LOGS");
    EXPECT_EQ(find("blankHeader")->property("headerText").toString(), "");
    EXPECT_EQ(find("withIcon")->property("leadingSize").toDouble(), 30);
    EXPECT_EQ(find("withoutIcon")->property("leadingSize").toDouble(), 28);
    // Three blanks count as no subtitle, just as the blank header above gives an empty text.
    EXPECT_FALSE(find("withIcon")->property("subtitleShown").toBool());

    QQuickItem *slider = find("settingsSlider");
    // 200 is held to the maximum of 120 for the thumb only; the label still shows the caller's own
    // "200 s".
    EXPECT_EQ(slider->property("value").toDouble(), 120) << "the thumb at the nearer end";
    EXPECT_EQ(find("settingsSliderValue")->property("text").toString(), "200 s");

    // The long value is cut; its chevron stays inside the row.
    QQuickItem *value = find("settingsValueText");
    EXPECT_TRUE(value->property("truncated").toBool());
    QQuickItem *row = find("withoutIcon");
    // Searched inside the long value, because the first row has a chevron as well.
    QQuickItem *chevron = findIn(find("longValue"), "settingsChevron");
    ASSERT_NE(chevron, nullptr);
    // Mapped into the row's own coordinates, so its edges compare directly with the row's width.
    const QRectF chevronBox = chevron->mapRectToItem(row, QRectF(0, 0, chevron->width(), chevron->height()));
    EXPECT_LE(chevronBox.right(), row->width());
    EXPECT_GT(chevronBox.left(), row->width() / 2);

    const QImage image = grab("settings_kit");
    const Pal41 &pal = Pal41::of(GetParam());
    // nearest gives the distance of the single closest pixel, so one good match in the box is
    // enough.
    EXPECT_LT(nearest(image, find("settingsSectionBox"), pal.card), 8);
    EXPECT_LT(colourDistance(image.pixel(2, image.height() - 4), pal.bg), 8) << "the page is the theme's, not black or grey";
    // The slider's handle is a round knob in the accent on the section's card, not a square.
    const QRectF knob = sceneBox(findIn(slider, "sliderHandle"));
    EXPECT_LT(colourDistance(at(image, knob.center()), pal.accent), 24);
    // A circle does not reach the corner of its box: with a diameter of 20, this point lies about
    // 12.7 from the centre, beyond the radius of 10, so the card must show there.
    EXPECT_LT(colourDistance(at(image, knob.topLeft() + QPointF(1, 1)), pal.card), 24) << "a corner of its box is outside it";
    EXPECT_LT(nearest(image, findIn(slider, "sliderFill"), pal.accent), 24);
}

TEST_P(SettingsScreensTest, LogPaneColoursAccessLinesAndFollowsTheEnd)
{
    // In a raw string the \n stays as two characters until QML reads its own string literal, so
    // the pane receives four lines.
    show(R"(
import QtQuick
import Mirvo
LogPane {
    objectName: "pane"
    colourCoding: true
    text: "plain line\nfrom x [socks -> direct]\n[Error] y -> direct] too\n[Warning] slow"
}
)",
        {384, 300});
    QQuickItem *pane = find("pane");
    auto *model = pane->findChild<LogPaneModel *>();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->documentText(), "plain line\nfrom x [socks -> direct]\n[Error] y -> direct] too\n[Warning] slow");
    const bool dark = GetParam();
    const QImage coded = grab("log_pane_coded");
    QQuickItem *text = find("logPaneFlick");
    // Smoothed text has few pixels in its full colour, hence a tolerance and a low minimum instead
    // of an exact match.
    EXPECT_GT(count(coded, text, dark ? 0xFFB2FF59 : 0xFF388E3C), 10) << "direct lines are green";
    EXPECT_GT(count(coded, text, dark ? 0xFFFFD180 : 0xFFEF6C00), 10) << "a warning is orange";
    // The third line carries both the error mark and the direct ending, so red would mean the
    // error rule had won. In the dark theme the warning's orange is 71 away from this red, so its
    // full colour is not counted under a tolerance of 20.
    EXPECT_EQ(count(coded, text, dark ? 0xFFFF8A80 : 0xFFD32F2F, 20), 0) << "the direct rule comes first";

    // The text is not set again, so the colours of lines already shown have to change with the
    // property alone.
    pane->setProperty("colourCoding", false);
    const QImage plain = grab("log_pane_plain");
    EXPECT_EQ(count(plain, text, dark ? 0xFFB2FF59 : 0xFF388E3C, 20), 0);

    // Many lines: the view sits at the end, and an appended line keeps it there.
    QStringList lines;
    for (int i = 0; i < 80; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    pane->setProperty("text", lines.join('\n'));
    QQuickItem *flick = find("logPaneFlick");
    // The furthest scroll position is the content height less the view height, with one unit
    // allowed for rounding: for 1600 of content in a view of 300, anything from 1299 counts as the
    // end.
    const auto atEnd = [flick] {
        return flick->property("contentY").toDouble()
            >= flick->property("contentHeight").toDouble() - flick->height() - 1;
    };
    // A position above 0 is required too, because content shorter than the view passes atEnd
    // without scrolling: with 70 in 300, 0 is already more than -231.
    ASSERT_TRUE(waitUntil([&] { return flick->property("contentY").toDouble() > 0 && atEnd(); }));
    lines.append(QStringLiteral("line 80"));
    pane->setProperty("text", lines.join('\n'));
    EXPECT_TRUE(model->documentText().endsWith("line 79\nline 80"));
    EXPECT_TRUE(waitUntil(atEnd));
    grab("log_pane_end");

    // A line wider than the view: the sideways bar stays, and at the end the last line is above it.
    lines.append(QString(200, u'x'));
    pane->setProperty("text", lines.join('\n'));
    QQuickItem *bar = find("logPaneHorizontalBar");
    // Both conditions must hold in the same poll, so the position is measured with the bar already
    // showing.
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible() && atEnd(); }));
    // The text's height less the scroll position is where its bottom edge appears in the view:
    // 1600 scrolled by 1310 ends at 290, so the bar may start no higher than 289.5.
    const double lastLineBottom = find("logPaneText")->height() - flick->property("contentY").toDouble();
    EXPECT_LE(lastLineBottom, bar->y() + 0.5) << "the bar covers the last line";
    grab("log_pane_wide_end");
}

TEST_P(SettingsScreensTest, DiagnosticsPageAtTheNarrowestWindow)
{
    VpnSystemLog::instance().append(QStringLiteral("Server mode: manual -> auto source=settings vpn=off"));
    VpnSystemLog::instance().append(QStringLiteral("tunnel: start requested"));
    show("import QtQuick\nimport Mirvo\nVpnLogsPage {}\n", {384, 620});
    EXPECT_EQ(find("vpnLogsTab0")->property("text").toString(), "Tunnel");
    EXPECT_EQ(find("vpnLogsTab1")->property("text").toString(), "Data");
    QQuickItem *pane = find("vpnLogsPane");
    EXPECT_TRUE(pane->property("text").toString().contains("tunnel: start requested"));
    const QImage image = grab("vpn_logs_page");
    EXPECT_LT(nearest(image, find("logPaneFlick"), Pal41::of(GetParam()).text), 60);

    // "start" occurs once in the two lines appended above, hence "1 / 1".
    find("vpnLogsSearch")->setProperty("text", "start");
    EXPECT_TRUE(waitUntil([&] { return find("vpnLogsCounter")->property("text").toString() == "1 / 1"; }));
    grab("vpn_logs_page_search");
}

TEST_P(SettingsScreensTest, ExclusionPageAtTheNarrowestWindow)
{
    show("import QtQuick\nimport Mirvo\nTunnelExcludeSettingsPage {}\n", {384, 620});
    auto *state = root->findChild<TunnelExcludeSettingsState *>();
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !state->loading(); }));
    // findIn can give null while the row does not exist yet, so the lookup itself can be polled.
    EXPECT_TRUE(waitUntil([&] { return findIn(view->contentItem(), "tunnelExcludePreset:private_10") != nullptr; }));
    grab("tunnel_exclude_page");
}

INSTANTIATE_TEST_SUITE_P(Themes, SettingsScreensTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "dark" : "light"; });

} // namespace
} // namespace mirvo::test
