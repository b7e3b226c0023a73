// The add sheet's "Enter a link" on screen: the transfer page opens over the page that asked, with
// the keyboard in its link field; the same page opened otherwise leaves the field alone.
#include "features/v41/shell/shell41_nav.h"

#include "support/page_shots.h"
#include "ui/screen41_fixture.h"

#include <string_view>

namespace mirvo::test {
namespace {

const char kLinkFieldShell[] = R"(
import QtQuick
import Mirvo

Item {
    property alias nav: navigation
    Shell41Nav { id: navigation }
    Shell41Scaffold {
        anchors.fill: parent
        nav: navigation
        model: ({ signedIn: false, serverMode: "auto", subRow: ({ link: "", checking: false }), subLocked: false })
    }
}
)";

class TransferLinkField41Test : public Screen41Fixture { };

TEST_P(TransferLinkField41Test, EnterALinkStartsInTheLinkField)
{
    show(kLinkFieldShell, kNarrowestWindow);
    auto *nav = qvariant_cast<Shell41Nav *>(root->property("nav"));
    nav->selectTab(Tab41::settings);
    nav->push(Sub41::advanced);
    nav->openLinkField();
    QTest::qWait(50);
    QQuickItem *field = find(QStringLiteral("subRowField"));
    EXPECT_TRUE(field->hasActiveFocus());
    for (const char key : std::string_view("https://sub.example.org/s/1"))
        QTest::keyClick(view.get(), key);
    EXPECT_EQ(field->property("text").toString(), "https://sub.example.org/s/1");
    shootPage(*view, QStringLiteral("transfer41_link_field"), GetParam());

    // Back, then the transfer page by its own way: nothing takes the keyboard.
    nav->pop();
    nav->push(Sub41::subscriptionTransfer);
    QTest::qWait(50);
    EXPECT_FALSE(find(QStringLiteral("subRowField"))->hasActiveFocus());
}

INSTANTIATE_TEST_SUITE_P(Themes, TransferLinkField41Test, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });

} // namespace
} // namespace mirvo::test
