// The legal documents' Markdown subset, the document chosen by language, and the VPN notice on
// screen in both modes (light, dark, the narrowest window, 150 %).
#include "core/app_assets.h"
#include "ui/pal41.h"
#include "ui/privacy_policy_page.h"

#include "support/page_shots.h"
#include "ui/screen41_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace mirvo::test {
namespace {

using Kind = LegalBlock::Kind;

// Builds the expected block for body text. Only the runs and the space of 4 below are set; the
// other fields keep LegalBlock's defaults.
LegalBlock paragraph(QList<LegalTextRun> runs)
{
    LegalBlock block;
    block.runs = std::move(runs);
    block.spaceBelow = 4;
    return block;
}

TEST(SimpleMarkdownTest, HeadingsGapsDividersAndBoldRuns)
{
    // Each source line makes a block of its own, so these five lines give five blocks: the empty
    // line becomes a gap, and the line with three hashes stays body text with its hashes.
    const QList<LegalBlock> blocks = renderSimpleMarkdown(QStringLiteral("# T\n\nx **y** z\n---\n### h"));
    ASSERT_EQ(blocks.size(), 5);
    EXPECT_EQ(blocks[0].kind, Kind::heading1);
    EXPECT_EQ(blocks[0].text, QStringLiteral("T"));
    EXPECT_EQ(blocks[0].spaceAbove, 0); // the first block
    EXPECT_EQ(blocks[0].spaceBelow, 10);
    EXPECT_EQ(blocks[1].kind, Kind::gap);
    EXPECT_EQ(blocks[1].height, 10);
    EXPECT_EQ(blocks[2], paragraph({{QStringLiteral("x "), false}, {QStringLiteral("y"), true}, {QStringLiteral(" z"), false}}));
    EXPECT_EQ(blocks[3].kind, Kind::divider);
    EXPECT_EQ(blocks[3].height, 24);
    EXPECT_EQ(blocks[4], paragraph({{QStringLiteral("### h"), false}}));

    // Windows line ends read the same.
    EXPECT_EQ(renderSimpleMarkdown(QStringLiteral("# T\r\n\r\nx **y** z\r\n---\r\n### h")), blocks);
}

TEST(SimpleMarkdownTest, OnlyExactMarkersMakeHeadingsAndDividers)
{
    // Spaces at the end of a divider are ignored, but a space at the start of a line turns a
    // heading or divider into body text. A hash needs a space after it, and there is no third
    // heading level.
    const struct {
        QString line;
        Kind kind;
    } cases[] = {
        {QStringLiteral("#Title"), Kind::paragraph},
        {QStringLiteral(" # Title"), Kind::paragraph},
        {QStringLiteral("### Title"), Kind::paragraph},
        {QStringLiteral("- item"), Kind::paragraph},
        {QStringLiteral("# Title"), Kind::heading1},
        {QStringLiteral("## Title"), Kind::heading2},
        {QStringLiteral("--- "), Kind::divider},
        {QStringLiteral(" ---"), Kind::paragraph},
        {QStringLiteral("   "), Kind::gap},
    };
    for (const auto &c : cases) {
        const QList<LegalBlock> blocks = renderSimpleMarkdown(c.line);
        // Must stop the test on a wrong count, because blocks[0] below would read past the end of
        // an empty list.
        ASSERT_EQ(blocks.size(), 1) << c.line.toStdString();
        EXPECT_EQ(blocks[0].kind, c.kind) << c.line.toStdString();
    }
    // A level-1 heading after any other block has 20 above it; level 2 always 18.
    const QList<LegalBlock> later = renderSimpleMarkdown(QStringLiteral("intro\n# T\n## U"));
    EXPECT_EQ(later[1].spaceAbove, 20);
    EXPECT_EQ(later[2].spaceAbove, 18);
    EXPECT_EQ(later[2].spaceBelow, 8);
    // Heading text is not scanned for bold markers.
    EXPECT_EQ(later[2].text, QStringLiteral("U"));
    EXPECT_EQ(renderSimpleMarkdown(QStringLiteral("## a **b**"))[0].text, QStringLiteral("a **b**"));
}

TEST(SimpleMarkdownTest, UnpairedMarkersStayLiteral)
{
    // An opening marker without a partner still splits the text: "a **b" gives two plain runs, the
    // second beginning with the stars. Four stars are a complete pair around nothing, so they give
    // one empty bold run, while two alone stay visible as text.
    const struct {
        QString line;
        QList<LegalTextRun> runs;
    } cases[] = {
        {QStringLiteral("a **b** c"), {{QStringLiteral("a "), false}, {QStringLiteral("b"), true}, {QStringLiteral(" c"), false}}},
        {QStringLiteral("a **b"), {{QStringLiteral("a "), false}, {QStringLiteral("**b"), false}}},
        {QStringLiteral("****"), {{QString(), true}}},
        {QStringLiteral("**"), {{QStringLiteral("**"), false}}},
        {QStringLiteral("**x** and **y"), {{QStringLiteral("x"), true}, {QStringLiteral(" and "), false}, {QStringLiteral("**y"), false}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(legalTextRuns(c.line), c.runs) << c.line.toStdString();
}

TEST(PrivacyPolicyPageStateTest, TheDocumentFollowsTheLanguageAndShowsHtmlLiterally)
{
    // Only Russian has its own file here; German and Ukrainian fall back to the English one.
    EXPECT_EQ(legalDocumentPath(false, QStringLiteral("ru")), QStringLiteral("assets/legal/privacy_policy_ru.md"));
    EXPECT_EQ(legalDocumentPath(true, QStringLiteral("de")), QStringLiteral("assets/legal/lawful_use_en.md"));
    EXPECT_EQ(legalDocumentPath(true, QStringLiteral("uk")), QStringLiteral("assets/legal/lawful_use_en.md"));

    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("assets/legal")));
    // The file closes when the lambda returns, so its text is on disk before the page reads it.
    const auto write = [&](const QString &name, const QByteArray &text) {
        QFile file(root.filePath(QStringLiteral("assets/legal/") + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(QStringLiteral("lawful_use_en.md"), "# Terms\n<b>not bold</b> & **bold**");
    write(QStringLiteral("lawful_use_ru.md"), "# Условия");
    // From here on documents come from the temporary folder. It holds the two lawful-use files but
    // no privacy policy, which the missing-document check at the end relies on.
    AppAssets::overrideRoot(root.path());

    PrivacyPolicyPageState page;
    page.setLawfulUse(true);
    page.setLanguageCode(QStringLiteral("de"));
    ASSERT_TRUE(page.loaded());
    // The page reports the language of the file it shows, not the one asked for: de was set, en
    // was loaded.
    EXPECT_EQ(page.loadedLanguage(), QStringLiteral("en"));
    EXPECT_EQ(page.title(), QStringLiteral("Lawful use"));
    const QVariantList blocks = page.blocks();
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0].toMap().value(QStringLiteral("kind")).toString(), QStringLiteral("h1"));
    const QString html = blocks[1].toMap().value(QStringLiteral("html")).toString();
    // The document's own tags and ampersands are escaped and show as typed, while the bold markers
    // still become a span. Escaping after the span was added would spoil that span too.
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;not bold&lt;/b&gt; &amp; ")));
    EXPECT_TRUE(html.contains(QStringLiteral("<span style=\"font-weight:600\">bold</span>")));

    // Another language showing the same file keeps it; Russian reloads.
    const int loads = page.loadCount();
    page.setLanguageCode(QStringLiteral("uk"));
    EXPECT_EQ(page.loadCount(), loads);
    page.setLanguageCode(QStringLiteral("ru"));
    EXPECT_EQ(page.loadCount(), loads + 1);
    EXPECT_EQ(page.title(), QStringLiteral("Законное использование"));
    EXPECT_EQ(page.blocks()[0].toMap().value(QStringLiteral("text")).toString(), QStringLiteral("Условия"));

    // A missing document says so, with the reason under it.
    page.setLawfulUse(false);
    // The language is still ru, so the page looks for the Russian privacy policy, fails, and gives
    // the message in Russian. The blocks of the earlier document must be gone as well, or old
    // terms would stand beside the error.
    EXPECT_FALSE(page.loaded());
    EXPECT_TRUE(page.errorText().startsWith(QStringLiteral("Не удалось загрузить документ.\n")));
    EXPECT_TRUE(page.blocks().isEmpty());
    // The override outlives the page and this test; the next test needs the real assets again.
    AppAssets::resetOverride();
}

TEST(PrivacyPolicyPageStateTest, TheShippedDocumentsLoadInBothLanguages)
{
    for (const bool lawful : {false, true}) {
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("ru")}) {
            PrivacyPolicyPageState page;
            page.setLawfulUse(lawful);
            page.setLanguageCode(language);
            EXPECT_TRUE(page.loaded()) << legalDocumentPath(lawful, language).toStdString();
            // More than five blocks shows that a real document was parsed, not just a title or a
            // stub.
            EXPECT_GT(page.blocks().size(), 5);
        }
    }
}

// Returns QML for a host item around the disclosure page, with the flag written in as a QML
// literal. The host only records answers and never closes the page, so one test can press several
// buttons in turn. It assigns a new array for each answer because changing a var array in place
// raises no change signal.
QByteArray disclosurePage(bool consent)
{
    return QByteArray(R"(
import QtQuick
import Mirvo

Item {
    property var answers: []
    VpnProminentDisclosurePage {
        objectName: "page"
        anchors.fill: parent
        requireConsent: )") + (consent ? "true" : "false") + R"(
        onAnswered: (action) => parent.answers = parent.answers.concat([action])
    }
}
)";
}

// Reads the page's state from outside: the answers from the host item at the root, and a button's
// readiness from its hasAction property. That property is used instead of Qt's own enabled flag,
// so the name of the helper differs from what it reads.
class DisclosurePageTest : public Screen41Fixture {
protected:
    QVariantList answers() const { return root->property("answers").toList(); }
    bool enabled(const QString &name) const { return find(name)->property("hasAction").toBool(); }
};

TEST_P(DisclosurePageTest, ConsentWaitsForTheTickedBox)
{
    // The narrowest window is the hardest fit, so the footer checks below are made there.
    show(disclosurePage(true), kNarrowestWindow);
    const QImage image = shootPage(*view, QStringLiteral("vpn_disclosure_consent"), GetParam());
    EXPECT_TRUE(find(QStringLiteral("disclosureIntro"))->isVisible());
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(find(QStringLiteral("disclosureHeading:%1").arg(i))->isVisible());
    EXPECT_EQ(find(QStringLiteral("disclosureHeading:0"))->property("text").toString(), QStringLiteral("Why this app uses VPN"));
    EXPECT_EQ(find(QStringLiteral("disclosureHeading:4"))->property("text").toString(), QStringLiteral("Lawful use"));
    EXPECT_TRUE(find(QStringLiteral("disclosureConsentHeading"))->isVisible());
    EXPECT_TRUE(find(QStringLiteral("disclosureAgree"))->isVisible());
    EXPECT_TRUE(find(QStringLiteral("disclosureNotNow"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("disclosureDone"))->isVisible());
    // The footer's buttons are inside the narrowest window, the accept one filled.
    QQuickItem *accept = find(QStringLiteral("disclosureAccept"));
    // The rectangle is moved from the button's own coordinates into those of the scene, so that
    // its edges can be compared with the window size.
    const QRectF box = accept->mapRectToScene(QRectF(0, 0, accept->width(), accept->height()));
    EXPECT_LE(box.bottom(), kNarrowestWindow.height());
    EXPECT_GE(box.left(), 0);

    // "Agree and continue" waits for the box, and waits again when it is unticked.
    EXPECT_FALSE(enabled(QStringLiteral("disclosureAccept")));
    // The click lands on a button without an action, so it must not add an answer.
    click(accept);
    EXPECT_TRUE(answers().isEmpty());
    click(find(QStringLiteral("disclosureAgreeTap")));
    EXPECT_TRUE(enabled(QStringLiteral("disclosureAccept")));
    shootPage(*view, QStringLiteral("vpn_disclosure_ticked"), GetParam());
    click(find(QStringLiteral("disclosureAgreeTap")));
    EXPECT_FALSE(enabled(QStringLiteral("disclosureAccept")));
    click(find(QStringLiteral("disclosureAgreeTap")));
    click(accept);
    click(find(QStringLiteral("disclosureNotNow")));
    click(find(QStringLiteral("disclosureCloseTap")));
    // Ticked for the second time, the box lets accept answer 1; "Not now" and the close button
    // each answer 0. The two earlier clicks on the box and the first one on accept leave no trace.
    EXPECT_EQ(answers(), (QVariantList {1, 0, 0}));

    // "Restrictions and responsibility" shows the lawful-use terms over the notice; back leaves them.
    QQuickItem *scroll = find(QStringLiteral("disclosureScroll"));
    // Jumps to the end of the text: content 900 high in a view of 600 would give 300. The wait
    // runs the event loop so that the new position takes effect before the picture and the next
    // click.
    scroll->setProperty("contentY", scroll->property("contentHeight").toDouble() - scroll->height());
    QTest::qWait(20);
    shootPage(*view, QStringLiteral("vpn_disclosure_consent_end"), GetParam());
    click(find(QStringLiteral("disclosureRestrictions")));
    QQuickItem *legal = find(QStringLiteral("disclosureLegalPage"));
    EXPECT_TRUE(legal->isVisible());
    shootPage(*view, QStringLiteral("legal_lawful_use"), GetParam());
    // Searched inside the legal page, so that its own back button is pressed and not one of the
    // notice below it.
    click(findIn(legal, QStringLiteral("navBar41Back")));
    QTest::qWait(20);
    // Back takes the page out of the item tree instead of hiding it, so legal must not be used
    // after this point.
    EXPECT_EQ(findIn(view->contentItem(), QStringLiteral("disclosureLegalPage")), nullptr);
    // Opening and leaving the terms is not an answer: the three from before are still the only
    // ones.
    EXPECT_EQ(answers().size(), 3);
    // The same test is run once more in a child process at a larger scale. The check keeps the
    // child from starting a child of its own. The filter text must match the suite prefix, the
    // test name and the theme name exactly, so renaming one of them means changing it here too.
    if (!isScaledShotRun()) {
        const ChildOutcome scaled = shootAtScale(
            QStringLiteral("Themes/DisclosurePageTest.ConsentWaitsForTheTickedBox/") + (GetParam() ? "dark" : "light"));
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
    }
}

TEST_P(DisclosurePageTest, ReadModeHasNoConsentAndAnswersNothing)
{
    show(disclosurePage(false), kNarrowestWindow);
    shootPage(*view, QStringLiteral("vpn_disclosure_read"), GetParam());
    // The consent parts exist in this mode too and can be found by name; they are only hidden.
    EXPECT_FALSE(find(QStringLiteral("disclosureIntro"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("disclosureConsentHeading"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("disclosureAgree"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("disclosureAccept"))->isVisible());
    click(find(QStringLiteral("disclosureDone")));
    click(find(QStringLiteral("disclosureCloseTap")));
    // Both ways out report -1, which keeps plain reading apart from the 1 of consent and the 0 of
    // refusal.
    EXPECT_EQ(answers(), (QVariantList {-1, -1}));
}

// Runs each test once light and once dark. The prefix and the names made here are part of the
// filter that the consent test hands to its child run.
INSTANTIATE_TEST_SUITE_P(Themes, DisclosurePageTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });

} // namespace
} // namespace mirvo::test
