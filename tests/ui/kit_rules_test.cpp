/*
 * Checks the rules behind the kit's elements by calling them directly, with no window shown: icon
 * SVG text, palettes and themes, country codes read from server titles, marquee timing, banner
 * gestures and layout, and the title bar's colours and column width. Most tests feed a table of
 * inputs to a function and compare exact results, so a changed threshold or format shows up as one
 * failing row. Only the marquee and the velocity tracker carry state from call to call, and each
 * test makes its own. The flag pictures are looked up in the build's data folder, which has to be
 * in place before the tests run.
 */
#include "ui/app_user_banner.h"
#include "ui/country_flag.h"
#include "ui/country_flag_display.h"
#include "ui/desktop_window_chrome.h"
#include "ui/icons41.h"
#include "ui/looping_marquee.h"
#include "ui/pal41.h"

#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mirvo;

namespace {

// Ends with a space, so the stroke attributes can be appended directly.
const QString kSvgOpen = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" )");

TEST(Icons41Test, SvgIsTheExactConcatenation)
{
    // The argument is ARGB, but SVG wants the parts separately: the colour becomes lower-case hex
    // and the alpha an opacity with three decimals. The width has one decimal.
    EXPECT_EQ(Icons41::svg(QStringLiteral("chev"), 0xFFFFFFFF, 2.6),
        kSvgOpen
            + QStringLiteral(R"(stroke="#ffffff" stroke-opacity="1.000" stroke-width="2.6" stroke-linecap="round" )"
                             R"(stroke-linejoin="round"><path d="M9 6l6 6-6 6"/></svg>)"));

    struct Case {
        QRgb color;
        double width;
        QString stroke; // the attributes from stroke to stroke-width
    };
    // Alpha 0x80 is 128, and 128 / 255 = 0.50196, written as 0.502. A whole width such as 3 is
    // still written "3.0", so equal inputs give equal text.
    const Case cases[] = {
        {0x80FF0000, 2.2, R"(stroke="#ff0000" stroke-opacity="0.502" stroke-width="2.2")"},
        {0x00000000, 2.2, R"(stroke="#000000" stroke-opacity="0.000" stroke-width="2.2")"},
        {0xFF0A0B0C, 3, R"(stroke="#0a0b0c" stroke-opacity="1.000" stroke-width="3.0")"},
        {0xFF61F38B, 3.4, R"(stroke="#61f38b" stroke-opacity="1.000" stroke-width="3.4")"},
        {0xFF000000, 0.1, R"(stroke="#000000" stroke-opacity="1.000" stroke-width="0.1")"},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(Icons41::svg(QStringLiteral("plus"), c.color, c.width).startsWith(kSvgOpen + c.stroke))
            << c.stroke.toStdString();

    // An unknown name gives a well-formed picture with nothing drawn in it, not an empty string.
    const QString unknown = Icons41::svg(QStringLiteral("no-such-icon"), 0xFFFFFFFF, 2);
    EXPECT_TRUE(unknown.endsWith(QStringLiteral(R"(stroke-linejoin="round"></svg>)"))) << unknown.toStdString();
}

TEST(Icons41Test, TableHasItsNamesInOrder)
{
    const QStringList &names = Icons41::names();
    ASSERT_EQ(names.size(), 65);
    EXPECT_EQ(names.first(), u"power");
    EXPECT_EQ(names.last(), u"wand");
    // The first, the last and one middle position pin the order; the set below catches a name
    // listed twice.
    EXPECT_EQ(names.indexOf(u"eye-off"), 41);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 65);
    // Two names may share one drawing, so a body cannot be used to find its name.
    EXPECT_EQ(Icons41::body(QStringLiteral("mode")), Icons41::body(QStringLiteral("sliders")));
    EXPECT_EQ(Icons41::body(QStringLiteral("lock")),
        QStringLiteral(R"(<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V8a4 4 0 0 1 8 0v3"/>)"));
    for (const QString &name : names)
        EXPECT_TRUE(Icons41::body(name).startsWith(u'<')) << name.toStdString();
}

TEST(PaletteTest, PaletteFollowsTheBrightnessAndThemesSetTheirBackground)
{
    EXPECT_TRUE(Pal41::of(true).isDark);
    // Compares addresses: the palettes are two fixed objects handed out by reference, so callers
    // may hold on to one.
    EXPECT_EQ(&Pal41::of(true), &Pal41::dark);
    EXPECT_EQ(&Pal41::of(false), &Pal41::light);
    EXPECT_EQ(Pal41::dark.bg, 0xFF0C0F16u);
    EXPECT_EQ(Pal41::light.accentInk, 0xFF005C35u);

    const AppTheme dark = AppPalette::themeFor(AppColorScheme::dark);
    // The same value as the dark palette's background; the two have to change together or the
    // window would show a seam behind the pages.
    EXPECT_EQ(dark.scaffoldBackground, 0xFF0C0F16u);
    EXPECT_EQ(dark.canvas, 0xFF0C0F16u);
    EXPECT_EQ(dark.divider, AppColorScheme::dark.outline);
    const AppTheme light = AppPalette::themeFor(AppColorScheme::light);
    EXPECT_EQ(light.scaffoldBackground, 0xFFF5FAF7u);
    EXPECT_EQ(light.scheme.error, 0xFFD33A3Cu);
    EXPECT_TRUE(light.newestDesign);
}

// Lets a table row mix UTF-16 literals with nullopt. The text has to end with a zero, as a literal
// does, because no length is passed.
std::optional<QString> opt(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// A flag is two regional indicator letters, here D and E. Each takes two UTF-16 units, so one flag
// is four units long in a QString.
const QString kGermany = QStringLiteral("\U0001F1E9\U0001F1EA");
const QString kUk = QStringLiteral("\U0001F1EC\U0001F1E7");

TEST(CountryFlagTest, FindsTheCountryOfAServerTitle)
{
    // Spaces, hyphens, brackets and dots set a code apart; letters and underscores do not.
    // Lower-case "uk" and "de" are accepted, but "in" inside a sentence is not, while "IN" is. SS
    // and WS are passed over even between separators, so "SS-2022 Frankfurt DE" goes on to DE. A
    // flag emoji wins over a code written after it, as "ZZ" before "JP" shows.
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {kGermany + QStringLiteral(" Frankfurt"), QStringLiteral("DE")},
        {opt(u"Netherlands"), std::nullopt},
        {opt(u"NL Amsterdam"), QStringLiteral("NL")},
        {opt(u"Server-FR"), QStringLiteral("FR")},
        {opt(u"de"), QStringLiteral("DE")},
        {opt(u"U.S.A."), QStringLiteral("US")},
        {opt(u"Fast uk node"), QStringLiteral("GB")},
        {opt(u"node_FR_1"), std::nullopt}, // underscores join the pair to its neighbours
        {opt(u"  "), std::nullopt},
        {std::nullopt, std::nullopt},
        // Any two regional indicators are read as a code, whether or not a country has it.
        {QStringLiteral("\U0001F1FF\U0001F1FF JP"), QStringLiteral("ZZ")},
        // A name's first letters are no country: only a code standing as a word of its own is.
        {opt(u"SS-2022 Frankfurt"), std::nullopt},
        {opt(u"SS2022-Frankfurt"), std::nullopt},
        {opt(u"VLESS-WS-443 Paris"), std::nullopt},
        {opt(u"Deutsche Telekom"), std::nullopt},
        {QStringLiteral("\U0001F1E9\U0001F1EA SS-2022 Frankfurt"), QStringLiteral("DE")},
        {opt(u"SS-2022 Frankfurt DE"), QStringLiteral("DE")},
        {opt(u"Frankfurt (DE)"), QStringLiteral("DE")},
        {opt(u"DE-1"), QStringLiteral("DE")},
        {opt(u"Server in Amsterdam"), std::nullopt},
        {opt(u"IN Mumbai"), QStringLiteral("IN")},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(CountryFlag::isoFromText(text), expected) << text.value_or("<none>").toStdString();
}

TEST(CountryFlagTest, EmojiAndTitles)
{
    // Spaces around the flag are ignored, but the two letters must both be there and stand side by
    // side.
    EXPECT_EQ(CountryFlag::isoFromEmoji(QStringLiteral(" ") + kGermany + QStringLiteral(" ")), QStringLiteral("DE"));
    EXPECT_EQ(CountryFlag::isoFromEmoji(QStringLiteral("\U0001F1E9")), std::nullopt);
    EXPECT_EQ(CountryFlag::isoFromEmoji(QStringLiteral("\U0001F1E9x\U0001F1EA")), std::nullopt);
    EXPECT_EQ(CountryFlag::extractEmojiFromText(QStringLiteral("Berlin ") + kGermany), kGermany);
    EXPECT_EQ(CountryFlag::extractEmojiFromText(QStringLiteral("Berlin")), std::nullopt);

    EXPECT_EQ(CountryFlag::emojiFromIsoCode(QStringLiteral("gb")), kUk);
    // UK is not the ISO code, so it is turned into GB before the letters are mapped; lower case is
    // accepted too. Three letters are refused here, although the display function below does
    // accept "usa".
    EXPECT_EQ(CountryFlag::emojiFromIsoCode(QStringLiteral("UK")), kUk);
    EXPECT_EQ(CountryFlag::emojiFromIsoCode(QStringLiteral("GBR")), std::nullopt);

    // Leading flags are dropped one after another and runs of spaces shrink to one, so two flags
    // and "  Fast   node " leave "Fast node".
    EXPECT_EQ(CountryFlag::titleWithoutLeadingFlag(kGermany + kUk + QStringLiteral("  Fast   node ")),
        QStringLiteral("Fast node"));
    // A title that is nothing but a flag keeps it, since removing it would leave the server
    // without a name.
    EXPECT_EQ(CountryFlag::titleWithoutLeadingFlag(QStringLiteral(" ") + kGermany + QStringLiteral(" ")), kGermany);
    EXPECT_EQ(
        CountryFlag::titleWithoutLeadingFlag(QStringLiteral("Node ") + kGermany), QStringLiteral("Node ") + kGermany);
    EXPECT_EQ(CountryFlag::titleWithoutLeadingFlag(QString()), QString());
}

TEST(CountryFlagTest, DisplayPicksPictureEmojiOrNothing)
{
    const QString root = test::binPath("data");
    const auto picture = [&](const char *path) {
        return FlagDisplay {FlagDisplay::Kind::picture, QUrl::fromLocalFile(root + QLatin1String(path)), {}};
    };
    // The code is trimmed and its three-letter form reduced to "us". The EU flag comes from a
    // different folder than the round country flags.
    EXPECT_EQ(countryFlagDisplay(QStringLiteral(" usa "), std::nullopt, root), picture("/assets/flags/circle/us.svg"));
    EXPECT_EQ(countryFlagDisplay(QStringLiteral("eu"), std::nullopt, root), picture("/assets/branding/flags/eu.svg"));
    // No picture exists for QQ, so the emoji is the fallback; when that is missing as well,
    // nothing is shown.
    EXPECT_EQ(countryFlagDisplay(QStringLiteral("QQ"), kGermany, root),
        (FlagDisplay {FlagDisplay::Kind::emoji, {}, kGermany}));
    EXPECT_EQ(countryFlagDisplay(QStringLiteral("D1"), QString(), root), FlagDisplay {});
    EXPECT_EQ(countryFlagDisplay(std::nullopt, std::nullopt, root), FlagDisplay {});
}

TEST(MarqueeTest, LoopTimesAndWhenItScrolls)
{
    // One loop moves the text and the gap past once: (1000 + 32) px at 40 px/s is 25.8 s.
    EXPECT_EQ(marqueeLoopMs(1000, 32, 40), 25'800);
    EXPECT_EQ(marqueeDurationMs(marqueeLoopMs(1000, 32, 40)), 25'800);
    EXPECT_EQ(marqueeLoopMs(30'000, 32, 40), 750'800);
    // The running time is held between 400 ms and one minute: 750.8 s is cut to 60 s, and below, 1
    // px at 40 px/s, 25 ms, is raised to 400 ms.
    EXPECT_EQ(marqueeDurationMs(marqueeLoopMs(30'000, 32, 40)), 60'000);
    EXPECT_EQ(marqueeDurationMs(marqueeLoopMs(1, 0, 40)), 400);

    const double inf = std::numeric_limits<double>::infinity();
    // The text has to exceed the box by more than half a pixel, so rounding in the layout does not
    // start a scroll. A zero or infinite width, as can occur before the layout settles, does not
    // scroll either.
    EXPECT_TRUE(marqueeScrolls(100.6, 100));
    EXPECT_FALSE(marqueeScrolls(100.5, 100));
    EXPECT_FALSE(marqueeScrolls(500, 0));
    EXPECT_FALSE(marqueeScrolls(500, inf));
}

TEST(MarqueeTest, ControllerExistsOnlyWhileTheTextDoesNotFit)
{
    LoopingMarquee marquee;
    marquee.setAvailableWidth(300);
    marquee.setTextWidth(200);
    EXPECT_FALSE(marquee.hasController());
    EXPECT_EQ(marquee.firstX(), 0);
    marquee.setAlignment(Qt::AlignHCenter);
    // Text that fits is placed by its alignment: (300 - 200) / 2 = 50.
    EXPECT_EQ(marquee.firstX(), 50);

    marquee.setTextWidth(1000);
    ASSERT_TRUE(marquee.running());
    EXPECT_EQ(marquee.durationMs(), 25'800);
    // The second copy follows the first by the text width and the gap, 1000 + 32, so it stands
    // where the first began when the loop restarts.
    EXPECT_EQ(marquee.secondX() - marquee.firstX(), 1032);

    // Once the text fits again the movement stops, but the controller made for it is kept.
    marquee.setAvailableWidth(2000);
    EXPECT_FALSE(marquee.running());
    EXPECT_TRUE(marquee.hasController());
}

TEST(BannerRulesTest, DragEndsByStyleOffsetAndSpeed)
{
    using S = AppUserBannerStyle;
    struct Case {
        S style;
        double offset;
        double velocity;
        BannerPanEnd expected;
    };
    // Negative values point upwards. The distance needed depends on the style: the top strip goes
    // at 20 px but not at 18, the compact banner not at 20 but at 29. A fast flick dismisses after
    // a short drag: 250 px/s is enough for the strip, while the toast returns at 250 and goes at
    // 321. With no offset at all, speed does not matter and the timer starts again.
    const Case cases[] = {
        {S::topStrip, -20, 0, BannerPanEnd::dismiss},
        {S::compactTopRight, -20, 0, BannerPanEnd::springBack},
        {S::compactTopRight, -29, 0, BannerPanEnd::dismiss},
        {S::topStrip, -18, 0, BannerPanEnd::springBack},
        {S::topStrip, -5, -250, BannerPanEnd::dismiss},
        {S::bottomToast, -5, -250, BannerPanEnd::springBack},
        {S::bottomToast, -5, -321, BannerPanEnd::dismiss},
        {S::legacyTopRight, 0, -100, BannerPanEnd::restartTimer},
        {S::topStrip, 0, 500, BannerPanEnd::restartTimer},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bannerPanEnd(c.style, c.offset, c.velocity), c.expected)
            << appUserBannerStyleWire(c.style).toStdString() << c.offset;

    EXPECT_EQ(bannerDragAfterMove(-10, 25), -10); // downwards is ignored
    // Upward moves add up: -10 and -5 give -15.
    EXPECT_EQ(bannerDragAfterMove(-10, -5), -15);
    // However far the pointer goes, the banner follows for 140 px at most and keeps a quarter of
    // its opacity, so it stays visible until it is let go.
    EXPECT_EQ(bannerDragShift(-300), -140);
    EXPECT_EQ(bannerDragOpacity(-300), 0.25);
    EXPECT_EQ(bannerDragOpacity(-50), 0.5);
    EXPECT_EQ(bannerDragOpacity(0), 1.0);
}

// A banner stays as long as asked, or as long as its text takes to read, within 15 s.
TEST(BannerRulesTest, ALongerTextStaysLonger)
{
    // The numbers fit 1500 ms plus 60 ms per character: 50 characters give 4500 and 120 give 8700.
    // The longer of that and the requested time wins, so 10 characters, 2100 ms, stay for the
    // requested 3000. The 15 s ceiling limits the reading time alone: a request for 20 s is kept.
    const struct {
        qsizetype characters;
        int requested;
        int visible;
    } cases[] = {
        {10, 3000, 3000}, {50, 3000, 4500}, {120, 3000, 8700}, {120, 10000, 10000}, {1000, 3000, 15000}, {1000, 20000, 20000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bannerVisibleMs(QString(c.characters, u'a'), c.requested), c.visible) << c.characters << " " << c.requested;
}

TEST(BannerRulesTest, LayoutsPlaceTheBox)
{
    const QSizeF host(1000, 700);
    const QSizeF content(200, 60);
    // The strip spans the window less 12 px on each side, 1000 - 24 = 976, and does not get lower
    // than 44 px although its content needs only 30.
    EXPECT_EQ(
        bannerBoxRect(bannerLayoutFor(AppUserBannerStyle::topStrip, 1000), host, {200, 30}), QRectF(12, 8, 976, 44));
    // Right-aligned with the same margin: 1000 - 12 - 200 = 788.
    EXPECT_EQ(bannerBoxRect(bannerLayoutFor(AppUserBannerStyle::compactTopRight, 1000), host, content),
        QRectF(788, 8, 200, 60));
    // Centred, (1000 - 200) / 2 = 400, with its lower edge at 604, which is 96 px above the
    // window's bottom.
    EXPECT_EQ(bannerBoxRect(bannerLayoutFor(AppUserBannerStyle::bottomToast, 1000), host, content),
        QRectF(400, 544, 200, 60));
    // Content of 900 px is held to the style's 300, so long text has to wrap.
    EXPECT_EQ(bannerBoxRect(bannerLayoutFor(AppUserBannerStyle::compactTopRight, 1000), host, {900, 60}).width(), 300);
    // The snack bar style, met by an overlay banner, is laid out like legacyTopRight.
    EXPECT_EQ(bannerLayoutFor(AppUserBannerStyle::snackBar, 1000).maxWidth, 900);
    // A strip whose text wraps grows to hold it all.
    EXPECT_EQ(bannerBoxRect(bannerLayoutFor(AppUserBannerStyle::topStrip, 400), {400, 700}, {100, 80}),
        QRectF(12, 8, 376, 80));
    // The signs give the side a banner enters from: the strip from above, the toast from below,
    // the compact one from the right.
    EXPECT_EQ(bannerSlideFrom(AppUserBannerStyle::topStrip), QPointF(0, -1));
    EXPECT_EQ(bannerSlideFrom(AppUserBannerStyle::bottomToast), QPointF(0, 0.35));
    EXPECT_EQ(bannerSlideFrom(AppUserBannerStyle::compactTopRight), QPointF(1, 0));
}

TEST(BannerRulesTest, ReleaseSpeedComesFromTheLastMoments)
{
    PanVelocityTracker tracker;
    tracker.add(100, 0);
    tracker.add(90, 20);
    tracker.add(75, 40);
    // From 100 to 75 in 40 ms is -25 px / 0.04 s = -625 px/s. The release at 45 does not enter the
    // division; it only has to come soon after the last sample.
    EXPECT_DOUBLE_EQ(tracker.velocityAt(45), -625.0);
    EXPECT_EQ(tracker.velocityAt(200), 0); // rested before the release

    // Drops the earlier samples, whose times would otherwise mix with a second drag that starts at
    // 0 again.
    tracker.reset();
    for (int i = 0; i <= 40; ++i)
        tracker.add(100 - i * 0.5, i * 50); // 20 px over two seconds
    // A slow drag must keep its true speed: half a pixel every 50 ms is 10 px/s. The tolerance
    // covers floating-point rounding.
    EXPECT_NEAR(tracker.velocityAt(2000), -10.0, 1e-9);
}

TEST(DesktopChromeRulesTest, ColoursColumnAndNavigatorEvents)
{
    EXPECT_EQ(desktopChromeColors(true).bar, QColor::fromRgba(0xFF1C1F24));
    EXPECT_EQ(desktopChromeColors(false).bar, QColor::fromRgba(0xFFF3F3F3));
    // A colour passed in replaces the one chosen by the theme.
    EXPECT_EQ(desktopChromeColors(true, QColor(Qt::red)).bar, QColor(Qt::red));
    EXPECT_EQ(captionButtonFill(true, true, true), QColor::fromRgba(0xFFE81123));
    // Without the last flag the fill is fully transparent, so the bar's own colour shows through;
    // with it, an ordinary button gets a faint black veil in the light theme and the close button
    // its red.
    EXPECT_EQ(captionButtonFill(true, true, false).alpha(), 0);
    EXPECT_EQ(captionButtonFill(false, false, true).rgba(), 0x0F000000u);
    // With the second flag set, the icon takes the accent colour passed in instead of the theme's
    // grey.
    EXPECT_EQ(chromeIconColor(true, true, Qt::green), QColor(Qt::green));

    // The column is at most 430 px wide and otherwise takes the available width. An infinite width
    // gives no value, since no column can be derived from it.
    EXPECT_EQ(desktop41ColumnWidth(1000, 700), 430);
    EXPECT_EQ(desktop41ColumnWidth(400, 700), 400);
    EXPECT_EQ(desktop41ColumnWidth(std::numeric_limits<double>::infinity(), 700), std::nullopt);

    EXPECT_TRUE(desktopNavTouchesFirstRoute(0, std::nullopt)); // the home page itself
    EXPECT_TRUE(desktopNavTouchesFirstRoute(1, 0)); // a page above it
    // Routes count from 0, the home page. Route 2 above route 1 leaves home covered both before
    // and after, so nothing changes for the title bar.
    EXPECT_FALSE(desktopNavTouchesFirstRoute(2, 1));
}

} // namespace
